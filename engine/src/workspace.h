#pragma once
// The render workspace: a private temporary folder that holds one run's job files.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace rastrel {

// Name of every workspace: this prefix, "p" and the owner's process id, "_", and 8 random
// characters of [a-z0-9_] ("orvanta_qgis_p4711_k3x9a0_q").
inline constexpr char WORKSPACE_PREFIX[] = "orvanta_qgis_";

// The process id that a workspace name carries; 0 for a name without one (an older version's).
std::int64_t workspace_owner(const QString& name);

// Removes the workspaces directly inside `parent` whose owner process is gone (a run that was
// killed). Workspaces of live processes, and names without an owner, stay. Errors are ignored.
void remove_abandoned_workspaces(const QString& parent) noexcept;

// Creates `parent` with its missing parents (an existing folder is used as it is), then a new
// folder "orvanta_qgis_p<pid>_XXXXXXXX" directly inside it under a name that is free at that moment,
// accessible to the current user only (mode 0700; on Windows the current user, SYSTEM and the
// Administrators). Returns its absolute path. Throws rastrel::Error with the platform's message.
QString create_render_workspace(const QString& parent);

// Writes `bytes` as the whole of the file at `path` (a job file, a script). Throws rastrel::Error
// with the platform's message and the path.
void write_workspace_file(const QString& path, const QByteArray& bytes);

// Removes a folder with everything in it. Errors are ignored; whatever cannot be removed stays.
void remove_render_workspace(const QString& path) noexcept;

}  // namespace rastrel
