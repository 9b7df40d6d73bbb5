/*
 * Works out the default paths and the table of coordinate systems, and turns loose input such as a
 * label or a fractional zoom into a usable value. The paths are computed once, during static
 * initialization, so later changes to the environment do not reach them. Lookups by code or by
 * label all scan the same constant table.
 */
#include "rastrel/settings.h"

#include <QDir>

#include <cmath>

namespace rastrel {

QString default_qgis_py_for(PathStyle style) {
    // Debian's QGIS runs under the system Python; on Windows QGIS ships its own launcher.
    return style == PathStyle::Windows
               ? QStringLiteral("C:\\Program Files\\QGIS 3.42.0\\bin\\python-qgis.bat")
               : QStringLiteral("/usr/bin/python3");
}

// Trailing separators are stripped first so that the join adds exactly one: "/home/a//" becomes
// "/home/a", then "/home/a/Documents/...". In Windows style both slashes count as trailing.
QString config_path_for(const QString& home_dir, PathStyle style) {
    const QChar sep = style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString home = home_dir;
    while (home.size() > 1 && (home.endsWith(sep) || home.endsWith(QLatin1Char('/'))))
        home.chop(1);
    // True only for a home that is a lone separator, since the loop stops at one character; adding
    // another separator would give "//Documents".
    if (home.endsWith(sep) || home.endsWith(QLatin1Char('/')))
        return home + QStringLiteral("Documents") + sep + QStringLiteral("orvanta_rastrel_config.json");
    return home + sep + QStringLiteral("Documents") + sep + QStringLiteral("orvanta_rastrel_config.json");
}

namespace {
QString native_home() { return QDir::toNativeSeparators(QDir::homePath()); }
QString native_tmp() {
#ifdef _WIN32
    return QStringLiteral("C:\\Temp");
#else
    // Qt answers an empty path when TMPDIR names a folder that does not exist; the folder is
    // still the one meant, and the driver creates it with its parents.
    QString tmp = QDir::tempPath();
    // An unset TMPDIR stays empty through cleanPath, and the next line then falls back to /tmp.
    if (tmp.isEmpty()) tmp = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    return tmp.isEmpty() ? QStringLiteral("/tmp") : tmp;
#endif
}
}  // namespace

const QString APP_TITLE = QStringLiteral("ORVANTA Rastrel for ZR-9");
const QString CONFIG_PATH = config_path_for(native_home(), NATIVE_PATH_STYLE);
const QString DEFAULT_QGIS_PY = default_qgis_py_for(NATIVE_PATH_STYLE);
const QString DEFAULT_TMP_DIR = native_tmp();
const QString DEFAULT_BG_COLOR = QStringLiteral("#FFF4B0");

// Order matters: the first entry is the fallback label, and the refusal for an unknown code lists
// the codes in this order.
const std::vector<CrsChoice> CRS_CHOICES = {
    {QStringLiteral("UTM 52N / EPSG:32652  | WGS 84 / UTM zone 52N"), 32652},
    {QStringLiteral("통합(UTM-K) / EPSG:5179  | UTM-K (GRS80)  | 네이버지도/국토정보플랫폼 (원점 127.5°)"), 5179},
    {QStringLiteral("서부(West) / EPSG:5185  | Korea 2000 / West Belt  | 서해안 (원점 125°)"), 5185},
    {QStringLiteral("중부(Central) / EPSG:5186  | Korea 2000 / Central Belt  | 수도권/충청/전라 내륙 (원점 127°) [기본]"), 5186},
    {QStringLiteral("동부(East) / EPSG:5187  | Korea 2000 / East Belt  | 경상/강원 일부 (원점 129°)"), 5187},
    {QStringLiteral("동해(East Sea) / EPSG:5188  | Korea 2000 / East Sea Belt  | 울릉/독도 (원점 131°)"), 5188},
    {QStringLiteral("중부(Kakao) / EPSG:5181  | Korea 2000 / Central (Modified)  | 카카오맵 (Y축 500,000)"), 5181},
    {QStringLiteral("서부(West) / EPSG:5173  | Korean 1985 / Modified West  | 보정된 서부원점"), 5173},
    {QStringLiteral("중부(Central) / EPSG:5174  | Korean 1985 / Modified Central  | 가장 흔한 구 좌표계(수도권 지적도 등)"), 5174},
    {QStringLiteral("제주(Jeju) / EPSG:5175  | Korean 1985 / Modified Jeju  | 제주 전용"), 5175},
    {QStringLiteral("동부(East) / EPSG:5176  | Korean 1985 / Modified East  | 보정된 동부원점"), 5176},
};

QString default_crs_label() {
    const CrsChoice* choice = find_crs_choice(DEFAULT_EPSG);
    return choice ? choice->label : CRS_CHOICES.front().label;
}

// The pointer refers into the constant table, so it stays valid while the program runs; null means
// the code is not offered.
const CrsChoice* find_crs_choice(int epsg) {
    for (const CrsChoice& c : CRS_CHOICES)
        if (c.epsg == epsg) return &c;
    return nullptr;
}

// The whole label must match exactly; one differing space already yields DEFAULT_EPSG.
int epsg_for_label(const QString& label) {
    for (const CrsChoice& c : CRS_CHOICES)
        if (c.label == label) return c.epsg;
    return DEFAULT_EPSG;
}

int clamp_zoom(double zoom) {
    // NaN fails every comparison below and would reach the cast, which is undefined for it.
    if (std::isnan(zoom)) return 0;
    const double whole = std::trunc(zoom);
    if (whole < 0) return 0;
    // Limits are tested while the value is still a double, because casting one outside int's range
    // is undefined.
    if (whole > MAX_ALLOWED_ZOOM) return MAX_ALLOWED_ZOOM;
    return static_cast<int>(whole);
}

}  // namespace rastrel
