/*
 * Works out where a drawing lands and words what the user is told about it. An extent line becomes
 * a longitude and latitude box, whose centre is matched to the nearest listed place and judged
 * inside or outside the Korean area. Landing carries that result to the text functions, which take
 * its place and distance as they stand. A separate test compares the centre with a fixed line of
 * points. The question and the refusal both draw on landing_concern and systems_near_a_town, so
 * they give the same reasons.
 */
#include "rastrel/landing.h"

#include "rastrel/job_lines.h"
#include "rastrel/settings.h"

#include <QRegularExpression>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rastrel {

// Returns nothing for a line of another form or with unusable numbers. After the prefix,
// "126.9,127.1,37.4,37.6" gives west 126.9, east 127.1, south 37.4 and north 37.6.
std::optional<LonLatBox> parse_extent_line(const QString& line) {
    static const QRegularExpression re(
        QStringLiteral("^") + QRegularExpression::escape(job_lines::EXTENT.trimmed()) +
        QStringLiteral(" *([^,]+),([^,]+),([^,]+),([^, ]+)(?: *\\[EPSG:4326\\])? *$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    double v[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // The pattern lets any text through between the commas, so the conversion is the real test
        // of a number. It also accepts "nan" and "inf", hence the finite check.
        v[i] = m.captured(1 + i).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v[i])) return std::nullopt;
    }
    // QGIS's extent text: xmin, xmax, ymin, ymax.
    LonLatBox box{v[0], v[2], v[1], v[3]};
    // Equal edges pass: a drawing without width or height still has a centre.
    if (box.west > box.east || box.south > box.north) return std::nullopt;
    if (box.south < -90.0 || box.north > 90.0 || box.west < -180.0 || box.east > 180.0) return std::nullopt;
    return box;
}

LonLat box_centre(const LonLatBox& box) {
    return {(box.west + box.east) / 2.0, (box.south + box.north) / 2.0};
}

// Haversine distance on a sphere. One degree of latitude along a meridian comes to about 111.2 km.
double distance_km(const LonLat& a, const LonLat& b) {
    constexpr double EARTH_RADIUS_KM = 6371.0088;
    constexpr double RAD = 3.14159265358979323846 / 180.0;
    const double dlat = (b.lat - a.lat) * RAD;
    const double dlon = (b.lon - a.lon) * RAD;
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(a.lat * RAD) * std::cos(b.lat * RAD) * std::sin(dlon / 2) * std::sin(dlon / 2);
    // Rounding can lift the root just above 1 for points on opposite sides of the globe, where
    // asin would give NaN.
    return 2.0 * EARTH_RADIUS_KM * std::asin(std::min(1.0, std::sqrt(h)));
}

// Linear search; the list must not be empty, as front() is read before the loop. On equal
// distances the earlier entry stays.
NearestPlace nearest_place(const LonLat& point) {
    const std::vector<KoreanPlace>& places = korean_places();
    const KoreanPlace* best = &places.front();
    double best_km = std::numeric_limits<double>::quiet_NaN();
    for (const KoreanPlace& p : places) {
        const double km = distance_km(point, {p.lon, p.lat});
        // The NaN start value lets the first place in whatever its distance.
        if (std::isnan(best_km) || km < best_km) {
            best = &p;
            best_km = km;
        }
    }
    return {QString::fromUtf8(best->name), best_km};
}

// The box is a single point here; landing_of puts the real one in its place.
Landing landing_of_centre(const LonLat& centre) {
    Landing landing;
    landing.box = {centre.lon, centre.lat, centre.lon, centre.lat};
    landing.centre = centre;
    landing.place = nearest_place(centre);
    // NaN compares false: outside.
    landing.inside = inside_korea_area(centre) && landing.place.km <= KOREA_WATERS_KM;
    return landing;
}

// Only the centre decides place and inside, so a box that reaches across a border is judged by its
// middle.
Landing landing_of(const LonLatBox& box) {
    Landing landing = landing_of_centre(box_centre(box));
    landing.box = box;
    return landing;
}

