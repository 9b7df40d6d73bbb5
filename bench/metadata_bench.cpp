// Benchmark (not a test): times the metadata repair on an MBTiles file with 1,000,000 tiles
// against the sqlite3 command-line tool running the same statements on a copy of the file, and
// prints the ratio.
//
//   metadata_bench [--tiles N] [--runs R] [--sqlite3 PATH] [--keep DIR]
#include "rastrel/metadata.h"
#include "rastrel/sqlite_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace rastrel;

namespace {

// The schema that QGIS writes, filled level by level with square blocks of small tiles around
// 127 E, 37.5 N until `count` tiles are stored.
void make_mbtiles(const QString& path, std::int64_t count) {
    // With --keep, a file from an earlier run may still be here, and the CREATE TABLE statements
    // below would fail on it.
    QFile::remove(path);
    sql::Connection conn(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The file can be generated again at will, so the fill gives up rollback and disk syncs for
    // speed.
    conn.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    conn.exec("CREATE TABLE tiles (zoom_level INTEGER NOT NULL,tile_column INTEGER NOT NULL,"
              "tile_row INTEGER NOT NULL,tile_data BLOB NOT NULL,"
              "UNIQUE (zoom_level, tile_column, tile_row) );"
              "CREATE TABLE metadata (name TEXT, value TEXT);"
              "INSERT INTO metadata VALUES ('name', 'qgis'), ('format', 'jpg'), ('scheme', 'tms');");
    // One transaction around all inserts; otherwise SQLite would commit after each row.
    conn.exec("BEGIN;");
    sql::Statement insert(conn, "INSERT INTO tiles VALUES (?, ?, ?, zeroblob(32));");
    std::int64_t stored = 0;
    // Level z adds 4^(z-8) tiles: 1, 4, 16 and so on. Levels 8 to 17 hold 349,525 together, so the
    // default 1,000,000 ends partway through level 18. All twelve levels hold 5,592,405, the most
    // this loop can store.
    for (int z = 8; z <= 19 && stored < count; ++z) {
        const std::int64_t n = std::int64_t{1} << z;
        // 307 is 127 + 180, the degrees east of the left edge; at zoom 8, 256 * 307 / 360 gives
        // column 218.
        const std::int64_t x0 = (n * 307) / 360;          // 127 E
        // TMS rows count from the south, hence the flip: at zoom 8 the row from the north is 99,
        // stored as 255 - 99 = 156.
        const std::int64_t y0 = n - 1 - (n * 387) / 1000;  // about 37.5 N, as a TMS row
        const std::int64_t side = std::int64_t{1} << std::max(0, z - 8);
        for (std::int64_t dx = 0; dx < side && stored < count; ++dx) {
            for (std::int64_t dy = 0; dy < side && stored < count; ++dy) {
                // A statement that has been stepped must be reset before SQLite accepts new
                // bindings.
                insert.reset();
                insert.bind(1, std::int64_t{z});
                insert.bind(2, x0 + dx);
                insert.bind(3, y0 - dy);
                insert.step();
                ++stored;
            }
        }
    }
    conn.exec("COMMIT;");
    conn.exec("PRAGMA journal_mode=DELETE;");
}

// The statements the repair runs, as one sqlite3 script.
QByteArray cli_script(const Metadata& md) {
    QByteArray s =
        "SELECT 1 FROM sqlite_master WHERE type='table' AND name='tiles' LIMIT 1;\n"
        "SELECT COUNT(1) FROM tiles;\n"
        "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles;\n"
        "SELECT zoom_level, MIN(tile_column), MAX(tile_column), MIN(tile_row), MAX(tile_row) "
        "FROM tiles GROUP BY zoom_level ORDER BY zoom_level;\n"
        "CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT);\n"
        "BEGIN;\nDELETE FROM metadata;\n";
    // The rows come from the engine's own result, so both sides write the same metadata.
    for (const auto& [name, value] : md)
        s += "INSERT INTO metadata (name, value) VALUES ('" + name.toUtf8() + "', '" +
             value.toUtf8() + "');\n";
    s += "COMMIT;\n";
    return s;
}

// Takes a copy, so the caller's run order survives the sort. The vector must not be empty, which
// main ensures by keeping runs at 1 or more. {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::int64_t tiles = 1000000;
    int runs = 5;
    QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    QString keep;
    const QStringList args = app.arguments();
    // Options are read as name and value pairs; a last argument without a partner is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--tiles")) tiles = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--runs")) runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--sqlite3")) sqlite3 = args[i + 1];
        else if (args[i] == QLatin1String("--keep")) keep = args[i + 1];
    }
    if (sqlite3.isEmpty()) {
        std::fprintf(stderr, "sqlite3 command-line tool not found (use --sqlite3 PATH)\n");
        return 2;
    }

