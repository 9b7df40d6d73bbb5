// How the window's log pane takes a burst of output: a fake QGIS launcher prints N lines at once
// (100,000 by default) through the real run command, worker and render driver. Prints how long the
// pane needs to hold every line and how long the UI thread was ever kept from its event loop
// (the lateness of a 1 ms timer), next to the time the same child needs with its output sent to
// /dev/null.
//
//   app_log_bench [LINES] [--show]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; --show also keeps the
// window visible under a real display.

#include "app.h"
#include "busy_bar.h"
#include "busy_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace rastrel;

namespace {

// Both runs start this script as a program with "-u", a script path and the job file, which is why
// the job is argv[3]. The text is built in full before it is written, so the burst is not slowed
// by formatting. The database is made under a ".tmp" name and then renamed, so the output path
// never holds a half-written file.
const char* FAKE_LAUNCHER = R"PY(#!/usr/bin/python3
# Prints LINES lines at once, then leaves a small MBTiles file at the job's output ("out_temp").
import json, os, sqlite3, sys
job = json.load(open(sys.argv[3], encoding="utf-8"))
n = int(os.environ.get("RASTREL_BENCH_LINES", "100000"))
out = sys.stdout
out.write("".join("Generating tile %d of %d: 0...10...20...30...40...50...60...70...80...90...100 - done.\n" % (i, n) for i in range(n)))
out.flush()
tmp = job["out_temp"] + ".tmp"
if os.path.exists(tmp):
    os.remove(tmp)
c = sqlite3.connect(tmp)
c.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)")
c.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
c.execute("INSERT INTO tiles VALUES (1, 1, 0, ?)", (b"\xff" * 4096,))
c.commit()
c.close()
os.replace(tmp, job["out_temp"])
print("DONE", flush=True)
)PY";

// Answers every dialog at once, because a modal box would stop the unattended run. The recorded
// title and error tell main() how the conversion ended.
class QuietDialogs : public UiDialogs {
public:
    void show_info(QWidget*, const QString& title, const QString&) override { last_title = title; }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        last_title = title;
        last_error = text;
    }
    QString open_file(QWidget*, const QString&, const QStringList&, const QString&) override { return answer; }
    void show_result(QWidget*, const ConversionResult&) override { last_title = QStringLiteral("완료"); }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    QString answer;
    QString last_title;
    QString last_error;
};

