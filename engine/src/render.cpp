#include "rastrel/render.h"

#include "platform.h"
#include "workspace.h"
#include "rastrel/child_group.h"
#include "rastrel/delivery.h"
#include "rastrel/error.h"
#include "rastrel/job_lines.h"
#include "rastrel/job_script.h"
#include "rastrel/jobfile.h"
#include "rastrel/landing.h"
#include "rastrel/mbtiles.h"
#include "rastrel/output_check.h"
#include "rastrel/request.h"
#include "rastrel/sqlite_util.h"
#include "rastrel/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace rastrel {

namespace {

const QString NO_TILES = QStringLiteral("JPG MBTiles 생성 실패(tiles 없음).");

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

// How often the driver looks at the stop request while it waits for output.
constexpr int POLL_MS = 100;
// How often the child's memory is looked at, and how long it may sit at its ceiling doing
// nothing before it counts as deadlocked there.
constexpr int MEMORY_SAMPLE_MS = 250;
constexpr int STUCK_AT_CEILING_MS = 15000;

// The size guard's line: "SIZE_CHECK: total=N limit=N src=x0,y0,x1,y1 lonlat=w,s,e,n", and
// " strays=N without=N" at its end when stray entities were found.
std::optional<SizeEstimate> parse_size_check(const QString& line, int epsg) {
    static const QRegularExpression re(
        QStringLiteral("^") + QRegularExpression::escape(job_lines::SIZE_CHECK) +
        QStringLiteral("total=(\\d+) limit=(\\d+) src=([^,]+),([^,]+),([^,]+),([^, ]+) "
                       "lonlat=([^,]+),([^,]+),([^,]+),([^, ]+)(?: strays=(\\d+) without=(\\d+))?$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    SizeEstimate e;
    e.total = m.captured(1).toLongLong();
    e.limit = m.captured(2).toLongLong();
    e.epsg = epsg;
    double* fields[] = {&e.src_xmin, &e.src_ymin, &e.src_xmax, &e.src_ymax,
                        &e.west,     &e.south,    &e.east,     &e.north};
    for (int i = 0; i < 8; ++i) *fields[i] = m.captured(3 + i).toDouble();
    if (m.hasCaptured(11)) {
        e.strays = m.captured(11).toLongLong();
        e.total_without = m.captured(12).toLongLong();
    }
    return e;
}

// "STRAY: kind=POINT at=0.0,0.0 layer=<name to the end of the line>".
std::optional<StrayEntity> parse_stray(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(job_lines::STRAY) +
                                       QStringLiteral("kind=(\\S+) at=([^,\\s]+),(\\S+) layer=(.*)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    StrayEntity s;
    s.kind = m.captured(1);
    s.x = m.captured(2).toDouble();
    s.y = m.captured(3).toDouble();
    s.layer = m.captured(4);
    return s;
}

// "lonlat=LON,LAT" at the end of a landing line.
std::optional<LonLat> parse_lonlat_tail(const QString& rest) {
    static const QRegularExpression re(QStringLiteral("lonlat=([^,\\s]+),(\\S+)$"));
    const QRegularExpressionMatch m = re.match(rest);
    if (!m.hasMatch()) return std::nullopt;
    bool ok_lon = false;
    bool ok_lat = false;
    const LonLat point{m.captured(1).toDouble(&ok_lon), m.captured(2).toDouble(&ok_lat)};
    if (!ok_lon || !ok_lat || !std::isfinite(point.lon) || !std::isfinite(point.lat)) return std::nullopt;
    return point;
}

// "LANDING_AS: epsg=N lonlat=LON,LAT": the drawing's centre under another offered system.
std::optional<OtherLanding> parse_landing_as(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(job_lines::LANDING_AS) +
                                       QStringLiteral("epsg=(\\d+) (lonlat=\\S+)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    const std::optional<LonLat> point = parse_lonlat_tail(m.captured(2));
    if (!point) return std::nullopt;
    return OtherLanding{m.captured(1).toInt(), landing_of_centre(*point)};
}

// "LANDING_CHECK: lonlat=LON,LAT": the drawing's centre under the chosen system.
std::optional<LonLat> parse_landing_check(const QString& line) {
    if (!line.startsWith(job_lines::LANDING_CHECK)) return std::nullopt;
    return parse_lonlat_tail(line.mid(job_lines::LANDING_CHECK.size()));
}

// "EST_TILES_TOTAL: N": the number of tiles the job is about to draw.
std::optional<std::int64_t> parse_estimate(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(job_lines::EST_TOTAL) +
                                       QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const std::int64_t n = m.captured(1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

// Lines that echo paths and names the user chose: their words are not the child's own.
bool is_echo_line(const QString& line) {
    for (const job_lines::Form& form : job_lines::ALL)
        if (form.echo && line.startsWith(form.text)) return true;
    return false;
}

// Words with which a process reports that it ran out of memory: Python's MemoryError, C++'s
// std::bad_alloc, the C library's ENOMEM text, Qt's and GDAL's own.
bool tells_out_of_memory(const QString& line) {
    static const QRegularExpression re(
        QStringLiteral("MemoryError|bad_alloc|Cannot allocate memory|out of memory|Out of memory"));
    return re.match(line).hasMatch();
}

// The tiles per zoom level of a finished file, read without changing it.
std::map<int, std::int64_t> tiles_per_zoom(const QString& path) {
    std::map<int, std::int64_t> per_zoom;
    sql::Connection conn(path, SQLITE_OPEN_READONLY);
    sql::Statement st(conn, "SELECT zoom_level, COUNT(1) FROM tiles GROUP BY zoom_level;");
    while (st.step()) per_zoom[static_cast<int>(st.whole(0, "zoom_level"))] = st.int64(1);
    return per_zoom;
}

QString memory_message(std::int64_t limit) {
    const QString ceiling = limit > 0 ? QStringLiteral("(%1)").arg(memory_size_text(limit)) : QString();
    return QStringLiteral("QGIS 작업이 메모리 한도%1에 닿아 중단되었습니다(메모리 부족). "
                          "최대 줌을 낮추거나 도면을 나누어 변환하세요. 기존 출력 파일은 바뀌지 않았습니다.")
        .arg(ceiling);
}

#ifndef _WIN32
QString signal_name(int sig) {
    switch (sig) {
    case 1: return QStringLiteral("SIGHUP");
    case 2: return QStringLiteral("SIGINT");
    case 3: return QStringLiteral("SIGQUIT");
    case 6: return QStringLiteral("SIGABRT");
    case 7: return QStringLiteral("SIGBUS");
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
        if (!last_line.isEmpty()) text += QStringLiteral(": ") + bounded_line(last_line, MAX_SHOWN_LINE_BYTES);
        return text + (last_line.isEmpty() ? QStringLiteral(".") : QString());
    }
    if (!done) return QStringLiteral("QGIS 작업이 완료(DONE)를 알리지 않고 끝났습니다.");
    return NO_TILES;
}

// Starts `cmd_list` (program first) without a shell, stdout and stderr merged, hidden on Windows,
// its standard input a pipe from us (closed at once unless `keep_input`: see the size question);
// in a process group of its own when `group` is given, with `env` when given (else the program's
// own environment). Throws rastrel::Error with the platform's message when it cannot be started.
std::unique_ptr<QProcess> start_hidden(const QStringList& cmd_list, ChildGroup* group,
                                        const QProcessEnvironment* env, std::int64_t memory_limit,
                                        bool keep_input) {
    auto child = std::make_unique<QProcess>();
    if (env) child->setProcessEnvironment(*env);
    if (group) group->prepare(*child, memory_limit);
    child->setProcessChannelMode(QProcess::MergedChannels);
    platform::start_without_window(*child);
    // Environment and working folder are the program's own (QProcess's defaults); no shell.
    child->setProgram(cmd_list.value(0));
    child->setArguments(cmd_list.mid(1));
    child->start(QIODevice::ReadWrite);
    if (!child->waitForStarted(-1)) {
        QString message = child->errorString();
        if (!cmd_list.value(0).isEmpty())
            message += QStringLiteral(": '") + cmd_list.value(0) + QLatin1Char('\'');
        throw Error(message);
    }
    if (group) group->adopt(*child);
    if (!keep_input) child->closeWriteChannel();
    return child;
}

// What the child's lines told the driver by the time it ended.
struct ChildReport {
    bool done = false;
    bool job_seen = false;       // the child printed one of the job's own lines
    bool out_of_memory = false;  // the child reported an allocation that failed
    std::optional<std::int64_t> estimated;  // the last "EST_TILES_TOTAL: " line
    std::vector<StrayEntity> strays;
    QString first_fatal;
    QString last_line;
    std::optional<SizeEstimate> refused;  // the size question was answered "no"
    std::optional<Landing> extent_landing;  // from the last "EXTENT_4326_PAD: " line
    bool landing_asked = false;             // the job asked the landing question
    std::optional<LandingCheck> landing_refused;  // ... and it was answered "no"
};

// The child's lines, each taken through the driver's steps as it completes: relayed to the log,
// shown as progress, noted for the judgement, and the size question answered.
class ChildLines {
public:
    ChildLines(const TextSink& ulog, const TextSink& stage, const RunControl& control,
               const ConversionRequest& request, bool asks_size, bool asks_landing, QProcess& child)
        : ulog_(ulog), stage_(stage), control_(control), request_(request), epsg_(request.epsg),
          asks_(asks_size), asks_landing_(asks_landing), child_(child) {}

    void take(const QStringList& lines) {
        for (const QString& line : lines) {
            relay(line);
            show_progress(line);
            note(line);
            if (asks_landing_ && line.startsWith(job_lines::LANDING_CHECK)) {
                asks_landing_ = false;  // one landing question per run
                answer_landing_question(line);
            }
            if (asks_ && line.startsWith(job_lines::SIZE_CHECK)) {
                asks_ = false;  // one question per run: the pipe is closed after its answer
                answer_size_question(line);
            }
        }
    }

    const ChildReport& report() const { return report_; }

    // Whether a landing that needs checking may be drawn: true when it does not need it, else
    // the caller's answer (none, or a stop requested meanwhile: no). A "no" is noted.
    bool accept_landing(const LandingCheck& check) {
        if (!needs_checking(check.landing)) return true;
        bool accepted = control_.confirm_landing && control_.confirm_landing(check);
        if (control_.stop && control_.stop->stop_requested()) accepted = false;
        if (!accepted) report_.landing_refused = check;
        return accepted;
    }

private:
    // Every line goes to the log as it came.
    void relay(const QString& line) {
        if (ulog_) ulog_(line);
    }

    // "PROGRESS 42%" becomes the stage "QGIS 렌더링 42%"; "DONE" is noted.
    void show_progress(const QString& line) {
        const LineEffect effect = classify_line(line);
        if (effect.stage && stage_) stage_(bounded_line(*effect.stage, MAX_STAGE_BYTES));
        if (effect.done) report_.done = true;
    }

    // What the line tells about the run, for its judgement at the end.
    void note(const QString& line) {
        if (!line.trimmed().isEmpty()) report_.last_line = line.trimmed();
        if (is_job_line(line)) report_.job_seen = true;
        if (!is_echo_line(line) && tells_out_of_memory(line)) report_.out_of_memory = true;
        static const QString fatal = job_lines::FATAL.trimmed();
        if (report_.first_fatal.isEmpty() && line.startsWith(fatal))
            report_.first_fatal = line.mid(fatal.size()).trimmed();
        if (const auto n = parse_estimate(line)) report_.estimated = *n;
        if (const auto stray = parse_stray(line)) report_.strays.push_back(*stray);
        if (line.startsWith(job_lines::EXTENT.trimmed())) {
            if (const std::optional<LonLatBox> box = parse_extent_line(line)) report_.extent_landing = landing_of(*box);
        }
        if (const auto other = parse_landing_as(line)) others_.push_back(*other);
    }

    // The job waits on its standard input: "go" when the place needs no checking or the caller
    // accepts it, else "stop". The pipe stays open only for a size question that may follow.
    void answer_landing_question(const QString& line) {
        report_.landing_asked = true;
        bool accepted = false;
        if (const std::optional<LonLat> centre = parse_landing_check(line)) {
            LandingCheck check;
            check.epsg = epsg_;
            check.crs_label = request_.crs_label;
            check.landing = landing_of_centre(*centre);
            check.others = others_;
            accepted = accept_landing(check);
        }
        const QString& word = accepted ? job_lines::ANSWER_ALL : job_lines::ANSWER_STOP;
        child_.write(word.toUtf8() + '\n');
        child_.waitForBytesWritten(ANSWER_WRITE_MS);
        if (!accepted || !asks_) child_.closeWriteChannel();
    }

    // The job waits on its standard input: the caller's answer goes there as one line, and the
    // pipe is closed (one question per run). A line the driver cannot read is refused.
    void answer_size_question(const QString& line) {
        std::optional<SizeEstimate> estimate = parse_size_check(line, epsg_);
        SizeAnswer answer = SizeAnswer::Refuse;
        if (estimate) {
            estimate->stray_list = report_.strays;
            if (control_.confirm_size) answer = control_.confirm_size(*estimate);
            // Only strays can be dropped.
            if (answer == SizeAnswer::DropStrays && estimate->strays <= 0) answer = SizeAnswer::Refuse;
            if (control_.stop && control_.stop->stop_requested()) answer = SizeAnswer::Refuse;
        }
        if (answer == SizeAnswer::Refuse && estimate) report_.refused = estimate;
        const QString& word = answer == SizeAnswer::All          ? job_lines::ANSWER_ALL
                              : answer == SizeAnswer::DropStrays ? job_lines::ANSWER_DROP
                                                                 : job_lines::ANSWER_STOP;
        // A child that is gone takes no answer; its end is judged like any other.
        child_.write(word.toUtf8() + '\n');
        child_.waitForBytesWritten(ANSWER_WRITE_MS);
        child_.closeWriteChannel();
    }

    static constexpr int ANSWER_WRITE_MS = 5000;

    const TextSink& ulog_;
    const TextSink& stage_;
    const RunControl& control_;
    const ConversionRequest& request_;
    const int epsg_;
    bool asks_;
    bool asks_landing_;
    QProcess& child_;
    ChildReport report_;
    std::vector<OtherLanding> others_;  // the "LANDING_AS: " lines so far
};

// How the wait for the child ended, and what the memory watch saw.
struct ChildEnd {
    bool stopped = false;           // a stop request ended it
    bool ended_after_done = false;  // still running DONE_GRACE_MS after its "DONE": ended
    bool stuck_at_ceiling = false;  // the memory watch ended it
    std::int64_t peak_data = 0;
};

// Follows the child until it ends, a stop is requested or the memory watch ends it. No event
// loop runs on this thread: wait for output a little at a time, hand on every line as it
// completes, and look at the stop request in between. The memory watch: the child's data size,
// sampled; a child that sits at its ceiling without using the CPU or printing anything for
// STUCK_AT_CEILING_MS has deadlocked on an allocation that failed inside a library, and is ended.
ChildEnd follow_child(QProcess& child, ChildGroup& group, ChildLines& lines, const StopToken* stop,
                      std::int64_t memory_limit) {
    ChildEnd end;
    LineSplitter splitter;
    std::int64_t last_cpu = -1;
    QElapsedTimer memory_clock;
    memory_clock.start();
    QElapsedTimer idle_clock;  // since the last output or CPU progress
    idle_clock.start();
    QElapsedTimer since_done;  // started at the job's "DONE"
    for (;;) {
        if (stop && stop->stop_requested()) {
            group.terminate(child);
            end.stopped = true;
            return end;
        }
        // After "DONE" the job only closes and leaves: a child that has not ended by the grace
        // time (a hung shutdown, a grandchild it waits for) is ended, and its package judged.
        if (!since_done.isValid() && lines.report().done) since_done.start();
        if (since_done.isValid() && since_done.elapsed() >= DONE_GRACE_MS && child.state() != QProcess::NotRunning) {
            lines.take(splitter.feed(child.readAll()));
            end.ended_after_done = true;
            group.terminate(child);
            break;
        }
        const QByteArray chunk = child.readAll();
        if (!chunk.isEmpty()) {
            lines.take(splitter.feed(chunk));
            // Counted from here: the child sits idle while its size question is open.
            idle_clock.restart();
            continue;
        }
        if (child.state() == QProcess::NotRunning) break;
        if (memory_limit > 0 && memory_clock.elapsed() >= MEMORY_SAMPLE_MS) {
            memory_clock.restart();
            const std::int64_t data = platform::process_data_bytes(child.processId());
            end.peak_data = std::max(end.peak_data, data);
            const std::int64_t cpu = platform::process_cpu_ticks(child.processId());
            if (cpu != last_cpu) idle_clock.restart();
            last_cpu = cpu;
            if (data >= memory_limit / 100 * 95 && cpu >= 0 && idle_clock.elapsed() >= STUCK_AT_CEILING_MS) {
                end.stuck_at_ceiling = true;
                group.terminate(child);
                break;
            }
        }
        child.waitForReadyRead(POLL_MS);
    }
    lines.take(splitter.finish());
    return end;
}

// Why a finished package falls short of what was asked: every zoom level, and as many tiles as
// the job's last estimate. Empty when it does not.
QString package_shortfall(const QString& temp_path, const ConversionRequest& request,
                          const std::optional<std::int64_t>& estimated, std::int64_t tiles) {
    std::map<int, std::int64_t> per_zoom;
    QString shortfall;
    try {
        per_zoom = tiles_per_zoom(temp_path);
    } catch (const std::exception& e) {
        shortfall = QStringLiteral("결과 패키지를 읽을 수 없습니다: ") + error_message(e);
    }
    QStringList missing;
    for (int z = request.minz; z <= request.maxz; ++z)
        if (per_zoom.find(z) == per_zoom.end()) missing << QString::number(z);
    const QString kept = QStringLiteral(" 기존 출력 파일은 바뀌지 않았습니다.");
    if (!shortfall.isEmpty()) {
        shortfall += QLatin1Char('.') + kept;
    } else if (!estimated) {
        shortfall = QStringLiteral("QGIS 작업이 예상 타일 수(EST_TILES_TOTAL)를 알리지 않아 결과를 확인할 수 없습니다.") + kept;
    } else if (!missing.isEmpty()) {
        shortfall = QStringLiteral("결과 패키지에 요청한 줌 레벨 %1이(가) 없습니다(타일 %2개, 예상 %3개).")
                        .arg(missing.join(QStringLiteral(", ")))
                        .arg(tiles)
                        .arg(*estimated) + kept;
    } else if (tiles != *estimated) {
        shortfall = QStringLiteral("결과 패키지의 타일 수 %1개가 예상 %2개와 다릅니다(타일 일부가 만들어지지 않았습니다).")
                        .arg(tiles)
                        .arg(*estimated) + kept;
    }
    return shortfall;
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

    // Before anything is written: the output path can take a package, and is not a file the run
    // reads; no other program is writing the earlier package.
    if (const auto refusal = check_output_path(resolve_typed_path(request.dxf_path), out_final,
                                               resolve_typed_path(request.qgis_python)))
        throw Error(refusal->message);
    refuse_package_in_use(out_final);

    // What killed runs left behind: workspaces in the temporary folder, staging files and
    // backups beside the output.
    remove_abandoned_workspaces(QFileInfo(tmp_root).absoluteFilePath());
    remove_abandoned_staging(out_final);

    // Steps 1 and 2: the parent folder and the private workspace.
    WorkspaceGuard workspace{create_render_workspace(tmp_root)};
    const QDir dir(workspace.path);
    const QString job_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("job.json")));
    const QString temp_path =
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("render_temp.mbtiles")));
    // QGIS's own temporary files and runtime folder live and go with the workspace.
    const QString child_tmp = QDir::toNativeSeparators(dir.filePath(QStringLiteral("tmp")));
    const QString child_runtime = QDir::toNativeSeparators(dir.filePath(QStringLiteral("runtime")));
    for (const QString& sub : {child_tmp, child_runtime}) {
        QString error;
        if (platform::make_private_dir(sub, &error) != platform::MakeDirResult::Created) throw Error(error);
    }

    RenderJob job = make_render_job(request, temp_path);
    if (control.max_tiles > 0) job.max_tiles = control.max_tiles;
    job.drop_strays = control.drop_strays;
    if (control.check_landing) {
        job.check_landing = true;
        for (const CrsChoice& choice : CRS_CHOICES)
            if (choice.epsg != request.epsg) job.landing_crs.push_back(choice.epsg);
    }
    const std::int64_t memory_limit = platform::effective_memory_limit(
        control.child_memory_limit < 0 ? default_child_memory_limit() : control.child_memory_limit);
    write_workspace_file(job_path, render_job_json(job));
    const QString script_path = write_job_script(workspace.path);
    const QStringList cmd = render_command(request.qgis_python, script_path, job_path);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) env.insert(QString::fromLatin1(name), child_tmp);
#ifndef _WIN32
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), child_runtime);
#endif

