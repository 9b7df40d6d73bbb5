#pragma once
// The launcher check: a short run of the chosen launcher with a small script that imports QGIS's
// Python bindings and prints QGIS's version. It tells a QGIS Python from any other program before
// a conversion starts, instead of the conversion failing later without naming the cause.

#include "rastrel/settings.h"
#include "rastrel/stop.h"

#include <QString>

namespace rastrel {

struct LauncherCheck {
    bool ok = false;
    QString version;  // "3.22.16" (QGIS's own version text up to its release name)
    QString message;  // when !ok: what was wrong, naming the launcher
};

// The line the check script prints: "RASTREL_QGIS_VERSION: " and Qgis.version().
inline constexpr char LAUNCHER_CHECK_PREFIX[] = "RASTREL_QGIS_VERSION: ";
// The check script's file name in its workspace.
inline constexpr char LAUNCHER_CHECK_SCRIPT[] = "qgis_check.py";

// Runs the check: a workspace under `tmp_root` holding the script, the launcher started hidden
// with "-u" and the script's path, its own TMP folders in the workspace, at most `timeout_ms`.
// A stop request ends it. Never throws.
LauncherCheck check_launcher(const QString& launcher, const QString& tmp_root = DEFAULT_TMP_DIR,
                             const StopToken* stop = nullptr, int timeout_ms = 120000);

// Judges the check's output: the version from the prefixed line, else a message that names the
// launcher with what was seen (exit status, last line).
LauncherCheck judge_launcher_output(const QString& launcher, const QString& output, int exit_code,
                                    bool crashed);

// "QGIS 3.22.16 확인됨".
QString launcher_ok_text(const QString& version);

}  // namespace rastrel
