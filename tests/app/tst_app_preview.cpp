// The result preview, stitched from a package's own JPG tiles, and Qt's Korean texts for the
// standard buttons.

#include "preview.h"
#include "result_dialog.h"
#include "translation.h"
#include "window_settings.h"

#include "rastrel/error.h"
#include "rastrel/sqlite_util.h"

#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QUrl>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdlib>

using namespace rastrel;

namespace {

// A tile of one colour, encoded as the package stores it.
QByteArray jpg_tile(const QColor& colour, int size = 256) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

struct TileRow {
    int zoom, column, tms_row;
    QColor colour;  // invalid: bytes that are no image
};

void write_package(const QString& path, const std::vector<TileRow>& tiles) {
    sqlite3* raw = nullptr;
    QVERIFY(sqlite3_open(path.toUtf8().constData(), &raw) == SQLITE_OK);
    sqlite3_close(raw);
    sql::Connection db(path);
    db.exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
            "CREATE TABLE metadata (name TEXT, value TEXT);");
    sql::Statement st(db, "INSERT INTO tiles VALUES (?, ?, ?, ?);");
    for (const TileRow& t : tiles) {
        st.reset();
        st.bind(1, std::int64_t{t.zoom});
        st.bind(2, std::int64_t{t.column});
        st.bind(3, std::int64_t{t.tms_row});
        st.bind_blob(4, t.colour.isValid() ? jpg_tile(t.colour) : QByteArray("not a picture"));
        st.step();
    }
}

bool near(QRgb pixel, const QColor& want, int tolerance = 12) {
    return std::abs(qRed(pixel) - want.red()) <= tolerance &&
           std::abs(qGreen(pixel) - want.green()) <= tolerance &&
           std::abs(qBlue(pixel) - want.blue()) <= tolerance;
}

QString rgb_text(QRgb p) { return QStringLiteral("(%1,%2,%3)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)); }

const QColor RED(220, 30, 30), GREEN(30, 200, 40), BLUE(30, 40, 220), BLACK(10, 10, 10);

}  // namespace

class TestAppPreview : public QObject {
    Q_OBJECT
private slots:
    void stitches_highest_fitting_level_data();
    void stitches_highest_fitting_level();
    void unreadable_packages_data();
    void unreadable_packages();
    void result_box_data();
    void result_box();
    void no_translation_found_keeps_english();
    void korean_standard_buttons();

private:
    QTemporaryDir tmp_;
    int serial_ = 0;
};

// Zoom 3 holds a 2 x 2 block (512 x 512, fits): red north-west, green north-east, blue
// south-west, the south-east tile missing. Zoom 4 holds a 3-wide range (768 px, too wide). The
// stored rows are TMS rows: row 6 at zoom 3 is XYZ row 1, the northern row of the block.
void TestAppPreview::stitches_highest_fitting_level_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("scaled");
    // Probe points: x, y, expected colour (the gap colour where a tile is missing).
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QList<QColor>>("colours");
    const QList<QPoint> quads{{64, 64}, {448, 64}, {64, 448}, {448, 448}};
    QTest::newRow("zoom 3 fits, zoom 4 does not") << 0 << 3 << QSize(512, 512) << false << quads
                                                  << QList<QColor>{RED, GREEN, BLUE, PREVIEW_GAP_COLOR};
    // Only zoom 4, 3 x 1 tiles: 768 wide, so it is scaled to 512 x 171.
    QTest::newRow("nothing fits, scaled down") << 1 << 4 << QSize(512, 171) << true
                                               << QList<QPoint>{{40, 85}, {256, 85}, {470, 85}}
                                               << QList<QColor>{RED, PREVIEW_GAP_COLOR, BLUE};
    // One tile whose bytes are no picture: the gap colour there, the other tile drawn.
    QTest::newRow("tile that does not decode") << 2 << 5 << QSize(512, 256) << false
                                               << QList<QPoint>{{128, 128}, {384, 128}}
                                               << QList<QColor>{PREVIEW_GAP_COLOR, GREEN};
    // A single tile at zoom 0.
    QTest::newRow("zoom 0, one tile") << 3 << 0 << QSize(256, 256) << false
                                      << QList<QPoint>{{5, 5}, {250, 250}} << QList<QColor>{BLACK, BLACK};
}

void TestAppPreview::stitches_highest_fitting_level() {
    QFETCH(int, variant);
    QFETCH(int, zoom);
    QFETCH(QSize, size);
    QFETCH(bool, scaled);
    QFETCH(QList<QPoint>, points);
    QFETCH(QList<QColor>, colours);
    std::vector<TileRow> tiles;
    switch (variant) {
    case 0:
        tiles = {{3, 4, 6, RED}, {3, 5, 6, GREEN}, {3, 4, 5, BLUE}};
        for (int c = 8; c <= 10; ++c) tiles.push_back({4, c, 12, BLACK});
        tiles.push_back({2, 2, 2, BLACK});  // a lower level that also fits: not chosen
        break;
    case 1:
        tiles = {{4, 8, 12, RED}, {4, 10, 12, BLUE}};
        break;
    case 2:
        tiles = {{5, 20, 9, QColor()}, {5, 21, 9, GREEN}};
        break;
    default:
        tiles = {{0, 0, 0, BLACK}};
    }
    const QString path = tmp_.filePath(QStringLiteral("p%1.mbtiles").arg(++serial_));
    write_package(path, tiles);

    const Preview preview = build_preview(path);
    QCOMPARE(preview.zoom, zoom);
    QCOMPARE(preview.image.size(), size);
    QCOMPARE(preview.scaled, scaled);
    QCOMPARE(preview.tile_px, 256);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QRgb p = preview.image.pixel(points[i]);
        QVERIFY2(near(p, colours[i]), qPrintable(QStringLiteral("point %1: %2").arg(i).arg(rgb_text(p))));
    }
}

