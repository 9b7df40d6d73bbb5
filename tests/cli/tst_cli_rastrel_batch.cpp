// `rastrel convert` with several drawings: one after the other with the same options, each to its
// own package, a summary at the end; one broken drawing fails alone, with its cause. The centre
// and the place come from the drawing's own box.

#include "cli_test_support.h"
#include "fake_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace clitest;
using rastrel::testing::FakePlan;
using rastrel::testing::MbtilesBuilder;

// Runs the rastrel convert command on several drawings at once, with a fake launcher in place of
// QGIS, and checks the exit status, the printed lines and the packages on disk. The launcher is
// built once, before the tests, and both of them use it. A drawing's fate is decided by a marker
// file, so a test must create its markers before it starts the command. One test follows a mixed
// batch to its summary, the other a command line refused as a whole. Both share one temporary
// folder and therefore use different drawing names.
class RastrelCliBatchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString home_;
    QString launcher_;

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        home_ = tmp_.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home_ + QStringLiteral("/Documents")));
        // The fake says DONE only for a drawing with a marker beside it.
        launcher_ = rastrel::testing::make_fake_launcher(
            tmp_.path(), QStringLiteral("fake-qgis"),
            FakePlan()
                .out(QStringLiteral("EXTENT_4326_PAD: 129.06,129.09,35.17,35.19 [EPSG:4326]"))
                .out(QStringLiteral("EPSG:{job:epsg}  ZOOM:{job:minz}~{job:maxz}"))
                .job_package(QStringLiteral("{job:out_temp}"), MbtilesBuilder().blob_bytes(2000))
                .wait_for(QStringLiteral("{job:dxf}.whole"), 10, QStringLiteral("DONE"),
                          QStringLiteral("[FATAL] DXF를 읽을 수 없습니다: 도면이 깨졌습니다.")));
    }

    void three_drawings_one_broken() {
        QStringList drawings;
        for (const char* name : {"a.dxf", "b.dxf", "c.dxf"}) {
            const QString p = tmp_.filePath(QStringLiteral("sheets/") + QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(QFileInfo(p).absolutePath()));
            write_file(p, "0\nEOF\n");
            drawings << p;
        }
        // Only a.dxf and c.dxf get a marker, so b.dxf in the middle ends with the fatal line. A
        // failure there also shows that the batch goes on to c.dxf.
        write_file(drawings[0] + QStringLiteral(".whole"), "");
        write_file(drawings[2] + QStringLiteral(".whole"), "");
        // The drawing that will fail already has a package. Its bytes are read before the run, so
        // the last check can prove that the failure left them alone.
        make_mbtiles(tmp_.filePath(QStringLiteral("sheets/b.mbtiles")), {{3, 1, 1}});
        const QByteArray earlier = read_file(tmp_.filePath(QStringLiteral("sheets/b.mbtiles")));
        // The call needs its clitest:: prefix, because a namespace is also called rastrel and the
        // bare name would be ambiguous.
        const Result r = clitest::rastrel(home_, QStringList{QStringLiteral("convert")} + drawings +
                                                     QStringList{QStringLiteral("--qgis-python"), launcher_,
                                                                 QStringLiteral("--epsg"), QStringLiteral("5187"),
                                                                 QStringLiteral("--minzoom"), QStringLiteral("15"),
                                                                 QStringLiteral("--maxzoom"), QStringLiteral("16")},
                                          90000);
        // One failed drawing is enough for status 1, even though the other two were delivered.
        QCOMPARE(r.status, 1);
        const QStringList lines = r.out_lines();
        // The fake prints this line before it looks for the marker, so the broken drawing counts
        // too: three drawings, three lines.
        QCOMPARE(lines.count(QStringLiteral("EPSG:5187  ZOOM:15~16")), 3);
        QVERIFY(lines.contains(QStringLiteral("=== [2/3] ") + drawings[1] + QStringLiteral(" ===")));
        // The place line from the drawing's box (Busan), after the centre.
        const qsizetype centre = lines.indexOf(QStringLiteral("  - center: 129.0750°E, 35.1800°N"));
        // The centre is the middle of the printed extent: (129.06 + 129.09) / 2 = 129.075 and
        // (35.17 + 35.19) / 2 = 35.18. A missing line gives -1 and fails here.
        QVERIFY2(centre > 0, qPrintable(r.out));
        QVERIFY2(lines.value(centre + 1).startsWith(QStringLiteral("  - place: 부산 ")), qPrintable(lines.value(centre + 1)));
        QVERIFY(lines.contains(QStringLiteral("[FATAL] DXF를 읽을 수 없습니다: 도면이 깨졌습니다.")));
        // One heading and one line per drawing, in the order given: 1 + 3 = 4.
        const QStringList summary = lines.mid(lines.size() - 4);
        QCOMPARE(summary.value(0), QStringLiteral("=== 일괄 변환 결과: 도면 3개 중 2개 완료 ==="));
        QVERIFY2(summary.value(1).startsWith(QStringLiteral("  완료: a.dxf (2 타일, 부산 ")), qPrintable(summary.value(1)));
        QCOMPARE(summary.value(2), QStringLiteral("  실패: b.dxf - DXF를 읽을 수 없습니다: 도면이 깨졌습니다."));
        QVERIFY2(summary.value(3).startsWith(QStringLiteral("  완료: c.dxf (2 타일, ")), qPrintable(summary.value(3)));
        // A missing file has size 0, so this checks existence as well.
        QVERIFY(QFileInfo(tmp_.filePath(QStringLiteral("sheets/a.mbtiles"))).size() > 1024);
        QVERIFY(QFileInfo(tmp_.filePath(QStringLiteral("sheets/c.mbtiles"))).size() > 1024);
        QCOMPARE(read_file(tmp_.filePath(QStringLiteral("sheets/b.mbtiles"))), earlier);
    }

    void output_refused_for_several() {
        const QString a = tmp_.filePath(QStringLiteral("x.dxf"));
        const QString b = tmp_.filePath(QStringLiteral("y.dxf"));
        write_file(a, "0\nEOF\n");
        write_file(b, "0\nEOF\n");
        const QString out = tmp_.filePath(QStringLiteral("one.mbtiles"));
        const Result r = clitest::rastrel(home_, {QStringLiteral("convert"), a, b, QStringLiteral("--qgis-python"),
                                                  launcher_, QStringLiteral("--output"), out});
        // Status 2 marks a refused command line, unlike the 1 of a failed drawing. Standard output
        // stays empty, as no drawing was begun.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("rastrel: --output은 DXF를 하나만 변환할 때 쓸 수 있습니다.\n")),
                 qPrintable(r.err));
        QCOMPARE(r.out, QString());
        QVERIFY(!QFileInfo::exists(out));
    }
};

QTEST_GUILESS_MAIN(RastrelCliBatchTest)
#include "tst_cli_rastrel_batch.moc"
