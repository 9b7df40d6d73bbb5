// Reading a finished package back: tiles per zoom level, the bounds row, the centre and whether it
// lies in the area the offered coordinate systems are made for, and the warning when it does not.
#include "engine_test_util.h"

#include "rastrel/error.h"
#include "rastrel/package_report.h"

#include <QTemporaryDir>
#include <QTest>

using namespace rastrel;

namespace {
// The warning uses only the part before the first bar, without the trailing spaces: "중부(Central) /
// EPSG:5186". The rest is there to show that it is cut off.
const QString SEOUL_LABEL = QStringLiteral(
    "중부(Central) / EPSG:5186  | Korea 2000 / Central Belt  | 수도권/충청/전라 내륙 (원점 127°) [기본]");
const QString UTM_LABEL = QStringLiteral("UTM 52N / EPSG:32652  | WGS 84 / UTM zone 52N");
}  // namespace

// Small packages are written with a chosen bounds row and read back through read_package_report.
// The landing tests follow that row from stored text to centre, to the inside flag and to the
// warning; the others check the tile counts, the message for each unreadable package and the
// elapsed-time text. Reading must leave the file closed and its bytes unchanged.
class TstEnginePackageReport : public QObject {
    Q_OBJECT
private slots:
    void landing_data();
    void landing();
    void per_zoom_counts();
    void unreadable_packages_data();
    void unreadable_packages();
    void reading_leaves_file_unchanged();
    void texts_data();
    void texts();

private:
    // Both members last as long as the test object, so files from different tests and data rows
    // share one folder. The running number, also used for the "bad" files, gives each its own name
    // and keeps a setup from meeting tables made earlier.
    QTemporaryDir tmp_;
    int serial_ = 0;
    // A small package with one tile and the given "bounds" row.
    QString package_with_bounds(const QString& bounds) {
        const QString path = tmp_.filePath(QStringLiteral("p%1.mbtiles").arg(++serial_));
        QString error;
        // QVERIFY returns without a value and so cannot be used in a function that returns a path.
        // A failed setup is logged here, and the test that reads the package fails afterwards.
        const bool ok = testutil::exec_sql(
            path,
            testutil::mbtiles_sql({{{6, 54, 39}}}) +
                QStringLiteral("INSERT INTO metadata VALUES ('name', 'p'), ('bounds', '%1');").arg(bounds),
            &error);
        if (!ok) qWarning("%s", qPrintable(error));
        return path;
    }
};

