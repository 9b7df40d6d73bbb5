#pragma once
// Fixed settings of the converter and the coordinate-system choices offered to the user.

#include <QString>

#include <vector>

namespace rastrel {

// How paths are spelled. Rules that differ by platform take this as a parameter so that the
// Windows rules are exercised on every platform.
enum class PathStyle { Posix, Windows };
#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::Posix;
#endif

struct CrsChoice {
    QString label;
    int epsg;
};

extern const QString APP_TITLE;        // "ORVANTA Rastrel for ZR-9"
extern const QString CONFIG_PATH;      // <home>/Documents/orvanta_rastrel_config.json
extern const QString DEFAULT_QGIS_PY;  // QGIS's Python launcher on this platform
extern const QString DEFAULT_TMP_DIR;  // parent of every render workspace
inline constexpr int DEFAULT_EPSG = 5186;  // Korea 2000 / Central Belt
inline constexpr int DEFAULT_MINZ = 6;
inline constexpr int DEFAULT_MAXZ = 18;
inline constexpr int MAX_ALLOWED_ZOOM = 19;
extern const QString DEFAULT_BG_COLOR;  // "#FFF4B0"
inline constexpr double DEFAULT_MARGIN_MINUTES = 0.05;
extern const std::vector<CrsChoice> CRS_CHOICES;

// The label of the entry with DEFAULT_EPSG, else the first entry's label.
QString default_crs_label();
// The entry with this EPSG code, or null when none has it.
const CrsChoice* find_crs_choice(int epsg);
// EPSG code of the entry whose label equals `label` exactly; DEFAULT_EPSG when none does.
int epsg_for_label(const QString& label);
// Cuts the fraction toward zero, then clamps into 0..MAX_ALLOWED_ZOOM. NaN gives 0.
int clamp_zoom(double zoom);

// The platform-specific parts of the settings, as pure functions so every platform's values can
// be checked anywhere.
QString default_qgis_py_for(PathStyle style);
QString config_path_for(const QString& home_dir, PathStyle style);

}  // namespace rastrel
