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
extern const QString WIN_SIZE;         // "920x700"
extern const QString CONFIG_PATH;      // <home>/Documents/orvanta_rastrel_config.json
extern const QString DEFAULT_QGIS_PY;  // QGIS's Python launcher on this platform
extern const QString DEFAULT_TMP_DIR;  // parent of every render workspace
inline constexpr int DEFAULT_MINZ = 6;
inline constexpr int DEFAULT_MAXZ = 18;
inline constexpr int MAX_ALLOWED_ZOOM = 19;
extern const QString DEFAULT_BG_COLOR;  // "#FFF4B0"
inline constexpr double DEFAULT_MARGIN_MINUTES = 0.05;
extern const std::vector<CrsChoice> CRS_CHOICES;
extern const QString QGIS_JOB_SCRIPT;  // text of qgis_job/qgis_job.py, compiled in

// The reference launcher path shown as a hint in the window (the platform's usual place).
extern const QString QGIS_PY_HINT_PATH;
// The maker's link in the window header: the text shown and the page it opens.
extern const QString HOME_LINK_TEXT;
extern const QString HOME_LINK_URL;

// WIN_SIZE split into its width and height in pixels.
struct WindowSize {
    int width;
    int height;
};
WindowSize parse_win_size(const QString& geometry);

// The label of the entry with EPSG 5186, else the first entry's label.
QString default_crs_label();
// EPSG code of the entry whose label equals `label` exactly; 5186 when none does.
int _get_selected_epsg(const QString& label);
// Cuts the fraction toward zero, then clamps into 0..MAX_ALLOWED_ZOOM. NaN gives 0.
int _clamp_zoom(double zoom);

// The platform-specific parts of the settings, as pure functions so every platform's values can
// be checked anywhere.
QString default_qgis_py_for(PathStyle style);
QString config_path_for(const QString& home_dir, PathStyle style);

}  // namespace rastrel
