// The `rastrel` program's main path under the real QGIS, run as a user would run it.

#include "cli_test_support.h"
#include "../support/qgis_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace clitest;

// Runs the `rastrel` program as a separate process against real QGIS and judges it by exit status,
// printed lines and the files on disk. Qt Test calls `initTestCase` first, which sets up a home
// folder and one good drawing in a shared temporary folder. The success test copies that drawing
// to a Korean path, converts it and has the program count the tiles in its own output. The refusal
// test runs once per data row, with an earlier output in place that must come through byte for
// byte.
class RastrelCliQgisTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString home_;
    QString dxf_;

    // Binds the test's own home folder to the shared helper, so no call here can forget it. The
    // default limit of 30 seconds suits quick commands such as `count-tiles`; conversions pass
    // 300000 ms because QGIS has to start and render.
    Result rastrel(const QStringList& args, int timeout_ms = 30000) {
        return clitest::rastrel(home_, args, timeout_ms);
    }

private slots:
    // A failed check here makes Qt Test skip the test functions, so they can rely on `home_` and
    // `dxf_` being set.
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        home_ = tmp_.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home_ + QStringLiteral("/Documents")));
        dxf_ = tmp_.filePath(QStringLiteral("site.dxf"));
        make_dxf(dxf_);
    }

    // The main path, with real QGIS: a Korean folder and file name with spaces.
    void convert_with_real_qgis_korean_path() {
        const QString folder = tmp_.filePath(QStringLiteral("측량 도면"));
        QVERIFY(QDir().mkpath(folder));
        const QString dxf = folder + QStringLiteral("/현장 1.dxf");
        QVERIFY(QFile::copy(dxf_, dxf));
        const Result r = rastrel({QStringLiteral("convert"), dxf, QStringLiteral("--qgis-python"),
                                  rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON), QStringLiteral("--minzoom"), QStringLiteral("14"),
                                  QStringLiteral("--maxzoom"), QStringLiteral("16")},
                                 300000);
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        const QStringList lines = r.out_lines();
        const QString out = folder + QStringLiteral("/현장 1.mbtiles");
        QCOMPARE(lines.at(2), QStringLiteral("INPUT DXF: ") + dxf);
        QCOMPARE(lines.at(3), QStringLiteral("OUTPUT: ") + out);
        QVERIFY(lines.contains(QStringLiteral("CRS_EPSG_USED: 5186")));
        QVERIFY(lines.contains(QStringLiteral("DONE")));
        QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));
        // `toLongLong` gives 0 for text that is not a number, so the check for more than 0 rejects
        // stray output as well as an empty tile set.
        const Result count = rastrel({QStringLiteral("count-tiles"), out});
        QCOMPARE(count.status, 0);
        QVERIFY2(count.out.trimmed().toLongLong() > 0, qPrintable(count.out));
    }

    // A drawing the job cannot take: exit 1 (the job's own refusal, as for any failed
    // conversion), its "[FATAL] " line last, the earlier output untouched. GDAL 3.10 and later
    // add why after "cannot open". A binary DXF is refused by rastrel itself before QGIS starts
    // (exit 2, the job's own words on standard error); the job refuses one too (tests/qgis_job).
    void convert_refused_drawing_keeps_earlier_output_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fatal");
        QTest::addColumn<bool>("more_may_follow");
        QTest::newRow("not a drawing") << QString() << QStringLiteral("[FATAL] DXF를 열 수 없습니다(OGR).") << true;
        QTest::newRow("binary DXF") << QStringLiteral("binary_survey_sketch")
                                    << QStringLiteral("rastrel: 바이너리 DXF라서 읽지 않았습니다. CAD 프로그램에서 "
                                                      "ASCII DXF로 다시 저장한 뒤 변환하세요: %1")
                                    << false;
    }
    void convert_refused_drawing_keeps_earlier_output() {
        QFETCH(QString, kind);
        QFETCH(QString, fatal);
        QFETCH(bool, more_may_follow);
        // The name serves both the drawing and its output, so the rows use separate files:
        // `broken.dxf` with `broken.mbtiles`, and the same pair under the kind's name.
        const QString name = kind.isEmpty() ? QStringLiteral("broken") : kind;
        const QString dxf = tmp_.filePath(name + QStringLiteral(".dxf"));
        if (kind.isEmpty()) {
            write_file(dxf, "this is not a drawing\n");
        } else {
            const QString error = rastrel::testing::write_dxf(kind, dxf);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        if (fatal.contains(QLatin1String("%1"))) fatal = fatal.arg(QFileInfo(dxf).absoluteFilePath());
        const QString out = tmp_.filePath(name + QStringLiteral(".mbtiles"));
        // One tile at zoom 14 stands for the result of an earlier run. It sits at the path the
        // conversion would derive from the drawing's name, since no output is passed.
        make_mbtiles(out, {{14, 13970, 10039}});
        const QByteArray before = read_file(out);
        const Result r = rastrel({QStringLiteral("convert"), dxf, QStringLiteral("--qgis-python"),
                                  rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON), QStringLiteral("--minzoom"), QStringLiteral("14"),
                                  QStringLiteral("--maxzoom"), QStringLiteral("15")},
                                 300000);
        // The expected text picks the branch: a "rastrel: " prefix means the program refused by
        // itself, with nothing on standard output.
        if (fatal.startsWith(QLatin1String("rastrel: "))) {
            QCOMPARE(r.status, 2);
            QCOMPARE(r.out, QString());
            // `absoluteFilePath` gives forward slashes, so the expected message is turned to the
            // platform's separators before the exact comparison.
            QCOMPARE(r.err, QDir::toNativeSeparators(fatal) + QLatin1Char('\n'));
            QCOMPARE(read_file(out), before);
            return;
        }
        QCOMPARE(r.status, 1);
        const QStringList lines = r.out_lines();
        // `last()` must not be called on an empty list. With no output the comparison below fails
        // on an empty string and shows what was printed.
        const QString last = lines.isEmpty() ? QString() : lines.last();
        QVERIFY2(last == fatal || (more_may_follow && last.startsWith(fatal + QLatin1Char(' '))), qPrintable(r.out));
        QCOMPARE(read_file(out), before);
    }
};

QTEST_GUILESS_MAIN(RastrelCliQgisTest)
#include "tst_cli_rastrel_qgis.moc"
