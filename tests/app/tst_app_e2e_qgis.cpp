// End to end through the window with the real QGIS: a DXF written by ezdxf becomes a JPG MBTiles
// file with the device's metadata; the log, the completion box and the file are checked.

#include "app.h"
#include "../support/qgis_launcher.h"
#include "app_test_support.h"
#include "test_programs.h"
#include "zoom_spin_box.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>

#include "rastrel/sqlite_util.h"

using namespace rastrel;
using namespace rastrel::testing;

namespace {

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
    // A small survey sketch in EPSG:5186 near Seoul: frame, lines, circle, Hangul TEXT and MTEXT.
    const QString dxf_error = write_dxf(QStringLiteral("survey_sketch"), dxf);
    QVERIFY2(dxf_error.isEmpty(), qPrintable(dxf_error));

    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    parts(*app).qgis_edit->setText(rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON));
    fx.dialogs->file_answers.push_back(dxf);
    QTest::mouseClick(parts(*app).dxf_btn, Qt::LeftButton);
    const QString out = fx.path(QStringLiteral("도면/현장.mbtiles"));
    QCOMPARE(parts(*app).out_edit->text(), out);
    parts(*app).minz_spin->set_text_value(QStringLiteral("15"));
    parts(*app).maxz_spin->set_text_value(QStringLiteral("16"));

    QTest::mouseClick(parts(*app).run_btn, Qt::LeftButton);
    QVERIFY(parts(*app).busy->is_busy());
    QVERIFY(wait_idle(*app, 600000));

    const QStringList lines = log_lines(*app);
    const QString all = lines.join(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[INFO] ORVANTA Rastrel for ZR-9"));
    // The launcher check names QGIS's real version.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[INFO\\] QGIS 3\\.\\d+\\.\\d+ 확인됨$")).match(lines.value(1)).hasMatch(),
             qPrintable(lines.value(1)));
    QCOMPARE(lines.value(2), QStringLiteral("=== 작업 시작 ==="));
    QCOMPARE(lines.value(3), QStringLiteral("INPUT DXF: ") + dxf);
    QCOMPARE(lines.value(7), QStringLiteral("EPSG:5186  ZOOM:15~16  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz"));
    QVERIFY2(lines.contains(QStringLiteral("DONE")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("EST_TILES_TOTAL:")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("[FATAL]")), qPrintable(all));

    const Tiles tiles = read_tiles(out);
    QVERIFY(tiles.count > 0);
    QCOMPARE(tiles.jpeg, tiles.count);
    QCOMPARE(tiles.max_zoom, 16);
    const int n = static_cast<int>(lines.size());
    QCOMPARE(lines.mid(n - 7, 4), (QStringList{
        QStringLiteral("[DEBUG] exitcode=0 done=True tiles=%1 ok=True").arg(tiles.count),
        QStringLiteral("[AUTO FIX] metadata updated."), QStringLiteral("  - tiles: %1").arg(tiles.count),
        QStringLiteral("  - type/scheme/format: baselayer/xyz/jpg")}));
    // The drawing lies in central Korea: its centre and place are reported, without a warning.
    QVERIFY2(lines.value(n - 3).startsWith(QStringLiteral("  - center: 126.")), qPrintable(lines.value(n - 3)));
    QVERIFY2(lines.value(n - 3).contains(QStringLiteral("°E, 37.")), qPrintable(lines.value(n - 3)));
    QVERIFY2(lines.value(n - 2).startsWith(QStringLiteral("  - place: 서울 ")), qPrintable(lines.value(n - 2)));
    QVERIFY2(!all.contains(QStringLiteral("[WARN]")), qPrintable(all));
    QCOMPARE(lines.value(n - 1), QStringLiteral("=== 완료 ==="));

    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    QCOMPARE(fx.dialogs->boxes[0].title, QStringLiteral("완료"));
    QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("result"));
    QVERIFY(fx.dialogs->boxes[0].text.startsWith(QStringLiteral("생성 완료!\n\n")));
    QVERIFY2(fx.dialogs->boxes[0].text.contains(QStringLiteral("출력 파일: ") + out), qPrintable(fx.dialogs->boxes[0].text));
    QVERIFY(!fx.dialogs->boxes[0].text.contains(QStringLiteral("⚠")));
    // The preview, stitched from the package's own JPG tiles: at most about 512 px each way, a
    // level of the run, drawn in the drawing's background colour with darker line work on it.
    QCOMPARE(fx.dialogs->results.size(), size_t(1));
    const ConversionResult& result = fx.dialogs->results[0];
    QVERIFY2(!result.preview.isNull(), qPrintable(result.preview_error));
    QVERIFY(result.preview_zoom == 15 || result.preview_zoom == 16);
    QVERIFY(result.preview.width() <= 512 && result.preview.height() <= 512);
    QCOMPARE(result.per_zoom.size(), size_t(2));
    QCOMPARE(result.per_zoom[0].zoom, 15);
    int background = 0, ink = 0;
    for (int y = 0; y < result.preview.height(); ++y)
        for (int x = 0; x < result.preview.width(); ++x) {
            const QColor c = result.preview.pixelColor(x, y);
            if (std::abs(c.red() - 0xFF) < 12 && std::abs(c.green() - 0xF4) < 12 && std::abs(c.blue() - 0xB0) < 16) ++background;
            else if (c.lightness() < 140) ++ink;
        }
    QVERIFY2(background > result.preview.width() * result.preview.height() / 4, qPrintable(QString::number(background)));
    QVERIFY2(ink > 20, qPrintable(QString::number(ink)));
    QCOMPARE(parts(*app).status_label->text(), QStringLiteral("상태: 대기"));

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
