#pragma once
// Where a drawing lands: its own padded box in degrees, as the job reports it before any tile is
// drawn ("EXTENT_4326_PAD: "), the box's centre, the nearest seat of a Korean si, gun or gu from a
// table built into the program, and whether the drawing lies on the Korean peninsula and its
// waters at all. A wrong coordinate system usually still lands near Korea: the place name and the
// locator picture are what let the user see it.

#include "rastrel/package_report.h"

#include <QString>

#include <optional>
#include <vector>

namespace rastrel {

struct LonLatBox {
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;
    double north = 0.0;
};

// The job's line "EXTENT_4326_PAD: xmin,xmax,ymin,ymax [EPSG:4326]" (QGIS's extent text: west,
// east, south, north). Nothing for any other line, or numbers that are not finite or not ordered.
std::optional<LonLatBox> parse_extent_line(const QString& line);

// The middle of the box.
LonLat box_centre(const LonLatBox& box);

// One row of the built-in table: "서울 중구", "경기 수원시", "세종", ...
struct KoreanPlace {
    const char* name;  // UTF-8
    double lon;
    double lat;
};
// The seats of the si, gun and gu (and of Sejong), with their coordinates.
const std::vector<KoreanPlace>& korean_places();

// Great-circle distance in kilometres.
double distance_km(const LonLat& a, const LonLat& b);

struct NearestPlace {
    QString name;
    double km = 0.0;
};
// The table's nearest row to `point`. NaN coordinates give the first row at NaN km.
NearestPlace nearest_place(const LonLat& point);

// How far from the nearest seat a point still counts as the peninsula and its waters (the open
// sea off Baengnyeong and Dokdo is within it; Yanbian, Dandong and Tsushima's far side are not).
inline constexpr double KOREA_WATERS_KM = 200.0;

struct Landing {
    LonLatBox box;
    LonLat centre;
    NearestPlace place;
    bool inside = false;  // in the lon/lat area and within KOREA_WATERS_KM of a seat
};
Landing landing_of(const LonLatBox& box);
// For a centre only (a package whose drawing box was never reported).
Landing landing_of_centre(const LonLat& centre);

// Up to this far from the nearest seat a place reads "부근" (near).
inline constexpr double NEAR_KM = 20.0;

// "서울 중구 부근 (2 km)"; further than NEAR_KM: "경기 연천군에서 42 km 떨어진 곳"; outside:
// "한반도 밖 (가장 가까운 시·군·구: 강원 고성군, 512 km)".
QString place_text(const Landing& landing);
// The log's result line: "  - place: " followed by place_text.
QString place_line(const Landing& landing);
// The "[WARN] " line for a landing outside the peninsula and its waters: the area's own text when
// the centre is outside the lon/lat area, else one that names the nearest seat and its distance.
QString landing_warning_for(const QString& crs_label, int epsg, const Landing& landing);

}  // namespace rastrel
