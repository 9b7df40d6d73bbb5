#pragma once
// Path rules that differ by platform, as pure functions of the path style.

#include "rastrel/settings.h"

#include <QString>

namespace rastrel {

// The MBTiles path derived from a chosen DXF path: same folder, same stem, ".mbtiles", joined by
// the platform's separator unless the folder already ends with a separator.
// "C:/maps/site.dxf" (Windows) -> "C:/maps\\site.mbtiles"; "D:/site.dxf" -> "D:/site.mbtiles".
QString derive_output_path(const QString& dxf_path, PathStyle style);

// The "name" metadata value: the last component of `path` without its last extension.
QString mbtiles_name(const QString& path, PathStyle style);

}  // namespace rastrel