// Rows of bounds as the repair writes them: the centre, inside or outside (edges count as
// inside), and the warning line that names the chosen system and the centre.
void TstEnginePackageReport::landing_data() {
    // The centre is the midpoint of the bounds, and only this point decides between inside and
    // outside; the box itself may cross the edge.
    QTest::addColumn<QString>("bounds");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<QString>("centre");  // lonlat_text of the centre
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("warning");  // empty when inside

    const QString tail = QStringLiteral(". DXF 좌표계 선택이 맞는지 확인하세요.");
    const QString head = QStringLiteral("[WARN] 결과 위치가 한반도 주변(경도 124~132°, 위도 33~43°)을 벗어났습니다. 선택한 좌표계: ");
    // (126.97 + 126.99) / 2 = 126.98 and (37.55 + 37.57) / 2 = 37.56, printed with four decimals.
    QTest::newRow("Seoul, right system")
        << "126.97,37.55,126.99,37.57" << SEOUL_LABEL << 5186 << "126.9800°E, 37.5600°N" << true << "";
    // The Seoul drawing read as UTM 52N: a package in the sea off the Philippines.
    QTest::newRow("Seoul read as UTM 52N")
        << "126.24,4.97,126.26,4.99" << UTM_LABEL << 32652 << "126.2500°E, 4.9800°N" << false
        << head + "UTM 52N / EPSG:32652, 결과 중심: 126.2500°E, 4.9800°N" + tail;
    // The halves are exact in binary, so the midpoint is exactly 124, 33 and no rounding can push
    // it over the edge. The comparison must therefore include equality.
    QTest::newRow("south-west corner, on the edge")
        << "123.5,32.5,124.5,33.5" << SEOUL_LABEL << 5186 << "124.0000°E, 33.0000°N" << true << "";
    QTest::newRow("north-east corner, on the edge")
        << "131.0,42.0,133.0,44.0" << SEOUL_LABEL << 5186 << "132.0000°E, 43.0000°N" << true << "";
    // The box touches 124.0, but its midpoint is 123.95, so it counts as outside.
    QTest::newRow("just west of the edge")
        << "123.9,37.0,124.0,37.1" << SEOUL_LABEL << 5186 << "123.9500°E, 37.0500°N" << false
        << head + "중부(Central) / EPSG:5186, 결과 중심: 123.9500°E, 37.0500°N" + tail;
    QTest::newRow("just north of the edge")
        << "127.0,43.0,127.1,43.2" << SEOUL_LABEL << 5186 << "127.0500°E, 43.1000°N" << false
        << head + "중부(Central) / EPSG:5186, 결과 중심: 127.0500°E, 43.1000°N" + tail;
    // The midpoint is -9, -19. The sign turns into the letter W or S, and the number is printed
    // without a minus.
    QTest::newRow("south and west of Greenwich")
        << "-10.0,-20.0,-8.0,-18.0" << UTM_LABEL << 32652 << "9.0000°W, 19.0000°S" << false
        << head + "UTM 52N / EPSG:32652, 결과 중심: 9.0000°W, 19.0000°S" + tail;
    // This label has no EPSG code of its own, so the warning adds the one passed separately. In
    // the other rows the label already has it, and it must not appear twice.
    QTest::newRow("label without a code")
        << "0.0,0.0,2.0,2.0" << "자체 좌표계" << 5179 << "1.0000°E, 1.0000°N" << false
        << head + "자체 좌표계 / EPSG:5179, 결과 중심: 1.0000°E, 1.0000°N" + tail;
}

void TstEnginePackageReport::landing() {
    QFETCH(QString, bounds);
    QFETCH(QString, label);
    QFETCH(int, epsg);
    QFETCH(QString, centre);
    QFETCH(bool, inside);
    QFETCH(QString, warning);
    const PackageReport report = read_package_report(package_with_bounds(bounds));
    QCOMPARE(lonlat_text(report.centre), centre);
    QCOMPARE(report.inside_area, inside);
    // The flag stored in the report and a fresh call for the same centre must agree.
    QCOMPARE(inside_korea_area(report.centre), inside);
    // The warning is requested only for centres outside. The inside rows leave that column empty
    // because there is nothing to compare.
    if (!inside) QCOMPARE(landing_warning(label, epsg, report.centre), warning);
    QCOMPARE(centre_line(report.centre), QStringLiteral("  - center: ") + centre);
}

// The tiles are listed out of order, with zoom 8 both first and last, so the ascending list must
// come from the reader. Zoom 6 has one tile, zoom 7 two and zoom 8 four.
void TstEnginePackageReport::per_zoom_counts() {
    const QString path = tmp_.filePath(QStringLiteral("zooms.mbtiles"));
    QVERIFY(testutil::exec_sql(path, testutil::mbtiles_sql({{{8, 218, 156}},
                                                             {{6, 54, 39}},
                                                             {{7, 109, 78}},
                                                             {{7, 109, 79}},
                                                             {{8, 218, 157}},
                                                             {{8, 219, 156}},
                                                             {{8, 219, 157}}}) +
                                         QStringLiteral("INSERT INTO metadata VALUES ('bounds', '126,37,127,38');")));
    const PackageReport report = read_package_report(path);
    // The casts give both sides the same type, which QCOMPARE requires.
    QCOMPARE(report.per_zoom.size(), size_t(3));
    QCOMPARE(report.per_zoom[0].zoom, 6);
    QCOMPARE(report.per_zoom[0].tiles, std::int64_t(1));
    QCOMPARE(report.per_zoom[1].zoom, 7);
    QCOMPARE(report.per_zoom[1].tiles, std::int64_t(2));
    QCOMPARE(report.per_zoom[2].zoom, 8);
    QCOMPARE(report.per_zoom[2].tiles, std::int64_t(4));
    QCOMPARE(per_zoom_text(report.per_zoom), QStringLiteral("z6: 1, z7: 2, z8: 4"));
}

