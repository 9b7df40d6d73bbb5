#include "rastrel/render.h"

#include "platform.h"
#include "workspace.h"
#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/cancel.h"
#include "rastrel/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <memory>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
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

// The job script as UTF-8 without a byte-order mark, with the platform's line ends.
QByteArray job_script_bytes(PathStyle style) {
    QString text = QGIS_JOB_SCRIPT;
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (style == PathStyle::Windows) text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toUtf8();
}

// Removes the workspace when the driver leaves, by result or by error.
struct WorkspaceGuard {
    QString path;
    ~WorkspaceGuard() { remove_render_workspace(path); }
};

// Should the driver be left by an error while the child still runs, the child is waited for,
// never stopped.
struct ChildWaiter {
    QProcess* child;
    ~ChildWaiter() {
        if (child && child->state() != QProcess::NotRunning) child->waitForFinished(-1);
    }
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

// Starts `cmd_list` (program first) without a shell, stdout and stderr merged, no input, hidden on
// Windows. Throws rastrel::Error with the platform's message when it cannot be started. With
// `own_process_group` the child leads a new process group (POSIX), so that it can be ended
// together with everything it starts.
std::unique_ptr<QProcess> start_hidden(const QStringList& cmd_list, bool own_process_group) {
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->setStandardInputFile(QProcess::nullDevice());  // never any input from us
#ifdef _WIN32
    child->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
    Q_UNUSED(own_process_group);  // a job object holds the descendants there (cancel.cpp)
#else
    if (own_process_group) child->setChildProcessModifier([] { ::setpgid(0, 0); });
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
    return child;
}

}  // namespace

std::int64_t run_qgis_render(const ConversionRequest& request, const TextSink& ulog,
                             const TextSink& stage, const QString& tmp_root, CancelRequest* stop) {
    if (stop && stop->requested()) throw Cancelled();
    const auto log_line = [&](const QString& line) {
        if (ulog) ulog(line);
    };
    const auto show_stage = [&](const QString& text) {
        if (stage) stage(text);
    };

    // Steps 1 and 2: the parent folder and the private workspace.
    WorkspaceGuard workspace{create_render_workspace(tmp_root)};
    const QDir dir(workspace.path);
    const QString job_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("job.json")));
    const QString script_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("qgis_job.py")));
    const QString temp_path =
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("render_temp.mbtiles")));
    const QString& out_final = request.out_xyz;

    write_file(job_path, render_job_json(make_render_job(request, temp_path)));
    write_file(script_path, job_script_bytes(NATIVE_PATH_STYLE));
    const QStringList cmd = render_command(request.qgis_python, script_path, job_path);

    show_stage(QStringLiteral("QGIS 타일 생성(JPG) 중..."));

    // What lies at the final path now; only a file that this run wrote may count as its result.
    const platform::FileStamp before = platform::file_stamp(out_final);

    std::unique_ptr<QProcess> child = start_hidden(cmd, stop != nullptr);
    ChildWaiter waiter{child.get()};
    if (stop) stop->child_started(child->processId(), workspace.path);

    bool done = false;
    LineSplitter splitter;
    const auto handle = [&](const QStringList& lines) {
        for (const QString& line : lines) {
            log_line(line);
            const LineEffect effect = classify_line(line);
            if (effect.stage) show_stage(*effect.stage);
            if (effect.done) done = true;
        }
    };
    // No event loop runs on this thread: block for output, hand on every line as it completes.
    for (;;) {
        const QByteArray chunk = child->readAll();
        if (!chunk.isEmpty()) {
            handle(splitter.feed(chunk));
            continue;
        }
        if (child->state() == QProcess::NotRunning) break;
        if (!child->waitForReadyRead(-1) && child->state() != QProcess::NotRunning) {
            // Reading failed while the child still runs: keep collecting its output until it
            // ends, then take what is left.
            child->waitForFinished(-1);
        }
    }
    handle(splitter.finish());
    child->waitForFinished(-1);
    if (stop) {
        stop->child_ended();
        // A request that came after the child had finished its work (exit 0 after "DONE") is
        // too late to stop anything: the result stands and is judged as usual.
        const bool finished_work = done && child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0;
        if (stop->requested() && !finished_work) throw Cancelled();
    }

    const QString rc = exit_status_text(*child);
    const std::int64_t tiles = count_tiles(out_final);

    const QFileInfo final_info(out_final);
    const platform::FileStamp after = platform::file_stamp(out_final);
    const bool written_by_this_run = !before.exists || !(after == before);
    const bool ok = final_info.exists() && final_info.isFile() && final_info.size() > 1024 &&
                    tiles > 0 && written_by_this_run;

    log_line(QStringLiteral("[DEBUG] exitcode=%1 done=%2 tiles=%3 ok=%4")
                 .arg(rc, bool_text(done), QString::number(tiles), bool_text(ok)));
    if (!ok) throw Error(NO_TILES);
    return tiles;
}

}  // namespace rastrel
