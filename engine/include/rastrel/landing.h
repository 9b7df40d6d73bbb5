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
// The seats of the si, gun and gu (and of Sejong), with their coordinates, then the inhabited
// islands (and Dokdo) farther than SEAT_CHECK_KM from their own seat ("경북 울릉군 독도").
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

// The Military Demarcation Line, coarsely, west to east (with the sea boundary between the
// western islands and the northern coast west of the Han estuary, and out to sea in the east):
// public coordinates to a few kilometres, enough to tell a drawing that a wrong coordinate
// system moved across it.
const std::vector<LonLat>& demarcation_line();
// Whether the point lies north of that line (west or east of its ends: north of its end
// vertex's latitude). NaN is not north.
bool north_of_demarcation_line(const LonLat& point);

// Farther than this from every seat (and island place) of the table, a drawing's place needs
// checking before anything is drawn: a wrong coordinate system moves a drawing tens to hundreds
// of kilometres, mostly away from any town.
inline constexpr double SEAT_CHECK_KM = 25.0;

// Why a landing needs checking before drawing: outside the peninsula and its waters, north of
// the demarcation line, or farther than SEAT_CHECK_KM from every seat. Empty when it does not.
QString landing_concern(const Landing& landing);
inline bool needs_checking(const Landing& landing) { return !landing_concern(landing).isEmpty(); }

// Where the drawing's own centre would land under another of the offered coordinate systems.
struct OtherLanding {
    int epsg = 0;
    Landing landing;
};

// The landing question: the drawing's centre under the chosen system and under the others.
struct LandingCheck {
    int epsg = 0;
    QString crs_label;  // the chosen system's label ("" for an EPSG code without a choice)
    Landing landing;
    std::vector<OtherLanding> others;
};

// The other systems that put the drawing near a town (needs_checking false), nearest first.
std::vector<OtherLanding> systems_near_a_town(const LandingCheck& check);

// The window's question ("좌표계 확인"): the place found and why it needs checking, the chosen
// system, the systems that would put it near a town, then the question itself.
QString landing_question_text(const LandingCheck& check);
QString landing_question_title();         // "좌표계 확인"
QString proceed_button_text();            // "그대로 진행"
// The refusal's one line: the same facts, and what to do.
QString landing_refusal_message(const LandingCheck& check);

// "서울 중구 부근 (2 km)"; further than NEAR_KM: "경기 연천군에서 42 km 떨어진 곳"; outside:
// "한반도 밖 (가장 가까운 시·군·구: 강원 고성군, 512 km)".
QString place_text(const Landing& landing);
// The log's result line: "  - place: " followed by place_text.
QString place_line(const Landing& landing);
// The "[WARN] " line for a landing outside the peninsula and its waters: the area's own text when
// the centre is outside the lon/lat area, else one that names the nearest seat and its distance.
QString landing_warning_for(const QString& crs_label, int epsg, const Landing& landing);

}  // namespace rastrel
