#include "rastrel/output_check.h"

#include "platform.h"
#include "rastrel/delivery.h"
#include "rastrel/mbtiles.h"
#include "rastrel/sqlite_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rastrel {

namespace {

// What stands at a path, the path itself not followed when it is a symbolic link.
enum class Kind { Missing, Regular, Folder, Other };

Kind kind_of(const QString& path, bool follow) {
#ifdef _WIN32
    const QFileInfo info(path);
    if (!follow && info.isSymLink()) return QFileInfo(info.symLinkTarget()).exists() ? Kind::Regular : Kind::Other;
    if (!info.exists()) return Kind::Missing;
    if (info.isDir()) return Kind::Folder;
    return info.isFile() ? Kind::Regular : Kind::Other;
#else
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    const int rc = follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    if (rc != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    if (S_ISLNK(st.st_mode)) return Kind::Regular;  // judged by its target below
    return Kind::Other;
#endif
}

// Whether a new file can be created in `folder`: the check the platform offers without writing.
bool folder_takes_new_file(const QString& folder) {
#ifdef _WIN32
    // Windows has no side-effect-free test that honours access lists; a probe file is created
    // and removed at once (FILE_FLAG_DELETE_ON_CLOSE: it never outlives its handle).
    const QString probe = QDir::toNativeSeparators(
        QDir(folder).filePath(QStringLiteral(".rastrel-write-probe-%1").arg(GetCurrentProcessId())));
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(probe.utf16()), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(h);
    return true;
#else
    const QByteArray name = QFile::encodeName(folder);
    // access() also answers EROFS for a read-only file system, for root as well.
    return ::access(name.constData(), W_OK | X_OK) == 0;
#endif
}

QString quoted(const QString& path) { return QStringLiteral(" '") + path + QLatin1Char('\''); }

}  // namespace

int max_file_name_bytes(const QString& folder) {
#ifdef _WIN32
    Q_UNUSED(folder);
    return 255;  // NTFS and FAT32 long names: 255 UTF-16 units, checked as such below
#else
    const QByteArray name = QFile::encodeName(folder);
    errno = 0;
    const long n = ::pathconf(name.constData(), _PC_NAME_MAX);
    return n > 0 ? static_cast<int>(std::min<long>(n, INT_MAX)) : 255;
#endif
}

QString launcher_invalid_message(PathStyle style) {
    if (style == PathStyle::Windows) return QStringLiteral("python-qgis.bat 경로가 올바르지 않습니다.");
    return QStringLiteral("QGIS Python 실행 파일 경로가 올바르지 않습니다.");
}

namespace {
// True when `a` and `b` name one file: the same spelling, or the same file reached another way
// (a hard link, a symbolic link).
bool same_file(const QString& a_abs, const QString& b_abs) {
    bool same = a_abs == b_abs;
#ifdef _WIN32
    same = same || a_abs.compare(b_abs, Qt::CaseInsensitive) == 0;
#endif
    if (same) return true;
    const platform::FileStamp a = platform::file_stamp(a_abs);
    const platform::FileStamp b = platform::file_stamp(b_abs);
    return a.exists && b.exists && a.volume == b.volume && a.index == b.index;
}
}  // namespace

std::optional<OutputRefusal> check_output_path(const QString& dxf_path, const QString& out_path,
                                               const QString& launcher) {
    const auto refuse = [](OutputProblem p, const QString& message) {
        return std::optional<OutputRefusal>(OutputRefusal{p, message});
    };
    const QFileInfo out(out_path);
    const QString out_abs = QDir::cleanPath(out.absoluteFilePath());
    const QString dxf_abs = QDir::cleanPath(QFileInfo(dxf_path).absoluteFilePath());

    // 1. Not the drawing: the same spelling, or the same file reached another way.
    if (same_file(out_abs, dxf_abs))
        return refuse(OutputProblem::SameAsInput,
                      QStringLiteral("출력 파일이 입력 DXF와 같은 파일입니다. 다른 출력 경로를 지정하세요:") +
                          quoted(out_path));
    // Nor any other file the run reads.
    if (!launcher.trimmed().isEmpty() &&
        same_file(out_abs, QDir::cleanPath(QFileInfo(launcher).absoluteFilePath())))
        return refuse(OutputProblem::ReadByRun,
                      QStringLiteral("출력 파일이 QGIS Python 실행 파일과 같은 파일입니다. 다른 출력 경로를 지정하세요:") +
                          quoted(out_path));

    // 2, 3. What stands at the path now (a symbolic link is judged by its target).
    Kind kind = kind_of(out_abs, false);
    if (kind == Kind::Regular) kind = kind_of(out_abs, true);
    if (kind == Kind::Folder)
        return refuse(OutputProblem::IsFolder,
                      QStringLiteral("출력 경로가 폴더입니다. MBTiles 파일 경로를 지정하세요:") + quoted(out_path));
    if (kind == Kind::Other)
        return refuse(OutputProblem::NotRegular,
                      QStringLiteral("출력 경로에 일반 파일이 아닌 것(장치, 파이프 등)이 있습니다:") + quoted(out_path));

    // 4, 5. The folder exists and takes a new file (the package arrives there by a rename). For a
    // symbolic link to a file that is the target's folder: the link stays, its target is replaced.
    QString landing = out_abs;
    if (QFileInfo(out_abs).isSymLink() && QFileInfo(out_abs).exists()) landing = QFileInfo(out_abs).canonicalFilePath();
    const QString folder = QFileInfo(landing).absolutePath();
    if (kind_of(folder, true) != Kind::Folder)
        return refuse(OutputProblem::FolderMissing,
                      QStringLiteral("출력 폴더가 없습니다:") + quoted(QDir::toNativeSeparators(folder)));
    if (!folder_takes_new_file(folder))
        return refuse(OutputProblem::NotWritable,
                      QStringLiteral("출력 폴더에 파일을 쓸 수 없습니다(권한 또는 읽기 전용):") +
                          quoted(QDir::toNativeSeparators(folder)));

    // 6. The name fits the folder's file system.
    const QString name = QFileInfo(out_abs).fileName();
#ifdef _WIN32
    const qsizetype name_size = name.size();
#else
    const qsizetype name_size = QFile::encodeName(name).size();
#endif
    const int limit = max_file_name_bytes(folder);
    if (name_size > limit)
        return refuse(OutputProblem::NameTooLong,
                      QStringLiteral("출력 파일 이름이 너무 깁니다(%1바이트, 최대 %2바이트):")
                              .arg(name_size)
                              .arg(limit) +
                          quoted(name));
    return std::nullopt;
}

namespace {
// What a file is, told by its first bytes, for the files users most often put at an output path
// by mistake.
QString kind_by_first_bytes(const QByteArray& head) {
    if (head.startsWith("\xFF\xD8\xFF")) return QStringLiteral("JPEG 그림");
    if (head.startsWith("\x89PNG\r\n\x1A\n")) return QStringLiteral("PNG 그림");
    if (head.startsWith("%PDF")) return QStringLiteral("PDF 문서");
    if (head.startsWith("PK\x03\x04")) return QStringLiteral("ZIP 압축 파일");
    if (head.startsWith("AutoCAD Binary DXF")) return QStringLiteral("바이너리 DXF 도면");
    if (head.startsWith("AC10")) return QStringLiteral("DWG 도면");
    // An ASCII DXF opens with group code 0 and SECTION, or with a 999 comment.
    const QByteArray words = head.simplified();
    if (words.startsWith("0 SECTION") || words.startsWith("999 ")) return QStringLiteral("DXF 도면");
    return QStringLiteral("MBTiles가 아닌 파일");
}
}  // namespace

std::optional<QString> foreign_output_file(const QString& out_path) {
    const QFileInfo info(out_path);  // follows a symbolic link
    if (!info.exists() || !info.isFile()) return std::nullopt;
    if (info.size() == 0) return QStringLiteral("빈 파일, 0바이트");
    QFile file(out_path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("내용을 읽을 수 없는 파일, %1").arg(file.errorString());
    const QByteArray head = file.read(64);
    file.close();
    if (!is_sqlite_file(out_path)) return kind_by_first_bytes(head);
    // Beside a hot journal or a WAL a read-only connection cannot answer without changing the
    // file: an SQLite file in that state is an earlier package in the middle of a write.
    if (has_sidecars(out_path)) return std::nullopt;
    try {
        sql::Connection conn(out_path, SQLITE_OPEN_READONLY);
        sql::Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name='tiles' LIMIT 1;");
        if (st.step()) return std::nullopt;
        return QStringLiteral("tiles 테이블이 없는 SQLite 데이터베이스");
    } catch (const std::exception& e) {
        const QString why = error_message(e);
        // Another program's write lock: the delivery names it with its own message.
        if (why.contains(QStringLiteral("locked")) || why.contains(QStringLiteral("busy"))) return std::nullopt;
        return QStringLiteral("읽을 수 없는 SQLite 데이터베이스, %1").arg(why);
    }
}

QString foreign_output_message(const QString& out_path, const QString& what) {
    return QStringLiteral("출력 경로에 MBTiles 패키지가 아닌 파일이 있습니다(%1):").arg(what) +
           quoted(QDir::toNativeSeparators(out_path));
}

}  // namespace rastrel
