#pragma once
// Fixed values that only the window shows.

#include <QString>

namespace rastrel {

extern const QString WIN_SIZE;  // "920x700"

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

// The five lines of the completion message box, joined by LF.
QString completion_message();

}  // namespace rastrel
