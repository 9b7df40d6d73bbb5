#pragma once
// What a finished package holds, read back after the metadata repair: its tiles per zoom level,
// its bounds and where its centre lies. The coordinate systems that the program offers are made
// for the Korean peninsula and its seas; a package whose centre lies far outside that area was
// almost always converted with the wrong coordinate system, and the report says so.

#include "rastrel/metadata.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace rastrel {

// The area the offered coordinate systems are made for, in degrees (edges belong to it).
inline constexpr double KOREA_AREA_WEST = 124.0;
inline constexpr double KOREA_AREA_EAST = 132.0;
inline constexpr double KOREA_AREA_SOUTH = 33.0;
inline constexpr double KOREA_AREA_NORTH = 43.0;

struct LonLat {
    double lon = 0.0;
    double lat = 0.0;
};

struct ZoomTileCount {
    int zoom = 0;
    std::int64_t tiles = 0;
};

struct PackageReport {
    std::vector<ZoomTileCount> per_zoom;  // ascending zoom levels, only levels that hold tiles
    LonLatBounds bounds{};                // the metadata row "bounds"
    LonLat centre;
    bool inside_area = false;  // the centre lies in the Korean area (edges included)
};

// The middle of a bounds box.
LonLat bounds_centre(const LonLatBounds& bounds);

// True when the point lies in lon 124..132, lat 33..43, edges included. NaN is outside.
bool inside_korea_area(const LonLat& point);

// "west,south,east,north" as the repair writes it. Throws rastrel::Error unless it is four
// finite numbers.
LonLatBounds parse_bounds_text(const QString& text);

// Reads the repaired package without changing it (a read-only connection): the tiles per zoom
// level and the "bounds" row of its metadata table. Throws rastrel::Error (also when the row is
// missing) or the engine's error.
PackageReport read_package_report(const QString& path);

// "126.9784°E, 37.5662°N": four decimals, hemisphere letters instead of signs.
QString lonlat_text(const LonLat& point);

// The short name of a coordinate-system choice: the label's first part ("UTM 52N / EPSG:32652"),
// with the EPSG code added when that part lacks it.
QString crs_short_name(const QString& crs_label, int epsg);

// The log's result line with the centre: "  - center: " followed by lonlat_text.
QString centre_line(const LonLat& centre);

// The one warning line, starting "[WARN] ", for a centre outside the Korean area.
QString landing_warning(const QString& crs_label, int epsg, const LonLat& centre);

// "12:05" for 725 s: minutes (at least two digits, no upper bound) and seconds, the form of the
// window's elapsed-time counter. Negative durations read as 00:00.
QString duration_text(std::int64_t milliseconds);

// "z6: 1, z7: 2, ..." for the tiles per zoom level.
QString per_zoom_text(const std::vector<ZoomTileCount>& per_zoom);

}  // namespace rastrel
