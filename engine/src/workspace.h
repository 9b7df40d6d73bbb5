#pragma once
// The render workspace: a private temporary folder that holds one run's job files.

#include <QString>

namespace rastrel {

// Name of every workspace: this prefix and 8 random characters of [a-z0-9_].
inline constexpr char WORKSPACE_PREFIX[] = "orvanta_qgis_";

// Creates `parent` with its missing parents (an existing folder is used as it is), then a new
// folder "orvanta_qgis_XXXXXXXX" directly inside it under a name that is free at that moment,
// accessible to the current user only (mode 0700; on Windows the current user, SYSTEM and the
// Administrators). Returns its absolute path. Throws rastrel::Error with the platform's message.
QString create_render_workspace(const QString& parent);

// Removes a folder with everything in it. Errors are ignored; whatever cannot be removed stays.
void remove_render_workspace(const QString& path) noexcept;

}  // namespace rastrel
