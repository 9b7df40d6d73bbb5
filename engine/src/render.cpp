#include "rastrel/render.h"

#include "platform.h"
#include "workspace.h"
#include "rastrel/delivery.h"
#include "rastrel/error.h"
#include "rastrel/job_script.h"
#include "rastrel/mbtiles.h"
#include "rastrel/output_check.h"
#include "rastrel/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rastrel {

namespace {

const QString NO_TILES = QStringLiteral("JPG MBTiles 생성 실패(tiles 없음).");

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(file.errorString() + QStringLiteral(": '") + path + QLatin1Char('\''));
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Error(file.errorString() + QStringLiteral(": '") + path + QLatin1Char('\''));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw Error(file.errorString() + QStringLiteral(": '") + path + QLatin1Char('\''));
}

// Removes the workspace when the driver leaves, by result or by error.
struct WorkspaceGuard {
    QString path;
    ~WorkspaceGuard() { remove_render_workspace(path); }
};

// The exit status as the platform reports it: Windows's exit code read as an unsigned 32-bit
// number; on POSIX the exit status, or minus the signal number for a child killed by a signal.
QString exit_status_text(const QProcess& child) {
#ifdef _WIN32
    return QString::number(static_cast<quint32>(child.exitCode()));
#else
    if (child.exitStatus() == QProcess::CrashExit) return QString::number(-child.exitCode());
    return QString::number(child.exitCode());
#endif
}

// Should the driver be left by an error while the child still runs, the child is waited for,
// never stopped; whatever it started and left behind ends with it.
struct ChildWaiter {
    QProcess* child;
    ChildGroup* group;
    ~ChildWaiter() {
        if (child && child->state() != QProcess::NotRunning) child->waitForFinished(-1);
        if (group) group->kill_rest();
    }
};

// How long a stopped child gets to end by itself before its group is killed.
constexpr int STOP_GRACE_MS = 300;
// How often the driver looks at the stop request while it waits for output.
constexpr int POLL_MS = 100;

// The size guard's line: "SIZE_CHECK: total=N limit=N src=x0,y0,x1,y1 lonlat=w,s,e,n".
std::optional<SizeEstimate> parse_size_check(const QString& line, int epsg) {
    static const QRegularExpression re(QStringLiteral(
        "^SIZE_CHECK: total=(\\d+) limit=(\\d+) src=([^,]+),([^,]+),([^,]+),([^, ]+) "
        "lonlat=([^,]+),([^,]+),([^,]+),([^, ]+)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    SizeEstimate e;
    e.total = m.captured(1).toLongLong();
    e.limit = m.captured(2).toLongLong();
    e.epsg = epsg;
    double* fields[] = {&e.src_xmin, &e.src_ymin, &e.src_xmax, &e.src_ymax,
                        &e.west,     &e.south,    &e.east,     &e.north};
    for (int i = 0; i < 8; ++i) *fields[i] = m.captured(3 + i).toDouble();
    return e;
}

// The answer file appears whole: written beside it, then renamed.
void write_reply(const QString& path, const QByteArray& answer) {
    const QString part = path + QStringLiteral(".part");
    write_file(part, answer);
    QFile::remove(path);
    if (!QFile::rename(part, path)) throw Error(QStringLiteral("응답 파일을 만들 수 없습니다: '") + path + QLatin1Char('\''));
}

#ifndef _WIN32
QString signal_name(int sig) {
    switch (sig) {
    case 1: return QStringLiteral("SIGHUP");
    case 2: return QStringLiteral("SIGINT");
    case 6: return QStringLiteral("SIGABRT");
    case 9: return QStringLiteral("SIGKILL");
    case 11: return QStringLiteral("SIGSEGV");
    case 15: return QStringLiteral("SIGTERM");
    default: return QString();
    }
}
#endif

// What the driver saw of a child that ended without the job's own fatal text.
QString driver_cause(const QProcess& child, bool done, const QString& last_line) {
#ifndef _WIN32
    if (child.exitStatus() == QProcess::CrashExit) {
        const QString name = signal_name(child.exitCode());
        return QStringLiteral("QGIS 작업이 신호 %1%2로 강제 종료되었습니다.")
            .arg(child.exitCode())
            .arg(name.isEmpty() ? QString() : QStringLiteral("(") + name + QLatin1Char(')'));
    }
#endif
    if (child.exitCode() != 0) {
        QString text = QStringLiteral("QGIS 작업이 종료 코드 %1(으)로 끝났습니다")
                           .arg(exit_status_text(child));
        if (!last_line.isEmpty()) text += QStringLiteral(": ") + last_line;
        return text + (last_line.isEmpty() ? QStringLiteral(".") : QString());
    }
    if (!done) return QStringLiteral("QGIS 작업이 완료(DONE)를 알리지 않고 끝났습니다.");
    return NO_TILES;
}

// Starts `cmd_list` (program first) without a shell, stdout and stderr merged, no input, hidden on
// Windows; in a process group of its own when `group` is given, with `env` when given (else the
// program's own environment). Throws rastrel::Error with the platform's message when it cannot
// be started.
std::unique_ptr<QProcess> start_hidden(const QStringList& cmd_list, ChildGroup* group,
                                        const QProcessEnvironment* env) {
    auto child = std::make_unique<QProcess>();
    if (env) child->setProcessEnvironment(*env);
    if (group) ChildGroup::prepare(*child);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->setStandardInputFile(QProcess::nullDevice());  // never any input from us
#ifdef _WIN32
    child->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    // Environment and working folder are the program's own (QProcess's defaults); no shell.
    child->setProgram(cmd_list.value(0));
    child->setArguments(cmd_list.mid(1));
    child->start(QIODevice::ReadOnly);
    if (!child->waitForStarted(-1)) {
        QString message = child->errorString();
        if (!cmd_list.value(0).isEmpty())
            message += QStringLiteral(": '") + cmd_list.value(0) + QLatin1Char('\'');
        throw Error(message);
    }
    if (group) group->adopt(*child);
    return child;
}

}  // namespace

std::int64_t run_qgis_render(const ConversionRequest& request, const TextSink& ulog,
                              const TextSink& stage, const QString& tmp_root,
                              const RunControl& control, const StagedHook& before_delivery) {
    const auto log_line = [&](const QString& line) {
        if (ulog) ulog(line);
    };
    const auto show_stage = [&](const QString& text) {
        if (stage) stage(text);
    };
    const StopToken* stop = control.stop.get();
    const auto stop_requested = [&] { return stop && stop->stop_requested(); };
    const QString& out_final = request.out_xyz;

    // Before anything is written: the output path can take a package, and is not the drawing.
    if (const auto refusal = check_output_path(request.dxf_path.trimmed(), out_final))
        throw Error(refusal->message);

    // Steps 1 and 2: the parent folder and the private workspace.
    WorkspaceGuard workspace{create_render_workspace(tmp_root)};
    const QDir dir(workspace.path);
    const QString job_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("job.json")));
    const QString temp_path =
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("render_temp.mbtiles")));
    const QString reply_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("size_reply")));
    // QGIS's own temporary files and runtime folder live and go with the workspace.
    const QString child_tmp = QDir::toNativeSeparators(dir.filePath(QStringLiteral("tmp")));
    const QString child_runtime = QDir::toNativeSeparators(dir.filePath(QStringLiteral("runtime")));
    for (const QString& sub : {child_tmp, child_runtime}) {
        QString error;
        if (platform::make_private_dir(sub, &error) != platform::MakeDirResult::Created) throw Error(error);
    }

    RenderJob job = make_render_job(request, temp_path);
    if (control.max_tiles > 0) {
        job.max_tiles = control.max_tiles;
        job.size_reply = reply_path;
    }
    write_file(job_path, render_job_json(job));
    const QString script_path = write_job_script(workspace.path);
    const QStringList cmd = render_command(request.qgis_python, script_path, job_path);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) env.insert(QString::fromLatin1(name), child_tmp);
