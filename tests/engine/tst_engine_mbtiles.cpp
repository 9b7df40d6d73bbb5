// MBTiles checks and the metadata repair on real SQLite files.
#include "engine_test_util.h"

#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/metadata.h"
#include "rastrel/sqlite_util.h"
#include "rastrel/text.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace rastrel;
using testutil::exec_sql;
using testutil::mbtiles_sql;
using testutil::query;

namespace {
// The length is passed because the header's sixteenth byte is a zero. Built from the literal
// alone, QByteArray would stop at that zero and hold only 15 bytes, which the "15" case treats as
// too short.
const QByteArray HEADER("SQLite format 3\0", 16);
using Tiles = QList<std::array<int, 3>>;

// Holds an exclusive lock on a database through a second connection until destroyed.
class ExclusiveLock {
public:
    // BEGIN EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first
    // statement that needs it. Nothing is committed, so closing conn_ ends the transaction and
    // leaves the database as it was.
    explicit ExclusiveLock(const QString& path) : conn_(path) { conn_.exec("BEGIN EXCLUSIVE;"); }

private:
    sql::Connection conn_;
};

// Keeps the order of the pairs, so one string comparison checks order, keys and values together:
// the pairs (name, t) and (format, jpg) become "name=t|format=jpg".
QString metadata_text(const Metadata& md) {
    QStringList parts;
    for (const auto& [k, v] : md) parts << k + QLatin1Char('=') + v;
    return parts.join(QLatin1Char('|'));
}

// Gives stored two-column rows the same form as metadata_text, so that a returned Metadata and the
// rows read back can be held against one expected string. The order is that of the query, hence
// the ORDER BY rowid in the callers.
QString rows_text(const QList<QStringList>& rows) {
    QStringList parts;
    for (const QStringList& r : rows) parts << r.join(QLatin1Char('='));
    return parts.join(QLatin1Char('|'));
}

// Needs an existing metadata table with two columns. The values differ from what the repair writes
// (png against jpg, tms against xyz, plus an attribution row), so a leftover or lost row shows up.
const QString OLD_ROWS_SQL = QStringLiteral(
    "INSERT INTO metadata VALUES ('name', 'qgis'), ('format', 'png'), ('scheme', 'tms'), "
    "('attribution', 'x');");
// The rows above as rows_text gives them in rowid order. The two constants must change together.
const QString OLD_ROWS = QStringLiteral("name=qgis|format=png|scheme=tms|attribution=x");
}  // namespace

// Each test builds its own database in a temporary folder, runs one library call on it and then
// reads the file back through a separate connection. The slots named *_data fill the table for the
// slot of the same name without the suffix. The first group covers recognising and counting
// without changing the file; the second covers the metadata repair, with what it writes and the
// old rows that must survive when it fails.
class TstEngineMbtiles : public QObject {
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void damaged_file_throws_and_closes();
    void count_leaves_file_unchanged();
    void table_exists_matches_tables_only();
    void locked_database_data();
    void locked_database();

    void tile_bounds();
    void bounds_data();
    void bounds();
    void repair_writes_nine_rows_in_order();
    void repair_creates_missing_metadata_table();
    void repair_keeps_table_definition();
    void repair_minzoom_override();
    void repair_failures_data();
    void repair_failures();
    void failed_write_keeps_old_rows();
    void file_name_rule_data();
    void file_name_rule();
};

// ---- File checks --------------------------------------------------------------------------------

