#pragma once
// The window's named font, "Segoe UI", with a Hangul-capable stand-in where it is not installed.

#include <QFont>
#include <QString>

namespace rastrel {

// "Segoe UI" when installed, else the first installed of a few families that carry Hangul, else
// the toolkit's default family.
QString ui_font_family();

QFont ui_font(int point_size, bool bold = false);

}  // namespace rastrel
