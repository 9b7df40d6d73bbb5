// Cancelling a conversion ("취소"): the stop token, asked with the reason Cancelled, ends the QGIS
// child together with what it started, removes the render workspace and leaves the earlier
// package as it was; the conversion ends with its own log line instead of a failure. A short
// Python script stands in for QGIS's launcher script, which starts the real interpreter.
#include "engine_test_util.h"

#include "rastrel/conversion.h"
#include "rastrel/stop.h"

#include <memory>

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
// then waits.
const char* const FAKE = R"PY(
import os, subprocess, sys, time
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
    pid_file_ = tmp_.filePath(QStringLiteral("pids"));
    qputenv("RASTREL_TEST_PID_FILE", pid_file_.toUtf8());
}

// When the cancel is asked for: before the conversion starts, or while QGIS renders.
void TstEngineCancel::stop_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("before the start") << "before";
    QTest::newRow("while rendering") << "rendering";
}

void TstEngineCancel::stop() {
    QFETCH(QString, when);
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

    auto stop = std::make_shared<StopToken>();
    RunControl control;
    control.stop = stop;
    std::mutex mutex;
    QStringList logs;
    if (when == QLatin1String("before")) stop->request_stop(StopReason::Cancelled);
    const TextSink ulog = [&](const QString& line) {
        std::lock_guard lock(mutex);
        logs << line;
    };
    const TextSink stage = [](const QString&) {};
    ConversionOutcome outcome;
    std::thread worker([&] { outcome = run_conversion(request, ulog, stage, ws_root, control); });

    qint64 child = 0, grandchild = 0;
    if (when == QLatin1String("rendering")) {
        // The child runs, with its grandchild, when its process ids are written.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(pid_file_); }, 30000));
        const QStringList pids = QString::fromUtf8(testutil::read_bytes(pid_file_)).split(QLatin1Char(' '));
        child = pids.value(0).toLongLong();
        grandchild = pids.value(1).toLongLong();
        QVERIFY(alive(child) && alive(grandchild));
        QCOMPARE(QDir(ws_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        stop->request_stop(StopReason::Cancelled);
    }
    worker.join();

    QVERIFY(outcome.stopped);
    QVERIFY(!outcome.ok);
    std::lock_guard lock(mutex);
    const QString all = logs.join(QLatin1Char('\n'));
    // Nothing failed: the cancellation is the last line, with no "[FATAL] " line.
    QVERIFY2(!all.contains(QStringLiteral("[FATAL]")), qPrintable(all));
    QCOMPARE(logs.last(), STOPPED_LINE);
    // The earlier package, byte for byte.
    QCOMPARE(testutil::read_bytes(out), earlier);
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
