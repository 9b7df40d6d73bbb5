// The render driver and the metadata repair end to end under the real QGIS: the embedded job
// script renders a drawing generated at test time, and gdalinfo reads the result.
#include "engine_test_util.h"
#include "../support/qgis_launcher.h"
#include "test_programs.h"

#include "rastrel/conversion.h"
#include "rastrel/mbtiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <thread>

using namespace rastrel;

namespace {
// The drawing: a 300 m square around x=200000, y=550000 in EPSG:5186, which is 127.0 E and
// about 37.5496 N. Its corners lie within these degrees.
constexpr double DRAWING_WEST = 126.9983;
constexpr double DRAWING_EAST = 127.0017;
constexpr double DRAWING_SOUTH = 37.5482;
constexpr double DRAWING_NORTH = 37.5510;

// Each side starts at the opposite infinity, so the first point passed through min and max
// replaces all four. A Box that no point has touched has west above east and fails around_drawing.
struct Box {
    double west = std::numeric_limits<double>::infinity();
    double south = std::numeric_limits<double>::infinity();
    double east = -std::numeric_limits<double>::infinity();
    double north = -std::numeric_limits<double>::infinity();
};

// The WGS 84 extent that `gdalinfo -json` reports for a raster.
std::optional<Box> gdal_extent(const QStringList& args, QString* output) {
    QProcess gdal;
    gdal.start(QStringLiteral(RASTREL_GDALINFO), args);
    // waitForFinished is also false when the program cannot start or runs past 120 s, so the exit
    // code is read only after a real finish. Both streams then go to output, the text the caller's
    // check prints.
    if (!gdal.waitForFinished(120000) || gdal.exitCode() != 0) {
        *output = QString::fromUtf8(gdal.readAllStandardOutput() + gdal.readAllStandardError());
        return std::nullopt;
    }
    // Standard output alone is parsed; warnings on standard error would break the JSON.
    const QByteArray json = gdal.readAllStandardOutput();
    *output = QString::fromUtf8(json);
    const QJsonObject info = QJsonDocument::fromJson(json).object();
    // The extent is a GeoJSON polygon: element 0 of its coordinates is the outer ring, with points
    // as [lon, lat]. Output that is not JSON, or lacks the member, gives an empty array through
    // the whole chain and ends as nullopt on the next line.
    const QJsonArray ring = info[QStringLiteral("wgs84Extent")][QStringLiteral("coordinates")][0].toArray();
    if (ring.isEmpty()) return std::nullopt;
    Box box;
    for (const QJsonValue& point : ring) {
        const double lon = point[0].toDouble();
        const double lat = point[1].toDouble();
        box.west = std::min(box.west, lon);
        box.east = std::max(box.east, lon);
        box.south = std::min(box.south, lat);
        box.north = std::max(box.north, lat);
    }
    return box;
}

// The box must contain the drawing without being much larger. A zoom-10 tile is 360 / 1024 =
// 0.3516 degrees wide, so two make 0.703, just under 0.71; in latitude a tile here is smaller
// still. A box of the whole world contains the drawing but fails the size limit.
bool around_drawing(const Box& b) {
    return b.west <= DRAWING_WEST && b.east >= DRAWING_EAST && b.south <= DRAWING_SOUTH &&
           b.north >= DRAWING_NORTH &&
           // no more than two zoom-10 tiles each way
           b.east - b.west < 0.71 && b.north - b.south < 0.71;
}

QString box_text(const Box& b) {
    return QStringLiteral("%1,%2,%3,%4").arg(b.west, 0, 'g', 12).arg(b.south, 0, 'g', 12)
        .arg(b.east, 0, 'g', 12).arg(b.north, 0, 'g', 12);
}
}  // namespace

// One real conversion serves every test: initTestCase fills the members once and the later slots
// only read them. If it fails, Qt Test runs none of the others.
class TstEngineQgisE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void conversion_succeeds();
    void metadata_rows();
    void tiles_are_jpg_around_drawing();
    void gdalinfo_corners_data();
    void gdalinfo_corners();