    show_stage(QStringLiteral("QGIS 타일 생성(JPG) 중..."));
    if (stop_requested()) throw Error(stopped_message());

    // Step 3: the child, followed line by line until it ends. Only a job with a limit or the
    // landing check can ask, so only its standard input stays open for the answers.
    const bool asks = job.max_tiles > 0;
    ChildGroup group;
    std::unique_ptr<QProcess> child = start_hidden(cmd, &group, &env, memory_limit, asks || job.check_landing);
    ChildWaiter waiter{child.get(), &group};
    ChildLines lines(ulog, stage, control, request, asks, job.check_landing, *child);
    const ChildEnd end = follow_child(*child, group, lines, stop, memory_limit);
    child->waitForFinished(-1);
    group.kill_rest();
    if (end.stopped) throw Error(stopped_message());
    const ChildReport& report = lines.report();

    // Step 4: the judgement, on this run's own file only (the workspace is private to it).
    const QString rc = exit_status_text(*child);
    const std::int64_t tiles = count_tiles(temp_path);
    const QFileInfo temp_info(temp_path);
    bool ok = report.done && !report.refused && !report.landing_refused && temp_info.exists() && temp_info.isFile() &&
              temp_info.size() > 1024 && tiles > 0;
    QString shortfall;
    if (ok) {
        shortfall = package_shortfall(temp_path, request, report.estimated, tiles);
        if (!shortfall.isEmpty()) ok = false;
    }
    // An allocation that failed, or a crash while the child stood at its memory ceiling.
    const bool crashed = child->exitStatus() == QProcess::CrashExit;
    const bool at_ceiling = memory_limit > 0 && end.peak_data >= memory_limit / 10 * 9;
    const bool memory_death = !ok && !report.refused && !report.landing_refused &&
                              (end.stuck_at_ceiling || report.out_of_memory || (crashed && at_ceiling));

