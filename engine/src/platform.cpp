#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>

#ifdef _WIN32
// GetFileInformationByHandleEx needs Windows Vista's API level at least.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>
#include <sddl.h>

#include <vector>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace rastrel::platform {

#ifdef _WIN32
namespace {
// With the mingw runtime, Qt's thread-local stack for compiled regular expressions crashes in its
// destructor when a thread that matched one ends (emulated TLS is freed first). Conversions run
// on their own threads, and Qt matches expressions inside some of its calls, so the engine turns
// the expression compiler off for this process before anything else: Qt reads the setting once,
// at the first match. The engine's expressions are a few short lines; the interpreter is as good.
// The variable is removed again so that QGIS does not inherit it.
const bool REGEXP_JIT_OFF = [] {
    if (qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) return false;
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    const bool read = QRegularExpression(QStringLiteral("^x$")).match(QStringLiteral("x")).hasMatch();
    qunsetenv("QT_ENABLE_REGEXP_JIT");
    return read;
}();
}  // namespace
#endif

std::filesystem::path fs_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray name = QFile::encodeName(path);
    return std::filesystem::path(std::string(name.constData(), static_cast<size_t>(name.size())));
#endif
}

namespace {

#ifdef _WIN32
QString windows_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, static_cast<qsizetype>(n)).trimmed()
                     : QStringLiteral("Windows error %1").arg(code);
    if (buffer) LocalFree(buffer);
    return text;
}

// The string form of the current user's SID ("S-1-5-21-..."), empty on failure.
QString current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    QString sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

std::int64_t ticks(const LARGE_INTEGER& t) { return static_cast<std::int64_t>(t.QuadPart); }
#endif
}  // namespace

QString error_text(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == std::system_category()) return windows_error_text(static_cast<DWORD>(ec.value()));
#endif
    return QString::fromLocal8Bit(ec.message().c_str());
}

QString make_path(const QString& path) {
    std::error_code ec;
    std::filesystem::create_directories(fs_path(path), ec);
    if (!ec) return {};
    return error_text(ec) + QStringLiteral(": '") + path + QLatin1Char('\'');
}

#ifdef _WIN32
QString private_dir_sddl(const QString& user_sid) {
    return QStringLiteral("D:P(A;OICI;FA;;;%1)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)").arg(user_sid);
}

#endif

MakeDirResult make_private_dir(const QString& path, QString* error) {
    const auto failed = [&](const QString& message) {
        if (error) *error = message + QStringLiteral(": '") + path + QLatin1Char('\'');
        return MakeDirResult::Failed;
    };
#ifdef _WIN32
    // A protected DACL: full control for the current user, SYSTEM and the Administrators, inherited
    // by everything created inside; nothing from the parent.
    const QString sid = current_user_sid();
    if (sid.isEmpty()) return failed(windows_error_text(GetLastError()));
    const QString sddl = private_dir_sddl(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            reinterpret_cast<LPCWSTR>(sddl.utf16()), SDDL_REVISION_1, &descriptor, nullptr))
        return failed(windows_error_text(GetLastError()));
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    const QString native = QDir::toNativeSeparators(path);
    const BOOL ok = CreateDirectoryW(reinterpret_cast<LPCWSTR>(native.utf16()), &attributes);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    LocalFree(descriptor);
    if (ok) return MakeDirResult::Created;
    failed(windows_error_text(code));
    return code == ERROR_ALREADY_EXISTS ? MakeDirResult::Exists : MakeDirResult::Failed;
#else
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0) {
        const int code = errno;
        failed(error_text(std::error_code(code, std::generic_category())));
        return code == EEXIST ? MakeDirResult::Exists : MakeDirResult::Failed;
    }
    // The umask can only have removed bits from 0700; put back any it took so the owner can
    // write the job files. The folder was never more open than 0700.
    ::chmod(name.constData(), 0700);
    return MakeDirResult::Created;
#endif
}