// The rows follow the order of the checks. The "no tiles" package has no bounds row either, yet
// the message about the tiles is expected, so the tiles must be checked first.
void TstEnginePackageReport::unreadable_packages_data() {
    QTest::addColumn<QString>("sql");  // empty: a plain text file
    QTest::addColumn<QString>("message");
    QTest::newRow("not SQLite") << "" << "유효한 MBTiles(SQLite) 파일이 아닙니다.";
    QTest::newRow("no tiles table") << "CREATE TABLE other (a);" << "tiles 테이블이 없습니다.";
    QTest::newRow("no tiles") << testutil::mbtiles_sql({}) << "tiles 데이터가 없습니다.";
    QTest::newRow("not repaired: no bounds row")
        << testutil::mbtiles_sql({{{6, 54, 39}}}) << "MBTiles에 bounds 값이 없습니다.";
    QTest::newRow("bounds not four numbers")
        << testutil::mbtiles_sql({{{6, 54, 39}}}) + "INSERT INTO metadata VALUES ('bounds', '1,2,3');"
        << "MBTiles의 bounds 값을 읽을 수 없습니다: 1,2,3";
    QTest::newRow("bounds with text")
        << testutil::mbtiles_sql({{{6, 54, 39}}}) + "INSERT INTO metadata VALUES ('bounds', '1,2,x,4');"
        << "MBTiles의 bounds 값을 읽을 수 없습니다: 1,2,x,4";
    // Number parsers commonly accept "inf", so a successful conversion is not enough and the value
    // must also be finite. The message repeats the stored text unchanged.
    QTest::newRow("bounds not finite")
        << testutil::mbtiles_sql({{{6, 54, 39}}}) + "INSERT INTO metadata VALUES ('bounds', '1,2,inf,4');"
        << "MBTiles의 bounds 값을 읽을 수 없습니다: 1,2,inf,4";
}

void TstEnginePackageReport::unreadable_packages() {
    QFETCH(QString, sql);
    QFETCH(QString, message);
    const QString path = tmp_.filePath(QStringLiteral("bad%1.mbtiles").arg(++serial_));
    // The text is longer than the 16-byte SQLite header, so it is refused for its content and not
    // for its length.
    if (sql.isEmpty())
        testutil::write_bytes(path, "not a database, but long enough to have a header\n");
    else
        QVERIFY(testutil::exec_sql(path, sql));
    try {
        read_package_report(path);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.message(), message);
    }
    // Reached after the exception, so it checks that the error path closed the file as well.
    testutil::verify_closed(path);
}

void TstEnginePackageReport::reading_leaves_file_unchanged() {
    const QString path = package_with_bounds(QStringLiteral("126.97,37.55,126.99,37.57"));
    const QByteArray before = testutil::read_bytes(path);
    read_package_report(path);
    QCOMPARE(testutil::read_bytes(path), before);
    testutil::verify_closed(path);
}

// Minutes are not carried over into hours: 3600000 ms is 3600 s, shown as 60:00, and the minutes
// grow to three digits when needed. Part seconds are cut and not rounded, so 59999 ms stays at
// 00:59. A negative time, as after a clock change, is shown as zero.
void TstEnginePackageReport::texts_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("duration");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("fraction dropped") << qint64(59999) << "00:59";
    QTest::newRow("a minute and a second") << qint64(61000) << "01:01";
    QTest::newRow("an hour") << qint64(3600000) << "60:00";
    QTest::newRow("hundred minutes") << qint64(6000000) << "100:00";
    QTest::newRow("negative") << qint64(-5000) << "00:00";
}

void TstEnginePackageReport::texts() {
    QFETCH(qint64, ms);
    QFETCH(QString, duration);
    QCOMPARE(duration_text(ms), duration);
}

QTEST_GUILESS_MAIN(TstEnginePackageReport)
#include "tst_engine_package_report.moc"