void TstEngineMbtiles::checks_data() {
    // Picks the branch in checks() that builds the file. The other two columns are the expected
    // answers of is_sqlite_file and count_tiles.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sqlite");
    QTest::addColumn<qint64>("tiles");
    QTest::newRow("missing") << "missing" << false << qint64(0);
    QTest::newRow("folder") << "folder" << false << qint64(0);
    QTest::newRow("empty file") << "empty" << false << qint64(0);
    // One byte short of the full header, so a comparison of only the bytes present would wrongly
    // accept it.
    QTest::newRow("15 header bytes") << "15" << false << qint64(0);
    QTest::newRow("other header") << "text" << false << qint64(0);
    QTest::newRow("no tiles table") << "notable" << true << qint64(0);
    // The view returns one row, yet the expected count is 0: only a real table counts.
    QTest::newRow("view named tiles") << "view" << true << qint64(0);
    // SQLite resolves table names without regard to case, so a plain SELECT from tiles would find
    // three rows here. The expected 0 holds the code to the exact lower-case name.
    QTest::newRow("TILES") << "TILES" << true << qint64(0);
    QTest::newRow("Tiles") << "Tiles" << true << qint64(0);
    QTest::newRow("empty tiles") << "emptytiles" << true << qint64(0);
    QTest::newRow("three tiles") << "three" << true << qint64(3);
    // Two tiles rather than three, because the setup takes only the first two entries of the list.
    QTest::newRow("WAL mode") << "wal" << true << qint64(2);
}

// Neither call may throw for these inputs: a missing file, a folder or a file without the header
// counts as 0 tiles. Errors are left for files that have the header but cannot be read, as in
// damaged_file_throws_and_closes.
void TstEngineMbtiles::checks() {
    QFETCH(QString, kind);
    QFETCH(bool, sqlite);
    QFETCH(qint64, tiles);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    const Tiles three = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("empty")) {
        testutil::write_bytes(path, {});
    } else if (kind == QLatin1String("15")) {
        testutil::write_bytes(path, HEADER.left(15));
    } else if (kind == QLatin1String("text")) {
        testutil::write_bytes(path, QByteArray(4096, 'x'));
    } else if (kind == QLatin1String("notable")) {
        QVERIFY(exec_sql(path, QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT);")));
    } else if (kind == QLatin1String("view")) {
        QVERIFY(exec_sql(path, QStringLiteral("CREATE TABLE map (zoom_level, tile_column, tile_row);"
                                              "INSERT INTO map VALUES (1,1,1);"
                                              "CREATE VIEW tiles AS SELECT * FROM map;")));
    } else if (kind == QLatin1String("TILES") || kind == QLatin1String("Tiles")) {
        QString sql = mbtiles_sql(three);
        // Both the CREATE and the INSERT are renamed, so the three tiles really are stored under
        // the other spelling. If the text from mbtiles_sql stopped matching these patterns, the
        // table would stay "tiles", the count would be 3 and the row would fail.
        sql.replace(QStringLiteral("TABLE tiles"), QStringLiteral("TABLE ") + kind);
        sql.replace(QStringLiteral("INTO tiles"), QStringLiteral("INTO ") + kind);
        QVERIFY(exec_sql(path, sql));
    } else if (kind == QLatin1String("emptytiles")) {
        QVERIFY(exec_sql(path, mbtiles_sql({})));
    } else if (kind == QLatin1String("three")) {
        QVERIFY(exec_sql(path, mbtiles_sql(three)));
    } else if (kind == QLatin1String("wal")) {
        // WAL mode is recorded in the database file itself, so it outlasts this connection, and
        // count_tiles meets a WAL database when it opens the file later.
        QVERIFY(exec_sql(path, QStringLiteral("PRAGMA journal_mode=WAL;") + mbtiles_sql(three.mid(0, 2))));
    }
    // Taken after the setup and before the two calls, so that any difference found below comes
    // from them.
    const QByteArray before = testutil::read_bytes(path);
    QCOMPARE(is_sqlite_file(path), sqlite);
    QCOMPARE(count_tiles(path), tiles);
    // The missing path and the folder end here, since the checks that follow need a regular file.
    if (!QFileInfo(path).isFile()) return;
    testutil::verify_closed(path);
    // The database file is left as it was.
    QCOMPARE(testutil::read_bytes(path), before);
    // No journal is left behind. A read-only connection cannot remove the (empty) WAL and
    // shared-memory files that reading a WAL-mode database needs; they are all it leaves.
    QStringList expected{QStringLiteral("t.mbtiles")};
    // The folder is listed by name, so -shm has to be appended before -wal for the lists to match.
    if (kind == QLatin1String("wal"))
        expected << QStringLiteral("t.mbtiles-shm") << QStringLiteral("t.mbtiles-wal");
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name), expected);
}

