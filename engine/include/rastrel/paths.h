#pragma once
// Path rules that differ by platform, as pure functions of the path style.

#include "rastrel/settings.h"

#include <QString>

namespace rastrel {

// Index of the last folder separator of `path` ('/' on POSIX; '/' or '\\' on Windows), or -1.
qsizetype last_separator(const QString& path, PathStyle style);

// The last component of `path` (on Windows a leading drive such as "C:" belongs to the folder).
QString file_name_of(const QString& path, PathStyle style);

// `name` without its last extension. The extension runs from the last dot to the end, provided
// some character other than a dot stands before that dot ("plan." -> "plan", ".dxf" -> ".dxf",
// "..dxf" -> "..dxf").
QString stem_of(const QString& name);

// The MBTiles path derived from a chosen DXF path: same folder, same stem, ".mbtiles", joined by
// the platform's separator unless the folder already ends with a separator.
// "C:/maps/site.dxf" (Windows) -> "C:/maps\\site.mbtiles"; "D:/site.dxf" -> "D:/site.mbtiles".
QString derive_output_path(const QString& dxf_path, PathStyle style);

// The "name" metadata value: the last component of `path` without its last extension.
QString mbtiles_name(const QString& path, PathStyle style);

}  // namespace rastrel