    QTemporaryDir tmp;
    // The temporary folder is deleted when tmp goes out of scope, while a --keep folder and its
    // files stay.
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    const QString source = QDir(dir).filePath(QStringLiteral("bench_source.mbtiles"));
    const QString ours = QDir(dir).filePath(QStringLiteral("bench_engine.mbtiles"));
    const QString theirs = QDir(dir).filePath(QStringLiteral("bench_sqlite3.mbtiles"));

    QElapsedTimer timer;
    timer.start();
    make_mbtiles(source, tiles);
    std::printf("generated %lld tiles in %.0f ms (%.1f MB)\n", static_cast<long long>(tiles),
                double(timer.elapsed()), double(QFileInfo(source).size()) / 1e6);
    // QFile::copy doesn't overwrite, so copies left by an earlier --keep run have to go first.
    QFile::remove(ours);
    QFile::remove(theirs);
    if (!QFile::copy(source, ours) || !QFile::copy(source, theirs)) {
        std::fprintf(stderr, "cannot copy the generated file\n");
        return 2;
    }

    const auto run_engine = [&]() -> std::pair<double, Metadata> {
        QElapsedTimer t;
        t.start();
        Metadata md = fix_mbtiles_metadata_xyz_baselayer(ours, 10);
        // The elapsed time is read before md is copied into the pair, so that copy isn't measured.
        return {double(t.nsecsElapsed()) / 1e6, md};
    };
    const auto run_cli = [&](const QByteArray& script) -> double {
        QProcess p;
        p.setProgram(sqlite3);
        p.setArguments({theirs});
        QElapsedTimer t;
        // The clock starts before the process does, so launching sqlite3 counts towards its time.
        t.start();
        p.start();
        p.write(script);
        // Closing the channel gives sqlite3 its end of input; without it the shell would wait for
        // more and the unlimited wait below wouldn't return.
        p.closeWriteChannel();
        p.waitForFinished(-1);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed: %s\n", p.readAllStandardError().constData());
            std::exit(2);
        }
        return ms;
    };

    // Warm-up (file cache), then alternate the two.
    const Metadata md = run_engine().second;
    const QByteArray script = cli_script(md);
    // Untimed in the results, and it leaves both copies with metadata already rewritten once, so
    // the measured runs start from like states.
    run_cli(script);
    std::vector<double> engine_ms, cli_ms;
    // Taking turns spreads a slow spell of the machine over both sides instead of charging it to
    // one.
    for (int i = 0; i < runs; ++i) {
        engine_ms.push_back(run_engine().first);
        cli_ms.push_back(run_cli(script));
    }
    const double e = median(engine_ms);
    const double c = median(cli_ms);
    std::printf("bounds: %s\n", qPrintable(metadata_value(md, QStringLiteral("bounds"))));
    std::printf("fix_mbtiles_metadata_xyz_baselayer: median %.1f ms over %d runs\n", e, runs);
    std::printf("sqlite3 CLI, same statements:       median %.1f ms over %d runs\n", c, runs);
    // Below 1 the engine is faster: 40 ms against 50 ms prints 0.80.
    std::printf("ratio engine/sqlite3: %.2f\n", e / c);
    return 0;
}