void TestAppPreview::unreadable_packages_data() {
    QTest::addColumn<QByteArray>("sql");  // empty: a text file
    QTest::addColumn<QString>("message");
    QTest::newRow("text file") << QByteArray() << "유효한 MBTiles(SQLite) 파일이 아닙니다.";
    QTest::newRow("no tiles table") << QByteArray("CREATE TABLE t (a);") << "tiles 테이블이 없습니다.";
    QTest::newRow("no tiles")
        << QByteArray("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);")
        << "tiles 데이터가 없습니다.";
}

void TestAppPreview::unreadable_packages() {
    QFETCH(QByteArray, sql);
    QFETCH(QString, message);
    const QString path = tmp_.filePath(QStringLiteral("bad%1.mbtiles").arg(++serial_));
    if (sql.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plain text, long enough to hold a header of sixteen bytes\n");
    } else {
        sqlite3* raw = nullptr;
        QVERIFY(sqlite3_open(path.toUtf8().constData(), &raw) == SQLITE_OK);
        sqlite3_close(raw);
        sql::Connection db(path);
        db.exec(sql.constData());
    }
    try {
        build_preview(path);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.message(), message);
    }
}

// The completion box for a package in Korea and for one that landed elsewhere: the text with
// path, tiles per zoom, duration, centre and warning; the preview beside it; "폴더 열기" opens the
// package's folder.
void TestAppPreview::result_box_data() {
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("expected_tail");  // the text after the five completion lines
    QTest::newRow("in Korea") << ""
                              << "\n\n출력 파일: @OUT@\n타일 수: 3 (z3: 3)\n소요 시간: 01:05\n"
                                 "중심 위치: 126.9800°E, 37.5600°N";
    QTest::newRow("landed elsewhere")
        << "[WARN] 결과 위치가 벗어났습니다."
        << "\n\n출력 파일: @OUT@\n타일 수: 3 (z3: 3)\n소요 시간: 01:05\n"
           "중심 위치: 126.9800°E, 37.5600°N\n\n⚠ 결과 위치가 벗어났습니다.";
}

void TestAppPreview::result_box() {
    QFETCH(QString, warning);
    QFETCH(QString, expected_tail);
    const QString dir = tmp_.filePath(QStringLiteral("결과 %1").arg(++serial_));
    QVERIFY(QDir().mkpath(dir));
    const QString out = dir + QStringLiteral("/site.mbtiles");
    write_package(out, {{3, 4, 6, RED}, {3, 5, 6, GREEN}, {3, 4, 5, BLUE}});

    ConversionRequest request;
    request.out_xyz = out;
    ConversionOutcome outcome;
    outcome.ok = true;
    outcome.tiles = 3;
    outcome.duration_ms = 65400;
    outcome.have_report = true;
    outcome.report.per_zoom = {{3, 3}};
    outcome.report.centre = {126.98, 37.56};
    outcome.warning = warning;
    const ConversionResult result = result_with_preview(request, outcome);
    QCOMPARE(result.preview.size(), QSize(512, 512));
    QCOMPARE(result.preview_zoom, 3);
    QCOMPARE(result_text(result), completion_message() + QString(expected_tail).replace(QStringLiteral("@OUT@"), out));

    QList<QUrl> opened;
    ResultDialog box(result, nullptr, [&](const QUrl& url) { opened << url; });
    QCOMPARE(box.windowTitle(), QStringLiteral("완료"));
    auto* text = box.findChild<QLabel*>(QStringLiteral("result_text"));
    QVERIFY(text);
    QCOMPARE(text->text(), result_text(result));
    auto* picture = box.findChild<QLabel*>(QStringLiteral("result_preview"));
    QVERIFY(picture);
    QCOMPARE(picture->pixmap().size(), QSize(512, 512));
    QVERIFY(near(picture->pixmap().toImage().pixel(64, 64), RED));
    auto* folder = box.findChild<QPushButton*>(QStringLiteral("open_folder_btn"));
    QVERIFY(folder);
    QCOMPARE(folder->text(), QStringLiteral("폴더 열기"));
    QTest::mouseClick(folder, Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dir)});
}

// A folder without the file: nothing installed, the buttons keep Qt's built-in texts.
void TestAppPreview::no_translation_found_keeps_english() {
    QCOMPARE(install_qt_korean(*qApp, {tmp_.path(), QString()}), QString());
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
}

void TestAppPreview::korean_standard_buttons() {
    const QString dir = install_qt_korean(*qApp);
    QVERIFY2(!dir.isEmpty(), "qtbase_ko.qm not found in Qt's translations folder");
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("확인"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("취소"));
    QCOMPARE(box.button(QDialogButtonBox::Open)->text(), QStringLiteral("열기"));
}

QTEST_MAIN(TestAppPreview)
#include "tst_app_preview.moc"
