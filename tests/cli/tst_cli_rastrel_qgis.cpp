// The `rastrel` program's main path under the real QGIS, run as a user would run it.

#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace clitest;

class RastrelCliQgisTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString home_;
    QString dxf_;

    Result rastrel(const QStringList& args, int timeout_ms = 30000) {
        return clitest::rastrel(home_, args, timeout_ms);
    }

private slots:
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
                                  QStringLiteral(RASTREL_QGIS_PYTHON), QStringLiteral("--minzoom"), QStringLiteral("14"),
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
        const Result count = rastrel({QStringLiteral("count-tiles"), out});
        QCOMPARE(count.status, 0);
        QVERIFY2(count.out.trimmed().toLongLong() > 0, qPrintable(count.out));
    }

    // A DXF that QGIS cannot open: exit 1, "[FATAL] ..." last, the earlier output untouched.
    void convert_unreadable_dxf_keeps_earlier_output() {
        const QString dxf = tmp_.filePath(QStringLiteral("broken.dxf"));
        write_file(dxf, "this is not a drawing\n");
        const QString out = tmp_.filePath(QStringLiteral("broken.mbtiles"));
        make_mbtiles(out, {{14, 13970, 10039}});
        const QByteArray before = read_file(out);
        const Result r = rastrel({QStringLiteral("convert"), dxf, QStringLiteral("--qgis-python"),
                                  QStringLiteral(RASTREL_QGIS_PYTHON), QStringLiteral("--minzoom"), QStringLiteral("14"),
                                  QStringLiteral("--maxzoom"), QStringLiteral("15")},
                                 300000);
        QCOMPARE(r.status, 1);
        const QStringList lines = r.out_lines();
        QVERIFY2(lines.contains(QStringLiteral("[FATAL] DXF를 열 수 없습니다(OGR).")), qPrintable(r.out));
        QCOMPARE(lines.last(), QStringLiteral("[FATAL] DXF를 열 수 없습니다(OGR)."));
        QCOMPARE(read_file(out), before);
    }
};

QTEST_GUILESS_MAIN(RastrelCliQgisTest)
#include "tst_cli_rastrel_qgis.moc"