// A file can pass the header check and still not be a database. count_tiles must then raise
// SQLite's own error, because an answer of 0 would make a damaged package look like an empty one.
void TstEngineMbtiles::damaged_file_throws_and_closes() {
    QTemporaryDir dir;
    const QString exact = dir.filePath(QStringLiteral("exact16.mbtiles"));
    // Sixteen bytes satisfy is_sqlite_file, but SQLite's full file header takes 100 bytes, so the
    // engine cannot open this as a database.
    testutil::write_bytes(exact, HEADER);
    QVERIFY(is_sqlite_file(exact));  // the header alone makes it look like SQLite

    const QString damaged = dir.filePath(QStringLiteral("damaged.mbtiles"));
    // Here the length is sufficient, but what follows the 16 bytes is filler and not a valid
    // header.
    testutil::write_bytes(damaged, HEADER + QByteArray(8192, '\x5a'));
    QVERIFY(is_sqlite_file(damaged));
    for (const QString& path : {exact, damaged}) {
        QString message;
        try {
            count_tiles(path);
            // QFAIL leaves the test function, so the comparison below is reached only through the
            // catch.
            QFAIL("count_tiles answered instead of raising the engine's error");
        } catch (const Error& e) {
            message = e.message();
        }
        // The expected text comes from the linked SQLite library, so the test does not depend on
        // the wording of a particular release.
        QCOMPARE(message, QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB)));
        testutil::verify_closed(path);
        // Removal also shows that the error path released its handle: on Windows a database that
        // SQLite still holds open cannot be deleted.
        QVERIFY(QFile::remove(path));
    }
}