FileStamp file_stamp(const QString& path) {
    FileStamp stamp;
#ifdef _WIN32
    const QString native = QDir::toNativeSeparators(path);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandle(h, &info) &&
        GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        stamp.exists = true;
        stamp.volume = info.dwVolumeSerialNumber;
        stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        stamp.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                               info.nFileSizeLow);
        stamp.modified = ticks(basic.LastWriteTime);
        stamp.changed = ticks(basic.ChangeTime);
        stamp.created = ticks(basic.CreationTime);
    }
    CloseHandle(h);
#else
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.index = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    return stamp;
}

std::int64_t current_pid() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

bool process_alive(std::int64_t pid) {
    if (pid <= 0) return false;
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(h, &code);
    CloseHandle(h);
    return !ok || code == STILL_ACTIVE;
#else
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno != ESRCH;
#ifdef __linux__
    // A process that has ended but was not yet reaped by its parent is gone all the same.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size() && (text.at(close + 2) == 'Z' || text.at(close + 2) == 'X'))
            return false;
    }
#endif
    return true;
#endif
}

std::int64_t process_data_bytes(std::int64_t pid) {
#ifdef __linux__
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("\nVmData:");
    if (at < 0) return 0;
    const qsizetype end = text.indexOf('\n', at + 1);
    QByteArray value = text.mid(at + 8, end < 0 ? -1 : end - at - 8).trimmed();
    if (value.endsWith(" kB")) value.chop(3);
    return value.trimmed().toLongLong() * 1024;
#else
    Q_UNUSED(pid);
    return 0;
#endif
}

std::int64_t process_cpu_ticks(std::int64_t pid) {
#ifdef __linux__
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // The command name (field 2) may hold blanks; the fields after its closing parenthesis
    // start with field 3 (state); utime and stime are fields 14 and 15.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13) return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

std::int64_t physical_memory_bytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<std::int64_t>(status.ullTotalPhys);
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::int64_t>(static_cast<double>(pages) * static_cast<double>(page_size));
#endif
}

std::int64_t effective_memory_limit(std::int64_t wanted) {
    if (wanted <= 0) return wanted;
#ifndef _WIN32
    struct rlimit current {};
    if (::getrlimit(RLIMIT_DATA, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
        static_cast<std::uint64_t>(current.rlim_max) < static_cast<std::uint64_t>(wanted))
        return static_cast<std::int64_t>(current.rlim_max);
#endif
    return wanted;
}

bool sqlite_write_locked(const QString& path) {
    // SQLite's lock bytes sit at 1 GiB in the database file: PENDING, then RESERVED; a writer
    // in rollback mode holds RESERVED (and PENDING on its way to EXCLUSIVE). In WAL mode the
    // writer holds byte 120 of the -shm file.
    constexpr std::int64_t PENDING_BYTE = 0x40000000;
    constexpr std::int64_t WAL_WRITE_LOCK = 120;
#ifdef _WIN32
    const auto held = [](const QString& file, std::int64_t offset, std::int64_t length) {
        const QString native = QDir::toNativeSeparators(file);
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xffffffff);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const BOOL taken = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                      static_cast<DWORD>(length), 0, &at);
        if (taken) UnlockFileEx(h, 0, static_cast<DWORD>(length), 0, &at);
        const DWORD code = taken ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
        return !taken && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING);
    };
#else
    const auto held = [](const QString& file, std::int64_t offset, std::int64_t length) {
        const QByteArray name = QFile::encodeName(file);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = static_cast<off_t>(offset);
        probe.l_len = static_cast<off_t>(length);
        const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        return locked;
    };
#endif
    if (held(path, PENDING_BYTE, 2)) return true;
    const QString shm = path + QStringLiteral("-shm");
    return QFileInfo(shm).isFile() && held(shm, WAL_WRITE_LOCK, 1);
}

void start_without_window(QProcess& child) {
#ifdef _WIN32
    child.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#else
    (void)child;
#endif
}

}  // namespace rastrel::platform
