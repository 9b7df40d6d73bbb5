#pragma once
// The one saved setting: the launcher path, in a small JSON file.

#include "rastrel/settings.h"

#include <QString>

#include <optional>

namespace rastrel {

// The launcher field's initial value from the settings file: "qgis_python" when it is a string,
// empty when it is null, its JSON text for any other value, DEFAULT_QGIS_PY when the member is
// absent or the file is missing or unusable (not a regular file, unreadable, not UTF-8, not
// JSON, or anything but an object). A UTF-8 byte-order mark before the JSON is read past.
QString load_saved_launcher(const QString& path = CONFIG_PATH);

// Replaces the settings file with an object holding the launcher alone ("{", members indented by
// two blanks, "}", no final line end, non-ASCII as is, the platform's line ends). Written to a
// temporary file beside it and renamed over it, so a failed save never leaves a truncated file.
// Fails silently.
void save_launcher(const QString& launcher, const QString& path = CONFIG_PATH,
                   PathStyle style = NATIVE_PATH_STYLE);

// What the window keeps between starts: the launcher, the last coordinate system and zoom range,
// and the folders its two file dialogs were last used in.
struct SavedSettings {
    QString qgis_python;      // as load_saved_launcher() reads it; null: save_settings() keeps the file's
    std::optional<int> epsg;  // only a code of CRS_CHOICES
    std::optional<int> minz;  // both or neither; 0..MAX_ALLOWED_ZOOM, minz <= maxz
    std::optional<int> maxz;
    QString dxf_dir;
    QString qgis_dir;
    // Set by load_settings(): empty when the file was read or is missing, else why it could not
    // be read (the members above then hold their defaults).
    QString problem;
};

// Reads the members above; a member of the wrong type or out of range is left out, and members
// this version does not know are ignored.
SavedSettings load_settings(const QString& path = CONFIG_PATH);

// Writes the members above into the settings file, keeping any other member the file holds
// (written as save_launcher() writes). The file's missing folder (a missing Documents folder) is
// made. A settings file that cannot be read is never written over, so no member of it is lost:
// a regular file is renamed beside itself to "<name>.unreadable-<yyyyMMdd-HHmmss>" (its path in
// `kept_aside`) and a fresh file is written; anything else at the path (a folder) is left alone
// and nothing is saved. Returns empty on success, else why it could not be saved.
QString save_settings(const SavedSettings& settings, const QString& path = CONFIG_PATH,
                      PathStyle style = NATIVE_PATH_STYLE, QString* kept_aside = nullptr);

}  // namespace rastrel