// Counting must not write, not even the same bytes again. The content comparison would miss such a
// rewrite, so the modification time is compared as well.
void TstEngineMbtiles::count_leaves_file_unchanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    QVERIFY(exec_sql(path, mbtiles_sql({{3, 1, 2}, {3, 2, 2}})));
    const QByteArray before = testutil::read_bytes(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    // Without the pause, a write could fall into the same clock tick as the setup and leave the
    // time stamp equal, hiding the change.
    QTest::qWait(20);
    QCOMPARE(count_tiles(path), qint64(2));
    QCOMPARE(testutil::read_bytes(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

// SQLite lists tables, indexes and views together in its schema table, so a lookup by name alone
// would also find idx and v. Both the type and the exact spelling have to match.
void TstEngineMbtiles::table_exists_matches_tables_only() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.db"));
    QVERIFY(exec_sql(path, QStringLiteral("CREATE TABLE tiles (a); CREATE INDEX idx ON tiles(a);"
                                          "CREATE VIEW v AS SELECT 1;")));
    sql::Connection conn(path);
    QVERIFY(table_exists(conn, QStringLiteral("tiles")));
    QVERIFY(!table_exists(conn, QStringLiteral("TILES")));
    // A trailing space makes a different name, so the argument must not be trimmed.
    QVERIFY(!table_exists(conn, QStringLiteral("tiles ")));
    QVERIFY(!table_exists(conn, QStringLiteral("idx")));
    QVERIFY(!table_exists(conn, QStringLiteral("v")));
    QVERIFY(!table_exists(conn, QStringLiteral("' OR 1=1 --")));  // bound, never spliced in
}

// Reading and repairing take different paths to the lock, and both must report it with the same
// message.
void TstEngineMbtiles::locked_database_data() {
    QTest::addColumn<bool>("repair");
    QTest::newRow("count") << false;
    QTest::newRow("repair") << true;
}

// While another connection holds the exclusive lock, both calls must throw. A count of 0 or a
// half-done repair would hide the conflict.
void TstEngineMbtiles::locked_database() {
    QFETCH(bool, repair);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    // The old rows are stored before the lock is taken, since the lock would block this connection
    // too.
    QVERIFY(exec_sql(path, mbtiles_sql({{0, 0, 0}}) + OLD_ROWS_SQL));
    QString message;
    {
        // The inner block ends the lock before the checks below. Kept any longer, it would make
        // their own queries fail as busy.
        ExclusiveLock lock(path);
        try {
            if (repair)
                fix_mbtiles_metadata_xyz_baselayer(path, 0);
            else
                count_tiles(path);
            QFAIL("a locked database was not reported");
        } catch (const Error& e) {
            message = e.message();
        }
    }
    QCOMPARE(message, QString::fromUtf8(sqlite3_errstr(SQLITE_BUSY)));  // "database is locked"
    testutil::verify_closed(path);
    // Holds for both rows: counting writes nothing, and the repair that was turned away must not
    // have deleted anything.
    QCOMPARE(rows_text(query(path, QStringLiteral("SELECT name, value FROM metadata ORDER BY rowid"))),
             OLD_ROWS);
    // Once the lock is gone, the same calls work.
    QCOMPARE(count_tiles(path), qint64(1));
}

// ---- Metadata repair ----------------------------------------------------------------------------

void TstEngineMbtiles::tile_bounds() {
    // The arguments are column, row, zoom, whereas the tile triples for mbtiles_sql start with the
    // zoom. Tile 0,0,0 is the whole Web Mercator square, whose latitude limit is atan(sinh(pi)),
    // about 85.0511 degrees. Comparing text from float_text checks the digits as well as the
    // value, including the ".0" of whole numbers.
    const LonLatBounds world = tile_xyz_to_lonlat_bounds(0, 0, 0);
    QCOMPARE(float_text(world.west), QStringLiteral("-180.0"));
    QCOMPARE(float_text(world.south), QStringLiteral("-85.0511287798066"));
    QCOMPARE(float_text(world.east), QStringLiteral("180.0"));
    QCOMPARE(float_text(world.north), QStringLiteral("85.0511287798066"));
    // XYZ row 0 is the northern row.
    const LonLatBounds ne = tile_xyz_to_lonlat_bounds(1, 0, 1);
    QCOMPARE(float_text(ne.west), QStringLiteral("0.0"));
    QCOMPARE(float_text(ne.south), QStringLiteral("0.0"));
    QCOMPARE(float_text(ne.east), QStringLiteral("180.0"));
    QCOMPARE(float_text(ne.north), QStringLiteral("85.0511287798066"));
    // At zoom 2 there are four columns of 90 degrees, so column 1 starts at 1 * 90 - 180 = -90.
    // The north edge of row 1 is atan(sinh(pi * (1 - 2 * 1 / 4))), about 66.51 degrees.
    const LonLatBounds z2 = tile_xyz_to_lonlat_bounds(1, 1, 2);
    QCOMPARE(float_text(z2.west), QStringLiteral("-90.0"));
    QCOMPARE(float_text(z2.north), QStringLiteral("66.51326044311186"));
}

// Each tile is written as zoom, column, stored row. The XYZ row is 2^zoom - 1 - stored row, and
// the expected bounds are west, south, east, north.
void TstEngineMbtiles::bounds_data() {
    QTest::addColumn<Tiles>("tiles");
    QTest::addColumn<QString>("bounds");
    QTest::addColumn<QString>("maxzoom");
    // Stored rows are TMS rows (row 0 in the south).
    QTest::newRow("z1 col 1 row 0") << Tiles{{1, 1, 0}}
                                    << QStringLiteral("0.0,-85.0511287798066,180.0,0.0") << QStringLiteral("1");
    QTest::newRow("one tile at z0") << Tiles{{0, 0, 0}}
                                    << QStringLiteral("-180.0,-85.0511287798066,180.0,85.0511287798066")
                                    << QStringLiteral("0");
    // The zoom 1 tile covers longitude 0 to 180 and latitude -85.05 to 0. The zoom 2 tile has XYZ
    // row 4 - 1 - 2 = 1 and covers -90 to 0 and 0 to 66.51. The result takes the outermost edge on
    // each side, so looking at just one zoom level would give the wrong box.
    QTest::newRow("z1 and z2 union") << Tiles{{1, 1, 0}, {2, 1, 2}}
                                     << QStringLiteral("-90.0,-85.0511287798066,180.0,66.51326044311186")
                                     << QStringLiteral("2");
    // Zoom 1 has columns 0 and 1 only. Column 2 would run from 180 to 360, and with longitudes
    // held at 180 both edges meet there, which leaves a box of no width instead of an error.
    QTest::newRow("column beyond grid") << Tiles{{1, 2, 0}}
                                        << QStringLiteral("180.0,-85.0511287798066,180.0,0.0")
                                        << QStringLiteral("1");
    // Together with the first row this catches a missing flip: stored row 1 becomes XYZ row 0, the
    // northern half.
    QTest::newRow("z1 north-east, stored row 1") << Tiles{{1, 1, 1}}
                                                 << QStringLiteral("0.0,0.0,180.0,85.0511287798066")
                                                 << QStringLiteral("1");
    // The level's full rectangle, gaps included: lowest stored row gives the south edge.
    QTest::newRow("z2 rectangle with gap") << Tiles{{2, 0, 0}, {2, 3, 3}}
                                           << QStringLiteral("-180.0,-85.0511287798066,180.0,85.0511287798066")
                                           << QStringLiteral("2");
    // Columns 1 and 2 span -90 to 90. Stored row 2 becomes XYZ row 1, which lies between the
    // equator and 66.51, so both edges come from the same row.
    QTest::newRow("z2 one row") << Tiles{{2, 1, 2}, {2, 2, 2}}
                                << QStringLiteral("-90.0,0.0,90.0,66.51326044311186") << QStringLiteral("2");
}

// The returned Metadata and the stored row are checked separately, since one could be right while
// the other is not. The query must give exactly one row, so a duplicate bounds entry fails too.
void TstEngineMbtiles::bounds() {
    QFETCH(Tiles, tiles);
    QFETCH(QString, bounds);
    QFETCH(QString, maxzoom);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    QVERIFY(exec_sql(path, mbtiles_sql(tiles)));
    const Metadata md = fix_mbtiles_metadata_xyz_baselayer(path, 0);
    QCOMPARE(metadata_value(md, QStringLiteral("bounds")), bounds);
    QCOMPARE(metadata_value(md, QStringLiteral("maxzoom")), maxzoom);
    QCOMPARE(query(path, QStringLiteral("SELECT value FROM metadata WHERE name='bounds'")),
             QList<QStringList>{QStringList{bounds}});
    testutil::verify_closed(path);
}

// Starts from four old rows, one of them an attribution that the repair does not write. Comparing
// the whole text shows that the old set is replaced and not merged.
void TstEngineMbtiles::repair_writes_nine_rows_in_order() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.rev.mbtiles"));
    // The three tiles lie over the same place at successive zooms: the column doubles from 873 to
    // 1746 to 3492.
    QVERIFY(exec_sql(path, mbtiles_sql({{10, 873, 627}, {11, 1746, 1254}, {12, 3492, 2509}}) +
                               OLD_ROWS_SQL));
    const QList<QStringList> tiles_before = query(path, QStringLiteral("SELECT * FROM tiles ORDER BY rowid"));
    const Metadata md = fix_mbtiles_metadata_xyz_baselayer(path, 10);
    // The bounds are filled in from the result because they are long derived numbers. They are
    // therefore not proved by this comparison, and the numeric checks further down cover them.
    const QString expected = QStringLiteral(
        "name=plan.rev|format=jpg|minzoom=10|maxzoom=12|bounds=%1|type=baselayer|version=1.1|"
        "scheme=xyz|description=ORVANTA Rastrel (QGIS official) fixed metadata")
                                 .arg(metadata_value(md, QStringLiteral("bounds")));
    QCOMPARE(metadata_text(md), expected);
    QCOMPARE(rows_text(query(path, QStringLiteral("SELECT name, value FROM metadata ORDER BY rowid"))),
             expected);
    QCOMPARE(metadata_value(md, QStringLiteral("type")), QStringLiteral("baselayer"));
    QCOMPARE(metadata_value(md, QStringLiteral("scheme")), QStringLiteral("xyz"));
    QCOMPARE(metadata_value(md, QStringLiteral("format")), QStringLiteral("jpg"));
    // Around 127.0E 37.5N: XYZ rows in the north, read from the stored TMS rows.
    const QStringList b = metadata_value(md, QStringLiteral("bounds")).split(QLatin1Char(','));
    QCOMPARE(b.size(), 4);
    // Column 873 of 1024 starts at 873 * 360 / 1024 - 180, about 126.91, and ends near 127.27.
    QVERIFY(b[0].toDouble() < 127.0 && b[2].toDouble() > 127.0);
    // Stored row 627 at zoom 10 becomes XYZ row 1023 - 627 = 396, about 37.44 to 37.72 north. Used
    // without the flip, row 627 would lie south of the equator and fail here.
    QVERIFY(b[1].toDouble() < 37.6 && b[3].toDouble() > 37.5 && b[1].toDouble() > 37.0);
    // The tiles are only read.
    QCOMPARE(query(path, QStringLiteral("SELECT * FROM tiles ORDER BY rowid")), tiles_before);
    testutil::verify_closed(path);
}

// A package may come without a metadata table. The repair then has to create it before writing,
// and the nine rows must be in it.
void TstEngineMbtiles::repair_creates_missing_metadata_table() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    QVERIFY(exec_sql(path, QStringLiteral("CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"
                                          "INSERT INTO tiles VALUES (0, 0, 0, x'00');")));
    fix_mbtiles_metadata_xyz_baselayer(path, 0);
    // SQLite keeps the column list as it was written, so this comparison depends on spacing and
    // letter case too.
    QCOMPARE(query(path, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='metadata'")),
             QList<QStringList>{QStringList{QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)")}});
    QCOMPARE(query(path, QStringLiteral("SELECT COUNT(*) FROM metadata")),
             QList<QStringList>{QStringList{QStringLiteral("9")}});
}

// An existing table must be emptied and refilled, not dropped and recreated, so its own definition
// survives. The primary key adds a condition: while the old 'name' row is still there, inserting a
// new one would violate it, so the deletion has to come first.
void TstEngineMbtiles::repair_keeps_table_definition() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    const QString definition = QStringLiteral("CREATE TABLE metadata (name text PRIMARY KEY, value text)");
    QVERIFY(exec_sql(path, QStringLiteral("CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"
                                          "INSERT INTO tiles VALUES (0, 0, 0, x'00');") +
                               definition + QStringLiteral("; INSERT INTO metadata VALUES ('name', 'old');")));
    fix_mbtiles_metadata_xyz_baselayer(path, 0);
    QCOMPARE(query(path, QStringLiteral("SELECT sql FROM sqlite_master WHERE name='metadata'")),
             QList<QStringList>{QStringList{definition}});
    QCOMPARE(query(path, QStringLiteral("SELECT value FROM metadata WHERE name='name'")),
             QList<QStringList>{QStringList{QStringLiteral("t")}});
}

// The minimum zoom is written as the caller gives it, here 8, though the lowest stored level is
// 10. The maximum still comes from the tiles.
void TstEngineMbtiles::repair_minzoom_override() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    QVERIFY(exec_sql(path, mbtiles_sql({{10, 873, 627}, {11, 1746, 1254}, {12, 3492, 2509}})));
    const Metadata md = fix_mbtiles_metadata_xyz_baselayer(path, 8);
    QCOMPARE(metadata_value(md, QStringLiteral("minzoom")), QStringLiteral("8"));
    QCOMPARE(metadata_value(md, QStringLiteral("maxzoom")), QStringLiteral("12"));
}

// One row for each way the repair refuses its input. Every setup made of SQL starts with CREATE
// and stores the old rows, which repair_failures() relies on for its last check.
void TstEngineMbtiles::repair_failures_data() {
    QTest::addColumn<QString>("setup");  // SQL, or "<missing>", "<folder>", "<text>"
    QTest::addColumn<QString>("error");
    const QString invalid = QStringLiteral("유효한 MBTiles(SQLite) 파일이 아닙니다.");
    const QString no_table = QStringLiteral("tiles 테이블이 없습니다.");
    const QString no_data = QStringLiteral("tiles 데이터가 없습니다.");
    // The tiles columns have no declared type, so SQLite stores NULL, text and blobs just as
    // inserted, and the bad values reach the repair unconverted.
    const QString t = QStringLiteral(
        "CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data);"
        "CREATE TABLE metadata (name TEXT, value TEXT);") + OLD_ROWS_SQL;
    // What stands at the path is named, with the path.
    QTest::newRow("missing") << "<missing>" << QStringLiteral("MBTiles 파일이 없습니다: '@PATH@'");
    QTest::newRow("folder") << "<folder>"
                            << QStringLiteral("MBTiles 경로가 일반 파일이 아닙니다(폴더, 장치, 파이프 등): '@PATH@'");
    QTest::newRow("not sqlite") << "<text>" << invalid;
    QTest::newRow("no tiles table") << QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT);") + OLD_ROWS_SQL
                                    << no_table;
    // The view would even answer a query for zoom_level, but a view is refused like a missing
    // table.
    QTest::newRow("tiles is a view") << QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT);"
                                                       "CREATE VIEW tiles AS SELECT 0 AS zoom_level;") + OLD_ROWS_SQL
                                     << no_table;
    QTest::newRow("empty tiles") << t << no_data;
    // With no usable zoom level at all, the tiles count as no data. A NULL beside a valid level,
    // as in the next row, is reported as a bad value instead, so it cannot be skipped silently.
    QTest::newRow("all zoom levels null") << t + QStringLiteral("INSERT INTO tiles VALUES (NULL, 0, 0, x'00');")
                                          << no_data;
    QTest::newRow("one zoom level null")
        << t + QStringLiteral("INSERT INTO tiles VALUES (1, 0, 0, x'00'), (NULL, 0, 0, x'00');")
        << QStringLiteral("tiles의 zoom_level 값이 정수가 아닙니다: NULL");
    QTest::newRow("column null") << t + QStringLiteral("INSERT INTO tiles VALUES (1, NULL, 0, x'00');")
                                 << QStringLiteral("tiles의 tile_column 값이 정수가 아닙니다: NULL");
    // The message shows text in quotes, NULL as a bare word, and a blob only by its type, without
    // its content.
    QTest::newRow("row not a number") << t + QStringLiteral("INSERT INTO tiles VALUES (1, 0, 'abc', x'00');")
                                      << QStringLiteral("tiles의 tile_row 값이 정수가 아닙니다: 'abc'");
    QTest::newRow("zoom level a blob") << t + QStringLiteral("INSERT INTO tiles VALUES (x'01', 0, 0, x'00');")
                                       << QStringLiteral("tiles의 zoom_level 값이 정수가 아닙니다: BLOB");
    // 99 is an integer, so it passes the type check and has to be caught by a separate range check
    // with its own message.
    QTest::newRow("zoom level too high") << t + QStringLiteral("INSERT INTO tiles VALUES (99, 0, 0, x'00');")
                                         << QStringLiteral("tiles의 zoom_level 값이 범위를 벗어났습니다: 99");
}