namespace {
// Distances under 1 km are not rounded, so "0 km" is never shown; 12.5 becomes "13 km".
QString km_text(double km) {
    if (!std::isfinite(km)) return QStringLiteral("? km");
    if (km < 1.0) return QStringLiteral("1 km 미만");
    return QStringLiteral("%1 km").arg(static_cast<long long>(std::llround(km)));
}
}  // namespace

QString place_text(const Landing& landing) {
    // "부근" only where it is: further out the distance comes first, so that a drawing tens of
    // kilometres from any seat (a wrong coordinate system, often) does not read as "near".
    if (landing.inside && landing.place.km <= NEAR_KM)
        return QStringLiteral("%1 부근 (%2)").arg(landing.place.name, km_text(landing.place.km));
    if (landing.inside)
        return QStringLiteral("%1에서 %2 떨어진 곳").arg(landing.place.name, km_text(landing.place.km));
    return QStringLiteral("한반도 밖 (가장 가까운 시·군·구: %1, %2)").arg(landing.place.name, km_text(landing.place.km));
}

QString place_line(const Landing& landing) { return QStringLiteral("  - place: ") + place_text(landing); }

// Does not look at landing.inside: the caller decides whether a warning is due. A centre outside
// the area gets the general warning; one within it, but too far from any listed place, gets the
// text that names the nearest place and its distance.
QString landing_warning_for(const QString& crs_label, int epsg, const Landing& landing) {
    if (!inside_korea_area(landing.centre)) return landing_warning(crs_label, epsg, landing.centre);
    return QStringLiteral("[WARN] 결과 위치가 한반도와 그 주변 바다를 벗어났습니다(가장 가까운 시·군·구: %1, %2). "
                          "선택한 좌표계: %3, 결과 중심: %4. DXF 좌표계 선택이 맞는지 확인하세요.")
        .arg(landing.place.name, km_text(landing.place.km), crs_short_name(crs_label, epsg),
             lonlat_text(landing.centre));
}

// Longitudes must rise from point to point: north_of_demarcation_line stops at the first segment
// whose east end reaches the point and reads the outer ends from front() and back().
const std::vector<LonLat>& demarcation_line() {
    static const std::vector<LonLat> line = {
        // the sea boundary west of the estuary: north of Baengnyeong, east of Daecheong and
        // Socheong, north of Yeonpyeong
        {124.55, 38.05}, {124.85, 37.98}, {124.95, 37.80}, {125.70, 37.73},
        // the Han estuary, north of Gyodong and Ganghwa
        {126.10, 37.75}, {126.25, 37.83}, {126.50, 37.84}, {126.68, 37.80},
        // Panmunjom, north of Yeoncheon and Cheorwon, Gimhwa, north of Hwacheon, Haean
        {126.70, 37.96}, {127.00, 38.13}, {127.20, 38.29}, {127.45, 38.32},
        {127.80, 38.30}, {128.10, 38.33}, {128.28, 38.48},
        // the east coast north of Goseong, and out to sea
        {128.36, 38.61}, {129.50, 38.62},
    };
    return line;
}

// Compares the latitude with that of the line at the same longitude. At 127.10, halfway between
// (127.00, 38.13) and (127.20, 38.29), t is 0.5 and the line lies at 38.21, so 38.25 is north and
// 38.15 is not.
bool north_of_demarcation_line(const LonLat& point) {
    if (!std::isfinite(point.lon) || !std::isfinite(point.lat)) return false;
    const std::vector<LonLat>& line = demarcation_line();
    // Beyond either end the line runs on level at the latitude of its end point.
    if (point.lon <= line.front().lon) return point.lat > line.front().lat;
    if (point.lon >= line.back().lon) return point.lat > line.back().lat;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const LonLat& a = line[i - 1];
        const LonLat& b = line[i];
        if (point.lon > b.lon) continue;
        const double t = (point.lon - a.lon) / (b.lon - a.lon);
        return point.lat > a.lat + t * (b.lat - a.lat);
    }
    return false;
}

