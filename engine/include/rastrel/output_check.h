#pragma once
// The output path, checked before QGIS starts: a conversion writes only where a new package can
// really go, and never over the drawing itself, a folder or a device.

#include "rastrel/settings.h"

#include <QString>

#include <optional>

namespace rastrel {

// Why an output path is refused; each has its own message.
enum class OutputProblem {
    SameAsInput,   // the same path or the same file (hard link, symbolic link) as the DXF
    ReadByRun,     // the same file as another file the run reads (the launcher)
    IsFolder,      // a folder stands at the path
    NotRegular,    // a device, a pipe, a socket or another non-regular file stands there
    FolderMissing, // the folder that should hold it does not exist (or is no folder)
    NotWritable,   // the folder takes no new file (permissions, a read-only file system)
    NameTooLong,   // the file name is longer than the folder's file system allows
};

struct OutputRefusal {
    OutputProblem problem;
    QString message;  // Korean, one line, naming the path
};

// Nothing when a package may be written to `out_path` for the drawing `dxf_path`, the run also
// reading the launcher `launcher` (when given); else the first problem found, in the order of
// OutputProblem. A symbolic link at `out_path` is judged by its target: the folder that must
// take the new file is the target's. Reads only; writes nothing.
std::optional<OutputRefusal> check_output_path(const QString& dxf_path, const QString& out_path,
                                               const QString& launcher = {});

// What stands at the output path when it is not an MBTiles package that a run may replace: a
// Korean description of the file ("빈 파일", "JPEG 그림", "DXF 도면", "tiles 테이블이 없는 SQLite
// 데이터베이스", ...). Nothing when no file stands there (a symbolic link is judged by its target)
// or when the file is an SQLite database with a `tiles` table or view (an earlier package, also
// one whose transaction another program holds or whose sidecars are beside it: the delivery
// deals with those). Reads only; writes nothing, not even beside the file.
std::optional<QString> foreign_output_file(const QString& out_path);

// "출력 경로에 MBTiles 패키지가 아닌 파일이 있습니다(<what>): '<path>'".
QString foreign_output_message(const QString& out_path, const QString& what);

// The message for a launcher path that names no existing regular file, in the words of the
// platform ("python-qgis.bat" exists only on Windows).
QString launcher_invalid_message(PathStyle style = NATIVE_PATH_STYLE);

// The longest file name the folder's file system takes, in bytes of the platform's file-name
// encoding (255 where it cannot be told).
int max_file_name_bytes(const QString& folder);

}  // namespace rastrel
