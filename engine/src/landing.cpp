#include "rastrel/landing.h"

#include "rastrel/job_lines.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace rastrel {

std::optional<LonLatBox> parse_extent_line(const QString& line) {
    static const QRegularExpression re(
        QStringLiteral("^") + QRegularExpression::escape(job_lines::EXTENT.trimmed()) +
        QStringLiteral(" *([^,]+),([^,]+),([^,]+),([^, ]+)(?: *\\[EPSG:4326\\])? *$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch()) return std::nullopt;
    double v[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = m.captured(1 + i).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v[i])) return std::nullopt;
    }
    // QGIS's extent text: xmin, xmax, ymin, ymax.
    LonLatBox box{v[0], v[2], v[1], v[3]};
    if (box.west > box.east || box.south > box.north) return std::nullopt;
    if (box.south < -90.0 || box.north > 90.0 || box.west < -180.0 || box.east > 180.0) return std::nullopt;
    return box;
}

LonLat box_centre(const LonLatBox& box) {
    return {(box.west + box.east) / 2.0, (box.south + box.north) / 2.0};
}

double distance_km(const LonLat& a, const LonLat& b) {
    constexpr double EARTH_RADIUS_KM = 6371.0088;
    constexpr double RAD = 3.14159265358979323846 / 180.0;
    const double dlat = (b.lat - a.lat) * RAD;
    const double dlon = (b.lon - a.lon) * RAD;
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(a.lat * RAD) * std::cos(b.lat * RAD) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2.0 * EARTH_RADIUS_KM * std::asin(std::min(1.0, std::sqrt(h)));
}

NearestPlace nearest_place(const LonLat& point) {
    const std::vector<KoreanPlace>& places = korean_places();
    const KoreanPlace* best = &places.front();
    double best_km = std::numeric_limits<double>::quiet_NaN();
    for (const KoreanPlace& p : places) {
        const double km = distance_km(point, {p.lon, p.lat});
        if (std::isnan(best_km) || km < best_km) {
            best = &p;
            best_km = km;
        }
    }
    return {QString::fromUtf8(best->name), best_km};
}

Landing landing_of_centre(const LonLat& centre) {
    Landing landing;
    landing.box = {centre.lon, centre.lat, centre.lon, centre.lat};
    landing.centre = centre;
    landing.place = nearest_place(centre);
    // NaN compares false: outside.
    landing.inside = inside_korea_area(centre) && landing.place.km <= KOREA_WATERS_KM;
    return landing;
}

Landing landing_of(const LonLatBox& box) {
    Landing landing = landing_of_centre(box_centre(box));
    landing.box = box;
    return landing;
}

namespace {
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

QString landing_warning_for(const QString& crs_label, int epsg, const Landing& landing) {
    if (!inside_korea_area(landing.centre)) return landing_warning(crs_label, epsg, landing.centre);
    return QStringLiteral("[WARN] 결과 위치가 한반도와 그 주변 바다를 벗어났습니다(가장 가까운 시·군·구: %1, %2). "
                          "선택한 좌표계: %3, 결과 중심: %4. DXF 좌표계 선택이 맞는지 확인하세요.")
        .arg(landing.place.name, km_text(landing.place.km), crs_short_name(crs_label, epsg),
             lonlat_text(landing.centre));
}

}  // namespace rastrel