// Gives only the first reason that applies, the gravest position first; an empty string means
// there is none.
QString landing_concern(const Landing& landing) {
    if (!landing.inside) return QStringLiteral("한반도와 그 주변 바다를 벗어났습니다");
    if (north_of_demarcation_line(landing.centre)) return QStringLiteral("군사분계선 북쪽입니다");
    // NaN compares false: a NaN distance is outside already.
    if (landing.place.km > SEAT_CHECK_KM)
        return QStringLiteral("가장 가까운 시·군·구에서 %1 km 넘게 떨어져 있습니다")
            .arg(static_cast<int>(SEAT_CHECK_KM));
    return {};
}

// The other systems that would put the drawing somewhere unremarkable, nearest to a listed place
// first. The stable sort keeps the order of check.others for equal distances.
std::vector<OtherLanding> systems_near_a_town(const LandingCheck& check) {
    std::vector<OtherLanding> near;
    for (const OtherLanding& other : check.others)
        if (other.epsg != check.epsg && !needs_checking(other.landing)) near.push_back(other);
    std::stable_sort(near.begin(), near.end(), [](const OtherLanding& a, const OtherLanding& b) {
        return a.landing.place.km < b.landing.place.km;
    });
    return near;
}

namespace {
// An empty label is looked up by EPSG code; for a code without a choice, crs_short_name gets the
// empty label and the number.
QString system_name(int epsg, const QString& label) {
    if (!label.isEmpty()) return crs_short_name(label, epsg);
    const CrsChoice* choice = find_crs_choice(epsg);
    return crs_short_name(choice ? choice->label : QString(), epsg);
}
}  // namespace

QString landing_question_title() { return QStringLiteral("좌표계 확인"); }
// The question quotes this text, so the button it names and the label stay the same.
QString proceed_button_text() { return QStringLiteral("그대로 진행"); }

// Meant for a landing with a concern: the second line is landing_concern's text and would be a
// bare full stop without one.
QString landing_question_text(const LandingCheck& check) {
    QString text = QStringLiteral("도면이 놓이는 곳: %1 (%2)\n%3.\n선택한 좌표계: %4\n\n")
                       .arg(place_text(check.landing), lonlat_text(check.landing.centre),
                            landing_concern(check.landing), system_name(check.epsg, check.crs_label));
    const std::vector<OtherLanding> near = systems_near_a_town(check);
    if (near.empty()) {
        text += QStringLiteral("다른 좌표계로 읽어도 시·군·구 가까이 놓이지 않습니다.\n");
    } else {
        text += QStringLiteral("다른 좌표계로 읽으면 시·군·구 가까이 놓입니다:\n");
        for (const OtherLanding& other : near)
            text += QStringLiteral("  %1: %2\n").arg(system_name(other.epsg, QString()), place_text(other.landing));
    }
    return text + QStringLiteral("\n선택한 좌표계가 맞으면 \"%1\", 아니면 \"취소\"한 뒤 좌표계를 바꾸어 다시 변환하세요.")
                      .arg(proceed_button_text());
}

// The facts of landing_question_text on a single line, ending with the option that accepts the
// place. A change to the reasons or the list of systems belongs in both.
QString landing_refusal_message(const LandingCheck& check) {
    QString text = QStringLiteral("%1: 도면이 놓이는 곳은 %2(%3)이며 %4. 선택한 좌표계: %5. ")
                       .arg(landing_question_title(), place_text(check.landing), lonlat_text(check.landing.centre),
                            landing_concern(check.landing), system_name(check.epsg, check.crs_label));
    const std::vector<OtherLanding> near = systems_near_a_town(check);
    if (near.empty()) {
        text += QStringLiteral("다른 좌표계로 읽어도 시·군·구 가까이 놓이지 않습니다. ");
    } else {
        QStringList named;
        for (const OtherLanding& other : near)
            named << QStringLiteral("%1(%2)").arg(system_name(other.epsg, QString()), place_text(other.landing));
        text += QStringLiteral("시·군·구 가까이 놓이는 좌표계: %1. ").arg(named.join(QStringLiteral(", ")));
    }
    return text + QStringLiteral("좌표계를 바꾸어 다시 변환하거나, 이 위치가 맞으면 그대로 진행하세요(rastrel: --accept-place).");
}

}  // namespace rastrel
