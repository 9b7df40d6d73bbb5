/*
 * Takes the job's .py and .json files from the program's resources and writes them to a folder
 * with the line ends of the given path style. The whole list is read and checked before the first
 * file is written, so a resource that cannot be read leaves the folder untouched. The returned
 * path is that of the entry script.
 */
#include "rastrel/job_script.h"

#include "workspace.h"

#include "rastrel/error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>

namespace rastrel {

namespace {

// Where the build puts qgis_job/*.py and the table of lines, job_lines.json, among the program's
// resources (engine/CMakeLists.txt).
const QString RESOURCE_DIR = QStringLiteral(":/qgis_job");

QByteArray as_written(QByteArray bytes, PathStyle style) {
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // CRLF becomes LF first, so that text already holding CRLF does not come out as CR CR LF for
    // Windows.
    bytes.replace("\r\n", "\n");
    if (style == PathStyle::Windows) bytes.replace("\n", "\r\n");
    return bytes;
}

}  // namespace

std::vector<JobScriptFile> job_script_files(PathStyle style) {
    std::vector<JobScriptFile> files;
    QDirIterator it(RESOURCE_DIR, {QStringLiteral("*.py"), QStringLiteral("*.json")}, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("작업 스크립트를 프로그램에서 읽지 못했습니다: ") + file.fileName());
        files.push_back({QFileInfo(file.fileName()).fileName(), as_written(file.readAll(), style)});
    }
    // QDirIterator promises no order. The entry script goes first and the rest by name, so the
    // check below need only look at the front.
    std::sort(files.begin(), files.end(), [](const JobScriptFile& a, const JobScriptFile& b) {
        const bool a_entry = a.name == JOB_SCRIPT_ENTRY;
        const bool b_entry = b.name == JOB_SCRIPT_ENTRY;
        if (a_entry != b_entry) return a_entry;
        return a.name < b.name;
    });
    if (files.empty() || files.front().name != JOB_SCRIPT_ENTRY)
        throw Error(QStringLiteral("작업 스크립트(qgis_job.py)가 프로그램에 들어 있지 않습니다."));
    return files;
}

QString write_job_script(const QString& dir, PathStyle style) {
    const QDir folder(dir);
    for (const JobScriptFile& entry : job_script_files(style))
        write_workspace_file(folder.filePath(entry.name), entry.bytes);
    return QDir::toNativeSeparators(folder.filePath(JOB_SCRIPT_ENTRY));
}

}  // namespace rastrel
