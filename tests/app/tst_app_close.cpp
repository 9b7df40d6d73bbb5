// Closing the window: the program ends at once with status 0, also during a conversion. A running
// conversion is stopped on the way out: its QGIS child ends and its workspace is removed.

#include "app_test_support.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#ifndef _WIN32
#include <signal.h>
#endif

using namespace rastrel::testing;

class TestAppClose : public QObject {
    Q_OBJECT
private slots:
    void close_data();
    void close();
};

void TestAppClose::close_data() {
    QTest::addColumn<bool>("during_run");
    QTest::newRow("idle") << false;
    QTest::newRow("during a conversion") << true;
}

void TestAppClose::close() {
    QFETCH(bool, during_run);
    Fixture fx;
    const QString dxf = fx.path(QStringLiteral("site.dxf"));
    write_file(dxf, "0\nEOF\n");
    const QString pid_file = fx.path(QStringLiteral("child.pid"));
    const QString go_file = fx.path(QStringLiteral("go"));
    const QString done_file = fx.path(QStringLiteral("child.done"));
    // The child reports its pid and keeps printing (so that the worker is busy relaying lines when
    // the window closes) until the test lets it finish; once nobody reads, it stops printing.
    const QString launcher = make_fake_launcher(fx.path(QString()), QStringLiteral("fake"),
                                                FakePlan()
                                                    .write_pid(pid_file)
                                                    .out(QStringLiteral("started"))
                                                    .chatter_until(go_file, QStringLiteral("working "))
                                                    .wait_for(go_file)
                                                    .write_file(done_file, "done"));

    QProcess probe;
    QStringList args{fx.path(QString()), launcher, dxf};
    if (!during_run) args << QStringLiteral("idle");
    probe.start(QStringLiteral(RASTREL_CLOSE_PROBE), args);
    QVERIFY(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QVERIFY2(out.contains(during_run ? QStringLiteral("closing busy=1") : QStringLiteral("closing busy=0")), qPrintable(out));
    for (const char* bad : {"abort", "terminate", "Destroyed while", "QProcess", "Segmentation"})
        QVERIFY2(!err.contains(QLatin1String(bad), Qt::CaseInsensitive), qPrintable(err));

    if (!during_run) {
        QVERIFY(!QFileInfo::exists(pid_file));
        return;
    }
    // The child was ended with the program: gone (reaped by the system once its parent is gone),
    // and it never finished its work.
    const qint64 pid = read_file(pid_file).toLongLong();
    QVERIFY(pid > 0);
#ifndef _WIN32
    QVERIFY(QTest::qWaitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 2000));
#endif
    // The render workspace went with it; the parent folder stays.
    const QStringList left = QDir(fx.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs);
    QCOMPARE(left, QStringList{});
    write_file(go_file, "");
    QTest::qWait(500);
    QVERIFY(!QFileInfo::exists(done_file));
}

QTEST_GUILESS_MAIN(TestAppClose)
#include "tst_app_close.moc"