// A short write counts as a failure, just like a file that does not open.
bool write_text(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    int lines = 100000;
    bool show = false;
    for (const QString& a : args.mid(1)) {
        // toInt() gives 0 for text that is not a number, so such arguments, zero and negative
        // counts leave the default in place.
        if (a == QStringLiteral("--show")) show = true;
        else if (a.toInt() > 0) lines = a.toInt();
    }
    // The launcher script reads its line count from the environment, which child processes
    // inherit; it must be set before the first one starts.
    qputenv("RASTREL_BENCH_LINES", QByteArray::number(lines));

    // Declared before the window, so it is destroyed after it, and the folder is removed only once
    // the window is gone.
    QTemporaryDir dir;
    const QString launcher = dir.filePath(QStringLiteral("fake_qgis"));
    const QString dxf = dir.filePath(QStringLiteral("bench.dxf"));
    if (!write_text(launcher, FAKE_LAUNCHER) || !write_text(dxf, "0\nEOF\n")) return 1;
    // The launcher is started directly through its "#!" line, which needs the execute bit.
    QFile::setPermissions(launcher, QFile::permissions(launcher) | QFileDevice::ExeOwner);

    // 1. The child alone, its output thrown away.
    const QString job = dir.filePath(QStringLiteral("job.json"));
    write_text(job, QStringLiteral("{\"out_temp\": \"%1\"}").arg(dir.filePath(QStringLiteral("alone.mbtiles"))).toUtf8());
    QProcess alone;
    alone.setStandardOutputFile(QProcess::nullDevice());
    alone.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t_alone;
    // The baseline covers the whole life of the child: process start, Python's own start-up, the
    // printing and the database write.
    t_alone.start();
    alone.start(launcher, {QStringLiteral("-u"), QStringLiteral("unused.py"), job});
    alone.waitForFinished(-1);
    const double alone_ms = static_cast<double>(t_alone.nsecsElapsed()) / 1e6;

    // 2. The same child through the window.
    auto dialogs = std::make_shared<QuietDialogs>();
    AppOptions options;
    options.config_path = dir.filePath(QStringLiteral("config.json"));
    options.tmp_root = dir.filePath(QStringLiteral("tmp"));
    options.app_dir = dir.path();
    options.dialogs = dialogs;
    App window(options);
    // The window's parts, by their object names.
    auto* const qgis_edit = window.findChild<QLineEdit*>(QStringLiteral("qgis_edit"));
    auto* const txt = window.findChild<QPlainTextEdit*>(QStringLiteral("txt"));
    auto* const pbar = window.findChild<BusyBar*>(QStringLiteral("pbar"));
    auto* const busy = window.findChild<BusyState*>(QStringLiteral("busy_state"));
    if (!qgis_edit || !txt || !pbar || !busy) return 1;
    qgis_edit->setText(launcher);
    // open_file() returns this path, so it has to be set before the drawing is picked.
    dialogs->answer = dxf;
    window.pick_dxf();
    if (show) window.show();

    // For the default burst this is 1 + 8 + 100000 = 100009 lines.
    const int wanted_blocks = 1 + 8 + lines;  // title, header, the burst
    QElapsedTimer clock;
    // -1 marks that no tick has come yet; the first tick only sets the starting point and records
    // no gap.
    qint64 last_tick = -1;
    qint64 longest_gap = 0;
    std::vector<qint64> gaps;
    // Room is reserved up front so that growing the vector does not disturb the timing it records.
    gaps.reserve(100000);
    double all_lines_ms = -1;
    int bar_moves = 0;
    int last_bar = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // The probe runs on the UI thread, so any work that holds up the event loop shows as a longer
    // gap between two ticks. A gap includes the timer's own 1 ms interval, not just the lateness.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick >= 0) {
            const qint64 gap = now - last_tick;
            gaps.push_back(gap);
            longest_gap = std::max(longest_gap, gap);
        }
        last_tick = now;
        // The time is taken once, at the first tick that finds enough lines, so it is only as fine
        // as the tick spacing. The last block is left out of the count.
        if (all_lines_ms < 0 && txt->blockCount() - 1 >= wanted_blocks)
            all_lines_ms = static_cast<double>(now) / 1e6;
        // Positions are sampled per tick, so several moves between two ticks count as one.
        if (pbar->position() != last_bar) {
            last_bar = pbar->position();
            ++bar_moves;
        }
        if (!busy->is_busy()) application.quit();
    });

    // Starts the run from inside the event loop. The clock starts before run(), so the time run()
    // itself takes is part of the totals. The probe starts after it, because a tick that found the
    // window idle would end the benchmark.
    QTimer::singleShot(0, [&] {
        clock.start();
        window.run();
        probe.start(1);
    });
    application.exec();
    const double total_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    // pct() indexes into the sorted list: with 5 gaps, 0.5 * 4 = 2 picks the third smallest. A
    // fraction is cut off, not rounded.
    std::sort(gaps.begin(), gaps.end());
    const auto pct = [&](double p) {
        if (gaps.empty()) return 0.0;
        return static_cast<double>(gaps[static_cast<size_t>(p * static_cast<double>(gaps.size() - 1))]) / 1e6;
    };
    const int held = txt->blockCount() - 1;
    std::printf("lines in the burst:                 %d\n", lines);
    std::printf("child alone, output to /dev/null:   %.1f ms\n", alone_ms);
    // A time of -1 here means the pane was never seen holding the whole burst.
    std::printf("pane holds every line after:        %.1f ms  (ratio to child alone %.2f)\n", all_lines_ms,
                alone_ms > 0 ? all_lines_ms / alone_ms : 0.0);
    std::printf("conversion ended (idle) after:      %.1f ms  (ratio %.2f)\n", total_ms,
                alone_ms > 0 ? total_ms / alone_ms : 0.0);
    std::printf("UI thread, 1 ms timer gap: median %.2f ms, p99 %.2f ms, longest %.2f ms (%zu ticks)\n",
                pct(0.5), pct(0.99), static_cast<double>(longest_gap) / 1e6, gaps.size());
    std::printf("progress bar positions seen:        %d (one step per 15 ms expected ~%d)\n", bar_moves,
                static_cast<int>(total_ms / 15));
    std::printf("pane lines after the run:           %d (%s)\n", held,
                dialogs->last_title == QStringLiteral("완료") ? "completed" : qPrintable(dialogs->last_error));
    // The exit status depends only on whether the pane was seen to reach the wanted line count.
    return all_lines_ms < 0 ? 1 : 0;
}