void TstEngineMbtiles::repair_failures() {
    QFETCH(QString, setup);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    if (setup == QLatin1String("<folder>"))
        QVERIFY(QDir().mkpath(path));
    else if (setup == QLatin1String("<text>"))
        testutil::write_bytes(path, QByteArray(2048, 'x'));
    else if (setup != QLatin1String("<missing>"))
        QVERIFY(exec_sql(path, setup));
    QString message;
    try {
        fix_mbtiles_metadata_xyz_baselayer(path, 0);
        QFAIL("the repair did not fail");
    } catch (const Error& e) {
        message = e.message();
    }
    // replace() changes the string it is called on, so it works on a copy. The message shows the
    // path with the platform's separators, which on Windows differ from those in path.
    QCOMPARE(message, QString(error).replace(QStringLiteral("@PATH@"), QDir::toNativeSeparators(path)));
    // Only the SQL setups leave a database with old rows to compare. The missing path, the folder
    // and the text file have none.
    if (setup.startsWith(QLatin1String("CREATE"))) {
        testutil::verify_closed(path);
        QCOMPARE(rows_text(query(path, QStringLiteral("SELECT name, value FROM metadata ORDER BY rowid"))),
                 OLD_ROWS);
    }
}

// The trigger counts the rows before each insertion. After the deletion the first four insertions
// see 0 to 3 rows and pass; the fifth sees 4 and aborts. ABORT undoes only that one statement and
// leaves the transaction open, so the old rows return only if the deletion and the insertions
// share a transaction that is rolled back.
void TstEngineMbtiles::failed_write_keeps_old_rows() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.mbtiles"));
    // The fifth insertion fails, after the deletion and four insertions.
    QVERIFY(exec_sql(path, mbtiles_sql({{0, 0, 0}}) + OLD_ROWS_SQL +
                               QStringLiteral("CREATE TRIGGER stop BEFORE INSERT ON metadata "
                                              "WHEN (SELECT COUNT(*) FROM metadata) >= 4 "
                                              "BEGIN SELECT RAISE(ABORT, 'disk quota exceeded'); END;")));
    QString message;
    try {
        fix_mbtiles_metadata_xyz_baselayer(path, 0);
        QFAIL("the write did not fail");
    } catch (const Error& e) {
        message = e.message();
    }
    // The trigger's own text must reach the caller unchanged, as a real error from SQLite would.
    QCOMPARE(message, QStringLiteral("disk quota exceeded"));
    testutil::verify_closed(path);
    QCOMPARE(rows_text(query(path, QStringLiteral("SELECT name, value FROM metadata ORDER BY rowid"))),
             OLD_ROWS);
    // write_metadata on its own: the same rollback when its connection closes uncommitted.
    {
        // The inner block closes the connection before the rows are read again. That closing is
        // what rolls back the open transaction.
        sql::Connection conn(path);
        // Five pairs are needed to set off the trigger, as four would be written without an error.
        QVERIFY_THROWS_EXCEPTION(Error, write_metadata(conn, {{QStringLiteral("a"), QStringLiteral("1")},
                                                             {QStringLiteral("b"), QStringLiteral("2")},
                                                             {QStringLiteral("c"), QStringLiteral("3")},
                                                             {QStringLiteral("d"), QStringLiteral("4")},
                                                             {QStringLiteral("e"), QStringLiteral("5")}}));
    }
    QCOMPARE(rows_text(query(path, QStringLiteral("SELECT name, value FROM metadata ORDER BY rowid"))),
             OLD_ROWS);
}

