/*
 * Draws one zoom level of an MBTiles file into a single picture sized to fit max_px.
 * build_preview() checks the file, asks level_ranges() for the usable levels and tile_size() for
 * the pixel size, picks a level, then decodes that level's tiles one by one into their cells. The
 * database is opened read-only, and a file without a usable level ends in an Error, not an empty
 * picture.
 */
#include "preview.h"

#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/sqlite_util.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rastrel {

namespace {

// Zoom levels beyond this cannot be placed on a grid that fits in whole numbers here; the
// program writes 19 at most.
constexpr std::int64_t MAX_PREVIEW_ZOOM = 30;

// Bounds are inclusive, hence the + 1: columns 5 to 7 are three columns.
struct LevelRange {
    int zoom;
    std::int64_t min_col, max_col, min_row, max_row;  // stored (TMS) rows
    std::int64_t columns() const { return max_col - min_col + 1; }
    std::int64_t rows() const { return max_row - min_row + 1; }
};

// The ascending order matters to build_preview(), which takes back() as the highest level and
// front() as the lowest.
std::vector<LevelRange> level_ranges(sqlite3* conn) {
    sql::Statement st(conn,
                      "SELECT zoom_level, MIN(tile_column), MAX(tile_column), MIN(tile_row), "
                      "MAX(tile_row) FROM tiles WHERE zoom_level IS NOT NULL "
                      "GROUP BY zoom_level ORDER BY zoom_level;");
    std::vector<LevelRange> levels;
    while (st.step()) {
        const std::int64_t z = st.whole(0, "zoom_level");
        if (z < 0 || z > MAX_PREVIEW_ZOOM) continue;
        LevelRange r{static_cast<int>(z), st.whole(1, "tile_column"), st.whole(2, "tile_column"),
                     st.whole(3, "tile_row"), st.whole(4, "tile_row")};
        // A level has 2^z tiles a side: zoom 3 gives n = 8, so indexes 0 to 7.
        const std::int64_t n = std::int64_t{1} << z;
        // Only the part of the range that lies on the level's grid is drawn.
        r.min_col = std::max<std::int64_t>(r.min_col, 0);
        r.max_col = std::min<std::int64_t>(r.max_col, n - 1);
        r.min_row = std::max<std::int64_t>(r.min_row, 0);
        r.max_row = std::min<std::int64_t>(r.max_row, n - 1);
        if (r.min_col > r.max_col || r.min_row > r.max_row) continue;
        levels.push_back(r);
    }
    return levels;
}

// The size of the first tile of the level that decodes; 256, the usual size, when none does.
int tile_size(sqlite3* conn, int zoom) {
    // At most eight tiles are tried, which bounds the work on a level whose data does not decode.
    sql::Statement st(conn, "SELECT tile_data FROM tiles WHERE zoom_level = ? LIMIT 8;");
    st.bind(1, std::int64_t{zoom});
    while (st.step()) {
        const QImage tile = QImage::fromData(st.blob(0));
        if (!tile.isNull() && tile.width() > 0) return tile.width();
    }
    return 256;
}

}  // namespace

Preview build_preview(const QString& mbtiles_path, int max_px) {
    if (!QFileInfo(mbtiles_path).isFile() || !is_sqlite_file(mbtiles_path))
        throw Error(QStringLiteral("유효한 MBTiles(SQLite) 파일이 아닙니다."));
    sql::Connection conn(mbtiles_path, SQLITE_OPEN_READONLY);
    if (!table_exists(conn, QStringLiteral("tiles"))) throw Error(QStringLiteral("tiles 테이블이 없습니다."));
    const std::vector<LevelRange> levels = level_ranges(conn);
    if (levels.empty()) throw Error(QStringLiteral("tiles 데이터가 없습니다."));

    Preview preview;
    // Measured once, on the highest level, and used for whichever level is chosen.
    preview.tile_px = tile_size(conn, levels.back().zoom);
    const std::int64_t px = preview.tile_px;

    // The highest level that fits; else the lowest, scaled down.
    const LevelRange* chosen = nullptr;
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (it->columns() * px <= max_px && it->rows() * px <= max_px) {
            chosen = &*it;
            break;
        }
    }
    double scale = 1.0;
    if (!chosen) {
        chosen = &levels.front();
        // The smaller ratio makes both sides fit. With max_px 512 and 4 x 2 tiles of 256 px the
        // ratios are 0.5 and 1; scale 0.5 gives 128 px cells and a 512 x 256 image.
        scale = std::min(static_cast<double>(max_px) / static_cast<double>(chosen->columns() * px),
                         static_cast<double>(max_px) / static_cast<double>(chosen->rows() * px));
        preview.scaled = true;
    }
    preview.zoom = chosen->zoom;
    preview.columns = static_cast<int>(std::min<std::int64_t>(chosen->columns(), 1 << 30));
    preview.rows = static_cast<int>(std::min<std::int64_t>(chosen->rows(), 1 << 30));

    const double cell = static_cast<double>(px) * scale;
    // A long, narrow range can round to 0 on its short side; an image needs at least one pixel.
    const int width = std::max(1, static_cast<int>(std::lround(static_cast<double>(chosen->columns()) * cell)));
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(chosen->rows()) * cell)));
    preview.image = QImage(width, height, QImage::Format_RGB32);
    preview.image.fill(PREVIEW_GAP_COLOR);

    QPainter painter(&preview.image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, preview.scaled);
    // Stored rows count from the south, XYZ rows from the north. At zoom 3 last_row is 7; with
    // stored rows 2 to 5 the top XYZ row is 2, and stored row 4 becomes y = 3, one cell below the
    // top.
    const std::int64_t last_row = (std::int64_t{1} << chosen->zoom) - 1;
    const std::int64_t top_row_xyz = last_row - chosen->max_row;  // the northernmost XYZ row
    // The bounds that sized the image also select the tiles, so no target falls outside it.
    sql::Statement st(conn,
                      "SELECT tile_column, tile_row, tile_data FROM tiles WHERE zoom_level = ? "
                      "AND tile_column BETWEEN ? AND ? AND tile_row BETWEEN ? AND ?;");
    st.bind(1, std::int64_t{chosen->zoom});
    st.bind(2, chosen->min_col);
    st.bind(3, chosen->max_col);
    st.bind(4, chosen->min_row);
    st.bind(5, chosen->max_row);
    while (st.step()) {
        if (st.is_null(0) || st.is_null(1)) continue;
        const std::int64_t col = st.whole(0, "tile_column");
        const std::int64_t y = last_row - st.whole(1, "tile_row");  // XYZ row
        const QImage tile = QImage::fromData(st.blob(2));
        if (tile.isNull()) continue;  // the gap colour stays where a tile does not decode
        const QRectF target(static_cast<double>(col - chosen->min_col) * cell,
                            static_cast<double>(y - top_row_xyz) * cell, cell, cell);
        painter.drawImage(target, tile);
    }
    // Painting ends before the image is handed out; an image must not go away under an active
    // painter.
    painter.end();
    return preview;
}

}  // namespace rastrel
