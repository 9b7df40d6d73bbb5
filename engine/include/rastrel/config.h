#pragma once
// The one saved setting: the launcher path, in a small JSON file.

#include "rastrel/settings.h"

#include <QString>

namespace rastrel {

// The launcher field's initial value from the settings file: "qgis_python" when it is a string,
// empty when it is null, its JSON text for any other value, DEFAULT_QGIS_PY when the member is
// absent or the file is missing or unusable (not a regular file, unreadable, not UTF-8, starting
// with a BOM, not JSON, or anything but an object).
QString load_saved_launcher(const QString& path = CONFIG_PATH);

// Replaces the settings file with an object holding the launcher alone ("{", members indented by
// two blanks, "}", no final line end, non-ASCII as is, the platform's line ends). Written to a
// temporary file beside it and renamed over it, so a failed save never leaves a truncated file.
// Fails silently.
void save_launcher(const QString& launcher, const QString& path = CONFIG_PATH,
                   PathStyle style = NATIVE_PATH_STYLE);

}  // namespace rastrel