// Only the last suffix is dropped, so "plan.rev" keeps its inner dot. In ".mbtiles" the leading
// dot starts the name itself, and dropping a suffix there would leave nothing. Spaces, Korean
// letters and the colon stay as they are.
void TstEngineMbtiles::file_name_rule_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("two dots") << QStringLiteral("plan.rev.mbtiles") << QStringLiteral("plan.rev");
    QTest::newRow("dot name") << QStringLiteral(".mbtiles") << QStringLiteral(".mbtiles");
    QTest::newRow("korean") << QStringLiteral("현장 도면.mbtiles") << QStringLiteral("현장 도면");
    QTest::newRow("uri-like name") << QStringLiteral("file:x.mbtiles") << QStringLiteral("file:x");
}

void TstEngineMbtiles::file_name_rule() {
    QFETCH(QString, file);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    QVERIFY(exec_sql(path, mbtiles_sql({{0, 0, 0}})));
    // The path style is given explicitly, so the expected names, above all the one with a colon,
    // follow POSIX rules on whatever platform runs the test.
    QCOMPARE(metadata_value(fix_mbtiles_metadata_xyz_baselayer(path, 0, PathStyle::Posix),
                            QStringLiteral("name")),
             name);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include has to follow
// the class because its Q_OBJECT is in a source file.
QTEST_GUILESS_MAIN(TstEngineMbtiles)
#include "tst_engine_mbtiles.moc"
