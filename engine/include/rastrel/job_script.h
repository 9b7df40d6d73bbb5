#pragma once
// The job script that QGIS's Python runs: qgis_job.py, the file the launcher starts, the
// modules it imports from its own folder and the table of its lines (job_lines.json) that
// job_protocol.py reads. All of qgis_job/*.py and *.json is compiled into the program as Qt
// resources, so that a run always writes out exactly the files it was built with.

#include "rastrel/paths.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace rastrel {

inline const QString JOB_SCRIPT_ENTRY = QStringLiteral("qgis_job.py");

struct JobScriptFile {
    QString name;      // file name, e.g. "qgis_job.py", "tile_loop.py", "job_lines.json"
    QByteArray bytes;  // as written: UTF-8 without a byte-order mark, the platform's line ends
};

// Every file of the job script, qgis_job.py first, the modules after it by name.
std::vector<JobScriptFile> job_script_files(PathStyle style = NATIVE_PATH_STYLE);

// Writes every file of the job script into the folder `dir`, replacing files of the same names;
// returns the path of qgis_job.py there (native separators). Throws rastrel::Error on a failed
// write.
QString write_job_script(const QString& dir, PathStyle style = NATIVE_PATH_STYLE);

}  // namespace rastrel
