#include "rastrel/metadata.h"

#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/paths.h"
#include "rastrel/sqlite_util.h"
#include "rastrel/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rastrel {

namespace {
const QString NO_TILES_DATA = QStringLiteral("tiles 데이터가 없습니다.");

// Highest zoom level whose rows can be flipped between TMS and XYZ in 64-bit whole numbers.
constexpr std::int64_t MAX_FLIPPABLE_ZOOM = 62;

constexpr double PI = 3.141592653589793;

double lon_from_xtile(double t, double n) { return t / n * 360.0 - 180.0; }

double lat_from_ytile(double t, double n) {
    return std::atan(std::sinh(PI * (1.0 - 2.0 * t / n))) * (180.0 / PI);
}

// Lowest and highest zoom_level in `tiles`.
std::pair<int, int> get_tiles_zoom_range(sqlite3* conn) {
    sql::Statement st(conn, "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles;");
    if (!st.step() || st.is_null(0)) throw Error(NO_TILES_DATA);
    const std::int64_t lo = st.whole(0, "zoom_level");
    const std::int64_t hi = st.whole(1, "zoom_level");
    const auto as_int = [](std::int64_t v) {
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw Error(QStringLiteral("tiles의 zoom_level 값이 범위를 벗어났습니다: %1").arg(v));
        return static_cast<int>(v);
    };
    return {as_int(lo), as_int(hi)};
}

// Union of the per-level tile ranges in degrees. Stored rows are TMS rows (row 0 in the south)
// and are turned into XYZ rows before the bounds are taken.
LonLatBounds get_tiles_bounds_4326_xyz(sqlite3* conn) {
    sql::Statement st(conn,
                      "SELECT zoom_level, MIN(tile_column), MAX(tile_column), MIN(tile_row), "
                      "MAX(tile_row) FROM tiles GROUP BY zoom_level ORDER BY zoom_level;");
    double west = 180.0, south = 90.0, east = -180.0, north = -90.0;
    bool any = false;
    while (st.step()) {
        any = true;
        const std::int64_t z = st.whole(0, "zoom_level");
        const std::int64_t min_col = st.whole(1, "tile_column");
        const std::int64_t max_col = st.whole(2, "tile_column");
        const std::int64_t min_row = st.whole(3, "tile_row");
        const std::int64_t max_row = st.whole(4, "tile_row");
        if (z < 0 || z > MAX_FLIPPABLE_ZOOM)
            throw Error(QStringLiteral("tiles의 zoom_level 값이 범위를 벗어났습니다: %1").arg(z));
        // Rows are stored TMS-style (row 0 in the south); XYZ row y = 2^z - 1 - row, which turns
        // the level's lowest stored row into its highest XYZ row and the other way round.
        const std::int64_t last = (std::int64_t{1} << z) - 1;
        const auto flip = [last](std::int64_t row) {
            // Rows far outside the grid would overflow; such rows are clamped, which leaves the
            // bounds they give (clamped to the world below) unchanged in practice.
            const std::int64_t lim = std::int64_t{1} << 62;
            return last - std::clamp(row, -lim, lim);
        };
        const std::int64_t y_south = flip(min_row);  // highest XYZ row
        const std::int64_t y_north = flip(max_row);  // lowest XYZ row
        const int zi = static_cast<int>(z);
        const LonLatBounds a = tile_xyz_to_lonlat_bounds(min_col, y_south, zi);  // south-west
        const LonLatBounds b = tile_xyz_to_lonlat_bounds(max_col, y_north, zi);  // north-east
        west = std::min({west, a.west, b.west});
        south = std::min({south, a.south, b.south});
        east = std::max({east, a.east, b.east});
        north = std::max({north, a.north, b.north});
    }
    if (!any) throw Error(NO_TILES_DATA);
    west = std::clamp(west, -180.0, 180.0);
    east = std::clamp(east, -180.0, 180.0);
    south = std::clamp(south, -90.0, 90.0);
    north = std::clamp(north, -90.0, 90.0);
    return {west, south, east, north};
}

}  // namespace

