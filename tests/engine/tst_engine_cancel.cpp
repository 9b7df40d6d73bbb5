// Stopping a conversion: the stop request ends the QGIS child together with what it started,
// removes the render workspace and leaves the earlier package as it was; the conversion ends
// with its own log line and no failure. Fake launchers stand in for QGIS.
#include "engine_test_util.h"

#include "rastrel/conversion.h"
#include "rastrel/cancel.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <cerrno>
#endif

using namespace rastrel;

namespace {

const QString STOPPED_LINE = QStringLiteral("[INFO] 사용자가 작업을 취소했습니다.");

// The fake launcher: starts a grandchild that outlives a plain kill of the child (as QGIS's
// launcher script starts the real interpreter), writes both process ids beside the job, then
// either waits for ever or finishes with a package of one tile near Seoul.
const char* const FAKE = R"PY(
import json, os, sqlite3, subprocess, sys, time
job = json.load(open(sys.argv[3], encoding="utf-8"))
mode = open(os.environ["RASTREL_TEST_FAKE_MODE"]).read().strip()
if mode == "finish":
    part = job["out_temp"]
    con = sqlite3.connect(part)
    con.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)")
    con.execute("INSERT INTO tiles VALUES (10, 873, 627, zeroblob(4000))")
    con.commit(); con.close()
    os.replace(part, job["out_final"])
    print("DONE", flush=True)
    sys.exit(0)
grandchild = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
print("PROGRESS 10%", flush=True)
with open(os.environ["RASTREL_TEST_PID_FILE"] + ".part", "w") as fh:
    fh.write("%d %d" % (os.getpid(), grandchild.pid))
os.replace(os.environ["RASTREL_TEST_PID_FILE"] + ".part", os.environ["RASTREL_TEST_PID_FILE"])
time.sleep(120)
)PY";

bool alive(qint64 pid) {
#ifndef _WIN32
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

}  // namespace

class TstEngineCancel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stop_data();
    void stop();

private:
    QTemporaryDir tmp_;
    QString launcher_;
    QString mode_file_;
    QString pid_file_;
};

void TstEngineCancel::initTestCase() {
#ifdef _WIN32
    QSKIP("the fake launcher is a POSIX script");
#endif
    QVERIFY(tmp_.isValid());
    launcher_ = tmp_.filePath(QStringLiteral("fake_qgis"));
    testutil::write_bytes(launcher_, QByteArray("#!" RASTREL_TEST_FAKE_PYTHON "\n") + FAKE);
    QFile::setPermissions(launcher_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    mode_file_ = tmp_.filePath(QStringLiteral("mode"));
    pid_file_ = tmp_.filePath(QStringLiteral("pids"));
    qputenv("RASTREL_TEST_FAKE_MODE", mode_file_.toUtf8());
    qputenv("RASTREL_TEST_PID_FILE", pid_file_.toUtf8());
}

// When the stop is asked for: before the conversion starts; while QGIS renders; or during the
// metadata repair, after QGIS has delivered its result (too late: the conversion completes).
void TstEngineCancel::stop_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("before the start") << "before" << true;
    QTest::newRow("while rendering") << "rendering" << true;
    QTest::newRow("during the repair") << "repair" << false;
}

void TstEngineCancel::stop() {
    QFETCH(QString, when);
    QFETCH(bool, stopped);
    testutil::write_bytes(mode_file_, when == QLatin1String("repair") ? "finish" : "wait");
    QFile::remove(pid_file_);

    const QString ws_root = tmp_.filePath(QStringLiteral("ws_") + when);
    const QString out = tmp_.filePath(QStringLiteral("out_%1.mbtiles").arg(when));
    // The package of an earlier run.
    QVERIFY(testutil::exec_sql(out, testutil::mbtiles_sql({{{6, 54, 39}}}, 3000) +
                                        QStringLiteral("INSERT INTO metadata VALUES ('name', 'earlier');")));
    const QByteArray earlier = testutil::read_bytes(out);

    ConversionRequest request;
    request.qgis_python = launcher_;
    request.dxf_path = tmp_.filePath(QStringLiteral("site.dxf"));
    request.out_xyz = out;
    request.crs_label = QStringLiteral("중부");
    request.epsg = 5186;
    request.minz = 10;
    request.maxz = 10;

    CancelRequest stop;
    std::mutex mutex;
    QStringList logs;
    if (when == QLatin1String("before")) stop.request();
    const TextSink ulog = [&](const QString& line) {
        std::lock_guard lock(mutex);
        logs << line;
    };
    const TextSink stage = [&](const QString& text) {
        if (when == QLatin1String("repair") && text == QStringLiteral("metadata 보정 중...")) stop.request();
    };
    ConversionOutcome outcome;
    std::thread worker([&] { outcome = run_conversion(request, ulog, stage, ws_root, &stop); });

    qint64 child = 0, grandchild = 0;
    if (when == QLatin1String("rendering")) {
        // The child runs, with its grandchild, when its process ids are written.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(pid_file_); }, 30000));
        const QStringList pids = QString::fromUtf8(testutil::read_bytes(pid_file_)).split(QLatin1Char(' '));
        child = pids.value(0).toLongLong();
        grandchild = pids.value(1).toLongLong();
        QVERIFY(alive(child) && alive(grandchild));
        QCOMPARE(QDir(ws_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        stop.request();
    }
    worker.join();

    QCOMPARE(outcome.stopped, stopped);
    QCOMPARE(outcome.ok, !stopped);
    std::lock_guard lock(mutex);
    const QString all = logs.join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QStringLiteral("[FATAL]")), qPrintable(all));
    if (stopped) {
        QCOMPARE(logs.last(), STOPPED_LINE);
        QCOMPARE(outcome.error, QStringLiteral("사용자가 작업을 취소했습니다."));
        // The earlier package, byte for byte.
        QCOMPARE(testutil::read_bytes(out), earlier);
    } else {
        QCOMPARE(logs.last(), QStringLiteral("=== 완료 ==="));
        QVERIFY(!logs.contains(STOPPED_LINE));
        QCOMPARE(outcome.tiles, std::int64_t(1));
    }
    // No workspace is left, and nothing of the child lives on.
    QCOMPARE(QDir(ws_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (child) {
        QVERIFY(!alive(child));
        // The grandchild, orphaned by the kill, is reaped by the system shortly after.
        QVERIFY2(QTest::qWaitFor([&] { return !alive(grandchild); }, 10000), "the grandchild still runs");
    }
}

QTEST_GUILESS_MAIN(TstEngineCancel)
#include "tst_engine_cancel.moc"