    if (end.ended_after_done)
        log_line(QStringLiteral("[WARN] QGIS 작업이 완료(DONE)를 알린 뒤 %1초 안에 끝나지 않아 종료했습니다. "
                                "만들어진 패키지를 확인합니다.")
                     .arg(DONE_GRACE_MS / 1000));
    log_line(QStringLiteral("[DEBUG] exitcode=%1 done=%2 tiles=%3 ok=%4")
                 .arg(rc, bool_text(report.done), QString::number(tiles), bool_text(ok)));
    if (!ok) {
        if (report.landing_refused) throw Error(landing_refusal_message(*report.landing_refused));
        if (report.refused) throw Error(size_refusal_message(*report.refused));
        if (memory_death) throw Error(memory_message(memory_limit));
        if (!report.first_fatal.isEmpty()) throw Error(bounded_line(report.first_fatal, MAX_SHOWN_LINE_BYTES));
        if (!shortfall.isEmpty()) throw Error(shortfall);
        if (!report.job_seen && !crashed)
            throw Error(QStringLiteral("선택한 실행 파일이 QGIS의 Python이 아닌 것 같습니다: ") +
                        resolve_typed_path(request.qgis_python));
        throw Error(driver_cause(*child, report.done, report.last_line));
    }

    // A job that reported a box needing checking and never asked: its package is put to the
    // question before it can replace anything.
    if (control.check_landing && !report.landing_asked && report.extent_landing) {
        LandingCheck check;
        check.epsg = request.epsg;
        check.crs_label = request.crs_label;
        check.landing = *report.extent_landing;
        if (!lines.accept_landing(check)) throw Error(landing_refusal_message(check));
    }

    // Step 5: the repair, then the delivery onto the output path in one step.
    if (before_delivery) before_delivery(temp_path);
    if (stop_requested()) throw Error(stopped_message());
    deliver_package(temp_path, out_final, stop);
    return tiles;
}

}  // namespace rastrel
