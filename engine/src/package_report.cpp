/*
 * Summarises a finished MBTiles package and words the result for display. read_package_report
 * opens the file read-only, counts tiles per zoom level, takes the bounds from the metadata table
 * and derives the centre and the inside-area flag from them; it throws when any of these cannot be
 * had. The remaining functions are pure formatters that turn those values into text and never open
 * the file.
 */
#include "rastrel/package_report.h"

#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/sqlite_util.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <limits>

namespace rastrel {

LonLat bounds_centre(const LonLatBounds& bounds) {
    return {(bounds.west + bounds.east) / 2.0, (bounds.south + bounds.north) / 2.0};
}

bool inside_korea_area(const LonLat& point) {
    // Written so that NaN compares false and lands outside.
    return point.lon >= KOREA_AREA_WEST && point.lon <= KOREA_AREA_EAST &&
           point.lat >= KOREA_AREA_SOUTH && point.lat <= KOREA_AREA_NORTH;
}

// Expects four comma-separated numbers in the order west, south, east, north; spaces around each
// are allowed. "124.5, 33, 131, 43" parses, while "124.5,33,131" throws.
LonLatBounds parse_bounds_text(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    double v[4] = {};
    bool ok = parts.size() == 4;
    for (int i = 0; ok && i < 4; ++i) {
        v[i] = parts.at(i).trimmed().toDouble(&ok);
        ok = ok && std::isfinite(v[i]);
    }
    if (!ok) throw Error(QStringLiteral("MBTiles의 bounds 값을 읽을 수 없습니다: %1").arg(text));
    return {v[0], v[1], v[2], v[3]};
}

PackageReport read_package_report(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !is_sqlite_file(path))
        throw Error(QStringLiteral("유효한 MBTiles(SQLite) 파일이 아닙니다."));
    sql::Connection conn(path, SQLITE_OPEN_READONLY);
    if (!table_exists(conn, QStringLiteral("tiles"))) throw Error(QStringLiteral("tiles 테이블이 없습니다."));

    PackageReport report;
    {
        // Rows with a NULL zoom level are left out, so a table holding nothing else counts as
        // empty below.
        sql::Statement st(conn,
                          "SELECT zoom_level, COUNT(1) FROM tiles WHERE zoom_level IS NOT NULL "
                          "GROUP BY zoom_level ORDER BY zoom_level;");
        while (st.step()) {
            const std::int64_t z = st.whole(0, "zoom_level");
            // SQLite integers have 64 bits; the range is checked before the cast, which could
            // otherwise change the value.
            if (z < std::numeric_limits<int>::min() || z > std::numeric_limits<int>::max())
                throw Error(QStringLiteral("tiles의 zoom_level 값이 범위를 벗어났습니다: %1").arg(z));
            report.per_zoom.push_back({static_cast<int>(z), st.int64(1)});
        }
    }
    if (report.per_zoom.empty()) throw Error(QStringLiteral("tiles 데이터가 없습니다."));

    // The bounds as the package states them to the receiver (the repair wrote them).
    bool have_row = false;
    if (table_exists(conn, QStringLiteral("metadata"))) {
        sql::Statement st(conn, "SELECT value FROM metadata WHERE name = 'bounds' LIMIT 1;");
        if (st.step() && !st.is_null(0)) {
            report.bounds = parse_bounds_text(st.text(0));
            have_row = true;
        }
    }
    // A missing metadata table, a missing row and a NULL value all end here; text that is present
    // but malformed has already thrown in parse_bounds_text.
    if (!have_row) throw Error(QStringLiteral("MBTiles에 bounds 값이 없습니다."));

    report.centre = bounds_centre(report.bounds);
    report.inside_area = inside_korea_area(report.centre);
    return report;
}

// Longitude comes first and the sign becomes a letter: lon 127.5, lat -0.25 gives "127.5000°E,
// 0.2500°S".
QString lonlat_text(const LonLat& point) {
    const auto part = [](double v, QChar positive, QChar negative) {
        // -0.00001 rounds to 0.0000; it takes the positive letter like any other zero.
        const QString digits = QString::number(std::fabs(v), 'f', 4);
        const bool neg = v < 0 && digits != QStringLiteral("0.0000");
        return digits + QChar(0x00B0) + (neg ? negative : positive);
    };
    return part(point.lon, QLatin1Char('E'), QLatin1Char('W')) + QStringLiteral(", ") +
           part(point.lat, QLatin1Char('N'), QLatin1Char('S'));
}

// Keeps the label up to the first '|' and appends the code unless it is already there. "Korea 2000
// | x" with 5186 gives "Korea 2000 / EPSG:5186"; an empty label gives just the code.
QString crs_short_name(const QString& crs_label, int epsg) {
    QString name = crs_label.section(QLatin1Char('|'), 0, 0).trimmed();
    const QString code = QStringLiteral("EPSG:%1").arg(epsg);
    if (name.isEmpty()) return code;
    if (!name.contains(code)) name += QStringLiteral(" / ") + code;
    return name;
}

QString centre_line(const LonLat& centre) {
    return QStringLiteral("  - center: ") + lonlat_text(centre);
}

// Only builds the text; whether it applies is for the caller to decide, as with inside_area. The
// degree limits are spelled out in the wording, so a change to the KOREA_AREA constants needs a
// matching change here.
QString landing_warning(const QString& crs_label, int epsg, const LonLat& centre) {
    return QStringLiteral("[WARN] 결과 위치가 한반도 주변(경도 124~132°, 위도 33~43°)을 벗어났습니다. "
                          "선택한 좌표계: %1, 결과 중심: %2. DXF 좌표계 선택이 맞는지 확인하세요.")
        .arg(crs_short_name(crs_label, epsg), lonlat_text(centre));
}

// Minutes and seconds, rounded down, with no hours field: 125999 ms gives "02:05" and 3725000 ms
// gives "62:05". Zero and negative durations give "00:00".
QString duration_text(std::int64_t milliseconds) {
    const std::int64_t seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Keeps the order of the list, for example "z14: 3, z15: 12"; an empty list gives an empty string.
QString per_zoom_text(const std::vector<ZoomTileCount>& per_zoom) {
    QStringList parts;
    for (const ZoomTileCount& c : per_zoom) parts << QStringLiteral("z%1: %2").arg(c.zoom).arg(c.tiles);
    return parts.join(QStringLiteral(", "));
}

}  // namespace rastrel