private:
    QTemporaryDir dir_;
    ConversionRequest request_;
    ConversionOutcome outcome_;
    QStringList logs_;
    QStringList stages_;
};

void TstEngineQgisE2e::initTestCase() {
    QVERIFY(dir_.isValid());
    request_.qgis_python = rastrel::testing::qgis_python(RASTREL_TEST_QGIS_PYTHON);
    // The space and the Korean letters take the path handling through the real job, and
    // metadata_rows expects this base name as the package's name.
    request_.dxf_path = dir_.filePath(QStringLiteral("시험 도면.dxf"));
    request_.out_xyz = dir_.filePath(QStringLiteral("시험 도면.mbtiles"));
    request_.crs_label = default_crs_label();
    // Must stay the system in which the DRAWING_ limits were worked out; another code would put
    // the same coordinates elsewhere.
    request_.epsg = 5186;
    request_.minz = 10;
    request_.maxz = 13;

    const QString dxf_error = testing::write_dxf(QStringLiteral("small_square"), request_.dxf_path);
    QVERIFY2(dxf_error.isEmpty(), qPrintable(dxf_error));
    QVERIFY(QFileInfo(request_.dxf_path).isFile());

    // As in the window: the conversion runs on a thread of its own without an event loop.
    const QString tmp_root = dir_.filePath(QStringLiteral("tmp"));
    // The worker writes outcome_, logs_ and stages_ without a lock. That holds because this thread
    // touches none of them, and the captured locals stay alive, until the join.
    std::thread worker([&] {
        outcome_ = run_conversion(
            request_, [&](const QString& line) { logs_ << line; },
            [&](const QString& text) { stages_ << text; }, tmp_root);
    });
    worker.join();
    // Printed before any result is checked, so the log is there even when a later test fails.
    qInfo().noquote() << "conversion log:\n" + logs_.join(QLatin1Char('\n'));
    QVERIFY(QDir(tmp_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TstEngineQgisE2e::conversion_succeeds() {
    QVERIFY2(outcome_.ok, qPrintable(logs_.join(QLatin1Char('\n'))));
    QVERIFY(outcome_.tiles > 0);
    // The count read back from the delivered file must agree with the one the conversion reported.
    QCOMPARE(count_tiles(request_.out_xyz), outcome_.tiles);
    QVERIFY(logs_.contains(QStringLiteral("DONE")));
    QVERIFY(logs_.contains(QStringLiteral("[DEBUG] exitcode=0 done=True tiles=%1 ok=True").arg(outcome_.tiles)));
    QCOMPARE(logs_.last(), QStringLiteral("=== 완료 ==="));
    QVERIFY(logs_.contains(QStringLiteral("CRS_EPSG_USED: 5186")));
    QCOMPARE(stages_.first(), QStringLiteral("QGIS JPG MBTiles 생성 중..."));
    QCOMPARE(stages_.last(), QStringLiteral("완료"));
    // The percentages depend on the run, so only the presence of at least one progress stage is
    // required.
    QVERIFY(!stages_.filter(QRegularExpression(QStringLiteral("^QGIS 렌더링 \\d+%$"))).isEmpty());
}

void TstEngineQgisE2e::metadata_rows() {
    QVERIFY(outcome_.ok);
    const QList<QStringList> rows =
        testutil::query(request_.out_xyz, QStringLiteral("SELECT name, value FROM metadata ORDER BY rowid"));
    QStringList names;
    for (const QStringList& r : rows) names << r.value(0);
    // Comparing the whole list of names first fixes the row count and order, which the indexes 0
    // to 8 below rely on; a mismatch returns here.
    QCOMPARE(names, (QStringList{QStringLiteral("name"), QStringLiteral("format"), QStringLiteral("minzoom"),
                                 QStringLiteral("maxzoom"), QStringLiteral("bounds"), QStringLiteral("type"),
                                 QStringLiteral("version"), QStringLiteral("scheme"),
                                 QStringLiteral("description")}));
    QCOMPARE(rows[0][1], QStringLiteral("시험 도면"));
    QCOMPARE(rows[1][1], QStringLiteral("jpg"));
    QCOMPARE(rows[2][1], QStringLiteral("10"));
    QCOMPARE(rows[3][1], QStringLiteral("13"));
    QCOMPARE(rows[5][1], QStringLiteral("baselayer"));
    QCOMPARE(rows[6][1], QStringLiteral("1.1"));
    QCOMPARE(rows[7][1], QStringLiteral("xyz"));
    QCOMPARE(rows[8][1], QStringLiteral("ORVANTA Rastrel (QGIS official) fixed metadata"));

    // The order is west, south, east, north. A part that is not a number becomes 0 and fails
    // around_drawing: west = 0, for example, makes the box about 127 degrees wide.
    const QStringList b = rows[4][1].split(QLatin1Char(','));
    QCOMPARE(b.size(), 4);
    Box box;
    box.west = b[0].toDouble();
    box.south = b[1].toDouble();
    box.east = b[2].toDouble();
    box.north = b[3].toDouble();
    QVERIFY2(around_drawing(box), qPrintable(rows[4][1]));
}

// The lowest zoom-10 column follows from the longitude: (127 + 180) / 360 * 1024 = 873.2, so
// column 873.
void TstEngineQgisE2e::tiles_are_jpg_around_drawing() {
    QVERIFY(outcome_.ok);
    // Every level from 10 to 13 holds tiles, and the tiles are JPEG images.
    QCOMPARE(testutil::query(request_.out_xyz,
                             QStringLiteral("SELECT DISTINCT zoom_level FROM tiles ORDER BY zoom_level")),
             (QList<QStringList>{{QStringLiteral("10")}, {QStringLiteral("11")}, {QStringLiteral("12")},
                                 {QStringLiteral("13")}}));
    // Counts the misfits, so 0 means that every tile passes. SQLite's hex() writes capitals, and
    // an empty or NULL blob gives an empty text, which counts as a misfit.
    QCOMPARE(testutil::query(request_.out_xyz,
                             QStringLiteral("SELECT COUNT(*) FROM tiles WHERE hex(substr(tile_data, 1, 3)) <> 'FFD8FF'")),
             QList<QStringList>{QStringList{QStringLiteral("0")}});
    // The stored rows are TMS rows: at zoom 10, 37.55 N is XYZ row 396, stored as 1023 - 396.
    QCOMPARE(testutil::query(request_.out_xyz,
                             QStringLiteral("SELECT MIN(tile_column), MIN(tile_row) FROM tiles WHERE zoom_level = 10")),
             QList<QStringList>{(QStringList{QStringLiteral("873"), QStringLiteral("627")})});
}

void TstEngineQgisE2e::gdalinfo_corners_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("extent from metadata bounds") << QStringList{};
    // With USE_BOUNDS=NO GDAL ignores the bounds row and works the extent out from the stored
    // tiles, so wrong tile rows cannot hide behind correct metadata.
    QTest::newRow("extent from the tiles alone") << QStringList{QStringLiteral("-oo"), QStringLiteral("USE_BOUNDS=NO")};
}

void TstEngineQgisE2e::gdalinfo_corners() {
    QFETCH(QStringList, options);
    QVERIFY(outcome_.ok);
    // The path is fixed at build time; CMake leaves a value ending in NOTFOUND when its search
    // fails. This stands after the outcome check, so a failed conversion is reported as a failure,
    // not a skip.
    if (QStringLiteral(RASTREL_GDALINFO).isEmpty() || QStringLiteral(RASTREL_GDALINFO).endsWith(QLatin1String("NOTFOUND")))
        QSKIP("gdalinfo is not installed");
    QString output;
    const std::optional<Box> box = gdal_extent(QStringList{QStringLiteral("-json")} + options + QStringList{request_.out_xyz}, &output);
    QVERIFY2(box.has_value(), qPrintable(output));
    QVERIFY2(around_drawing(*box), qPrintable(box_text(*box)));
}

QTEST_GUILESS_MAIN(TstEngineQgisE2e)
#include "tst_engine_qgis_e2e.moc"