#ifndef _WIN32
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), child_runtime);
#endif

    show_stage(QStringLiteral("QGIS 타일 생성(JPG) 중..."));
    if (stop_requested()) throw Error(stopped_message());

    ChildGroup group;
    std::unique_ptr<QProcess> child = start_hidden(cmd, &group, &env);
    ChildWaiter waiter{child.get(), &group};

    bool done = false;
    bool stopped = false;
    QString first_fatal;
    QString last_line;
    std::optional<SizeEstimate> refused;
    LineSplitter splitter;
    const auto handle = [&](const QStringList& lines) {
        for (const QString& line : lines) {
            log_line(line);
            const LineEffect effect = classify_line(line);
            if (effect.stage) show_stage(*effect.stage);
            if (effect.done) done = true;
            if (!line.trimmed().isEmpty()) last_line = line.trimmed();
            if (first_fatal.isEmpty() && line.startsWith(QLatin1String("[FATAL]")))
                first_fatal = line.mid(7).trimmed();
            if (line.startsWith(QLatin1String("SIZE_CHECK: ")) && job.max_tiles > 0) {
                const std::optional<SizeEstimate> estimate = parse_size_check(line, request.epsg);
                const bool go = estimate && control.confirm_size && control.confirm_size(*estimate) &&
                                !stop_requested();
                if (!go && estimate) refused = estimate;
                write_reply(reply_path, go ? "go" : "stop");
            }
        }
    };
    // No event loop runs on this thread: wait for output a little at a time, hand on every line
    // as it completes, and look at the stop request in between.
    for (;;) {
        if (stop_requested()) {
            group.terminate(*child, STOP_GRACE_MS);
            stopped = true;
            break;
        }
        const QByteArray chunk = child->readAll();
        if (!chunk.isEmpty()) {
            handle(splitter.feed(chunk));
            continue;
        }
        if (child->state() == QProcess::NotRunning) break;
        child->waitForReadyRead(POLL_MS);
    }
    if (!stopped) handle(splitter.finish());
    child->waitForFinished(-1);
    group.kill_rest();
    if (stopped) throw Error(stopped_message());

    const QString rc = exit_status_text(*child);
    // Only this run's own file counts: the workspace is private to it.
    const std::int64_t tiles = count_tiles(temp_path);
    const QFileInfo temp_info(temp_path);
    const bool ok = done && !refused && temp_info.exists() && temp_info.isFile() &&
                    temp_info.size() > 1024 && tiles > 0;

    log_line(QStringLiteral("[DEBUG] exitcode=%1 done=%2 tiles=%3 ok=%4")
                 .arg(rc, bool_text(done), QString::number(tiles), bool_text(ok)));
    if (!ok) {
        if (refused) throw Error(size_refusal_message(*refused));
        if (!first_fatal.isEmpty()) throw Error(first_fatal);
        throw Error(driver_cause(*child, done, last_line));
    }

    if (before_delivery) before_delivery(temp_path);
    if (stop_requested()) throw Error(stopped_message());
    deliver_package(temp_path, out_final, stop);
    return tiles;
}

}  // namespace rastrel
