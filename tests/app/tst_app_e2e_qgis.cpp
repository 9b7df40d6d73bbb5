// End to end through the window with the real QGIS: a DXF written by ezdxf becomes a JPG MBTiles
// file with the device's metadata; the log, the completion box and the file are checked.

#include "app.h"
#include "app_test_support.h"
#include "zoom_spin_box.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "rastrel/sqlite_util.h"

using namespace rastrel;
using namespace rastrel::testing;

namespace {

// A small survey sketch in EPSG:5186 near Seoul: frame, lines, circle, Hangul TEXT and MTEXT.
const char* DXF_WRITER = R"PY(
import sys, ezdxf
x0, y0 = 198000.0, 551800.0
doc = ezdxf.new("R2010")
msp = doc.modelspace()
for a, b in (((0, 0), (300, 0)), ((300, 0), (300, 200)), ((300, 200), (0, 200)), ((0, 200), (0, 0))):
    msp.add_line((x0 + a[0], y0 + a[1]), (x0 + b[0], y0 + b[1]))
msp.add_circle((x0 + 150, y0 + 100), 40)
msp.add_lwpolyline([(x0 + 20, y0 + 20), (x0 + 120, y0 + 60), (x0 + 260, y0 + 30)])
msp.add_text("시청 앞", dxfattribs={"height": 10}).set_placement((x0 + 30, y0 + 150))
msp.add_mtext("측량 기준점", dxfattribs={"char_height": 8, "insert": (x0 + 180, y0 + 170)})
doc.saveas(sys.argv[1])
)PY";

struct Tiles {
    int count = 0;
    int jpeg = 0;
    int min_zoom = -1;
    int max_zoom = -1;
};

Tiles read_tiles(const QString& path) {
    Tiles t;
    try {
        sql::Connection db(path, SQLITE_OPEN_READONLY);
        // A JPEG starts with FF D8 FF.
        sql::Statement st(db, "SELECT zoom_level, length(tile_data) > 3 AND "
                              "hex(substr(tile_data, 1, 3)) = 'FFD8FF' FROM tiles;");
        while (st.step()) {
            const int z = static_cast<int>(st.int64(0));
            ++t.count;
            if (st.int64(1) != 0) ++t.jpeg;
            if (t.min_zoom < 0 || z < t.min_zoom) t.min_zoom = z;
            if (z > t.max_zoom) t.max_zoom = z;
        }
    } catch (const std::exception&) {
        return {};  // no file or no tiles table: nothing read
    }
    return t;
}

}  // namespace

class TestAppE2eQgis : public QObject {
    Q_OBJECT
private slots:
    void converts_through_the_window();
};

void TestAppE2eQgis::converts_through_the_window() {
    Fixture fx;
    const QString dxf = fx.path(QStringLiteral("도면/현장.dxf"));
    QDir().mkpath(QFileInfo(dxf).absolutePath());
    QProcess writer;
    writer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(DXF_WRITER), dxf});
    QVERIFY(writer.waitForFinished(60000));
    QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());

    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    app->qgis_edit->setText(QStringLiteral(RASTREL_QGIS_PYTHON));
    fx.dialogs->file_answers.push_back(dxf);
    QTest::mouseClick(app->dxf_btn, Qt::LeftButton);
    const QString out = fx.path(QStringLiteral("도면/현장.mbtiles"));
    QCOMPARE(app->out_xyz(), out);
    app->minz_spin->set_text_value(QStringLiteral("15"));
    app->maxz_spin->set_text_value(QStringLiteral("16"));

    QTest::mouseClick(app->run_btn, Qt::LeftButton);
    QVERIFY(app->busy());
    QVERIFY(wait_idle(*app, 600000));

    const QStringList lines = log_lines(*app);
    const QString all = lines.join(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[INFO] ORVANTA Rastrel for ZR-9"));
    QCOMPARE(lines.value(1), QStringLiteral("=== 작업 시작 ==="));
    QCOMPARE(lines.value(2), QStringLiteral("INPUT DXF: ") + dxf);
    QCOMPARE(lines.value(6), QStringLiteral("EPSG:5186  ZOOM:15~16  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz"));
    QVERIFY2(lines.contains(QStringLiteral("DONE")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("EST_TILES_TOTAL:")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("[FATAL]")), qPrintable(all));

    const Tiles tiles = read_tiles(out);
    QVERIFY(tiles.count > 0);
    QCOMPARE(tiles.jpeg, tiles.count);
    QCOMPARE(tiles.max_zoom, 16);
    const int n = static_cast<int>(lines.size());
    QCOMPARE(lines.mid(n - 6, 4), (QStringList{
        QStringLiteral("[DEBUG] exitcode=0 done=True tiles=%1 ok=True").arg(tiles.count),
        QStringLiteral("[AUTO FIX] metadata updated."), QStringLiteral("  - tiles: %1").arg(tiles.count),
        QStringLiteral("  - type/scheme/format: baselayer/xyz/jpg")}));
    // The drawing lies in central Korea: its centre is reported, without a warning.
    QVERIFY2(lines.value(n - 2).startsWith(QStringLiteral("  - center: 126.")), qPrintable(lines.value(n - 2)));
    QVERIFY2(lines.value(n - 2).contains(QStringLiteral("°E, 37.")), qPrintable(lines.value(n - 2)));
    QVERIFY2(!all.contains(QStringLiteral("[WARN]")), qPrintable(all));
    QCOMPARE(lines.value(n - 1), QStringLiteral("=== 완료 ==="));

    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    QCOMPARE(fx.dialogs->boxes[0].title, QStringLiteral("완료"));
    QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("info"));
    QVERIFY(fx.dialogs->boxes[0].text.startsWith(QStringLiteral("생성 완료!\n\n")));
    QCOMPARE(app->status_label->text(), QStringLiteral("상태: 대기"));

    const QStringList md = metadata_rows(out);
    QCOMPARE(md.size(), 9);
    QCOMPARE(md.value(0), QStringLiteral("name=현장"));
    QCOMPARE(md.value(1), QStringLiteral("format=jpg"));
    QCOMPARE(md.value(2), QStringLiteral("minzoom=15"));
    QCOMPARE(md.value(3), QStringLiteral("maxzoom=16"));
    QVERIFY(md.value(4).startsWith(QStringLiteral("bounds=126.")));
    QCOMPARE(md.value(5), QStringLiteral("type=baselayer"));
    QCOMPARE(md.value(7), QStringLiteral("scheme=xyz"));
    // No render workspace is left behind.
    QCOMPARE(QDir(fx.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList());
}

QTEST_MAIN(TestAppE2eQgis)
#include "tst_app_e2e_qgis.moc"