LonLatBounds tile_xyz_to_lonlat_bounds(std::int64_t x, std::int64_t y, int z) {
    const double n = std::ldexp(1.0, z);  // 2^z, exact
    const double xd = static_cast<double>(x);
    const double yd = static_cast<double>(y);
    return {lon_from_xtile(xd, n), lat_from_ytile(yd + 1.0, n), lon_from_xtile(xd + 1.0, n),
            lat_from_ytile(yd, n)};
}

void write_metadata(sqlite3* conn, const Metadata& md) {
    sql::Statement create(conn, "CREATE TABLE IF NOT EXISTS metadata (name TEXT, value TEXT);");
    create.step();
    // The deletion and the insertions are one transaction. On any failure the connection is
    // closed by the caller without a commit, which rolls the transaction back and keeps the old
    // rows.
    sql::Statement begin(conn, "BEGIN;");
    begin.step();
    sql::Statement del(conn, "DELETE FROM metadata;");
    del.step();
    sql::Statement insert(conn, "INSERT INTO metadata (name, value) VALUES (?, ?);");
    for (const auto& [name, value] : md) {
        insert.reset();
        insert.bind(1, name);
        insert.bind(2, value);
        insert.step();
    }
    sql::Statement commit(conn, "COMMIT;");
    commit.step();
}

Metadata fix_mbtiles_metadata_xyz_baselayer(const QString& path, int minzoom_override,
                                            PathStyle style) {
    return fix_staged_metadata(path, path, minzoom_override, style);
}

Metadata fix_staged_metadata(const QString& path, const QString& name_path, int minzoom_override,
                             PathStyle style) {
    const QFileInfo info(path);
    const QString shown = QStringLiteral(": '") + QDir::toNativeSeparators(path) + QLatin1Char('\'');
    if (!info.exists()) throw Error(QStringLiteral("MBTiles 파일이 없습니다") + shown);
    if (!info.isFile()) throw Error(QStringLiteral("MBTiles 경로가 일반 파일이 아닙니다(폴더, 장치, 파이프 등)") + shown);
    {
        // A file that cannot be opened is named with the platform's reason, not as "not an
        // MBTiles file".
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("MBTiles 파일을 읽을 수 없습니다(%1)").arg(file.errorString()) + shown);
    }
    if (!is_sqlite_file(path)) throw Error(QStringLiteral("유효한 MBTiles(SQLite) 파일이 아닙니다."));

    sql::Connection conn(path);  // read-write; closed on every way out
    if (!table_exists(conn, QStringLiteral("tiles")))
        throw Error(QStringLiteral("tiles 테이블이 없습니다."));
    {
        sql::Statement st(conn, "SELECT COUNT(1) FROM tiles;");
        if (!st.step() || st.is_null(0) || st.int64(0) == 0) throw Error(NO_TILES_DATA);
    }
    const int maxzoom = get_tiles_zoom_range(conn).second;
    const LonLatBounds b = get_tiles_bounds_4326_xyz(conn);
    const QString bounds = float_text(b.west) + QLatin1Char(',') + float_text(b.south) +
                           QLatin1Char(',') + float_text(b.east) + QLatin1Char(',') +
                           float_text(b.north);

    const Metadata md = {
        {QStringLiteral("name"), mbtiles_name(name_path, style)},
        {QStringLiteral("format"), QStringLiteral("jpg")},
        {QStringLiteral("minzoom"), QString::number(minzoom_override)},
        {QStringLiteral("maxzoom"), QString::number(maxzoom)},
        {QStringLiteral("bounds"), bounds},
        {QStringLiteral("type"), QStringLiteral("baselayer")},
        {QStringLiteral("version"), QStringLiteral("1.1")},
        {QStringLiteral("scheme"), QStringLiteral("xyz")},
        {QStringLiteral("description"),
         QStringLiteral("ORVANTA Rastrel (QGIS official) fixed metadata")},
    };
    write_metadata(conn, md);
    return md;
}

QString metadata_value(const Metadata& md, const QString& name) {
    for (const auto& [key, value] : md)
        if (key == name) return value;
    return QString();
}

}  // namespace rastrel
