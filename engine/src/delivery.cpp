#include "rastrel/delivery.h"

#include "platform.h"
#include "rastrel/error.h"
#include "rastrel/mbtiles.h"
#include "rastrel/output_check.h"
#include "rastrel/paths.h"
#include "rastrel/sqlite_util.h"
#include "workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rastrel {

namespace {

constexpr char STAGING_TAG[] = ".rastrel-";
constexpr char STAGING_SUFFIX[] = ".mbtiles.part";
constexpr char BACKUP_SUFFIX[] = ".mbtiles.old";

QString with_path(const QString& message, const QString& path) {
    return message + QStringLiteral(": '") + QDir::toNativeSeparators(path) + QLatin1Char('\'');
}

[[noreturn]] void fail(const std::error_code& ec, const QString& path) {
    throw Error(with_path(platform::error_text(ec), path));
}

// "<pid>-<8 random>": the owner's process id and a random part.
QString random_tag() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString tag = QString::number(platform::current_pid()) + QLatin1Char('-');
    QRandomGenerator* rng = QRandomGenerator::system();
    for (int i = 0; i < 8; ++i) tag += QLatin1Char(ALPHABET[rng->bounded(int(sizeof ALPHABET - 1))]);
    return tag;
}

qsizetype encoded_size(const QString& name) {
#ifdef _WIN32
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

// ".<stem>.rastrel-<tag><suffix>" in `folder`, the stem shortened to fit the name limit.
QString hidden_name(const QString& folder, const QString& stem_in, const QString& tag,
                    const char* suffix) {
    const QString tail = QLatin1String(STAGING_TAG) + tag + QLatin1String(suffix);
    const int limit = max_file_name_bytes(folder);
    QString stem = stem_in;
    // Room for the sidecar suffixes SQLite may add to the backup's name ("-journal").
    while (!stem.isEmpty() && encoded_size(QLatin1Char('.') + stem + tail) + 8 > limit) stem.chop(1);
    return QDir(folder).filePath(QLatin1Char('.') + stem + tail);
}

// Flushes a file's (or a folder's) contents to the disk. Errors are reported for files.
void sync_path(const QString& path, bool folder) {
#ifdef _WIN32
    if (folder) return;  // NTFS orders the rename's metadata itself; folders cannot be flushed
    const QString native = QDir::toNativeSeparators(path);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail(std::error_code(int(GetLastError()), std::system_category()), path);
    const BOOL ok = FlushFileBuffers(h);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) fail(std::error_code(int(code), std::system_category()), path);
#else
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        if (folder) return;
        fail(std::error_code(errno, std::generic_category()), path);
    }
    const int rc = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (rc != 0 && !folder) fail(std::error_code(code, std::generic_category()), path);
#endif
}

// Copies `from` over the file `to` (which this run created). Throws with the platform's message
// ("No space left on device") and the failing path.
void copy_into(const QString& from, const QString& to) {
#ifdef _WIN32
    std::FILE* in = _wfopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()), L"rb");
#else
    std::FILE* in = std::fopen(QFile::encodeName(from).constData(), "rb");
#endif
    if (!in) fail(std::error_code(errno, std::generic_category()), from);
#ifdef _WIN32
    std::FILE* out = _wfopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()), L"wb");
#else
    std::FILE* out = std::fopen(QFile::encodeName(to).constData(), "wb");
#endif
    if (!out) {
        const int code = errno;
        std::fclose(in);
        fail(std::error_code(code, std::generic_category()), to);
    }
    std::vector<char> buffer(1 << 20);
    int code = 0;
    QString failed;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            if (std::ferror(in)) { code = errno; failed = from; }
            break;
        }
        if (std::fwrite(buffer.data(), 1, n, out) != n) { code = errno; failed = to; break; }
    }
    if (!code && std::fflush(out) != 0) { code = errno; failed = to; }
    std::fclose(in);
    if (std::fclose(out) != 0 && !code) { code = errno; failed = to; }
    if (code) fail(std::error_code(code ? code : EIO, std::generic_category()), failed);
}

void remove_quietly(const QString& path) noexcept {
    std::error_code ec;
    std::filesystem::remove(platform::fs_path(path), ec);
}

bool exists_no_follow(const QString& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(platform::fs_path(path), ec));
}

// The earlier package's sidecars, moved aside under the backup name for the length of the
// delivery; put back when the delivery does not happen.
class SidecarsAside {
public:
    SidecarsAside(const QString& final_path, const QString& backup_path)
        : final_(final_path), backup_(backup_path) {}
    ~SidecarsAside() {
        if (!committed_) restore();
    }

    void move_aside() {
        bool any = false;
        for (const char* s : SQLITE_SIDECARS) any = any || exists_no_follow(final_ + QLatin1String(s));
        if (!any) return;
        // A second name for the earlier package first, so that its sidecars always have their
        // database beside them.
        std::error_code ec;
        if (exists_no_follow(final_)) {
            std::filesystem::create_hard_link(platform::fs_path(final_), platform::fs_path(backup_), ec);
            if (ec) {
                // A file system without hard links: a copy keeps the pair whole as well. A copy
                // that fails (a full disk) is removed, never left half written.
                QFile(backup_).open(QIODevice::WriteOnly | QIODevice::NewOnly);
                try {
                    copy_into(final_, backup_);
                } catch (...) {
                    remove_quietly(backup_);
                    throw;
                }
            }
            linked_ = true;
        }
        for (const char* s : SQLITE_SIDECARS) {
            const QString from = final_ + QLatin1String(s);
            if (!exists_no_follow(from)) continue;
            const QString to = backup_ + QLatin1String(s);
            std::filesystem::rename(platform::fs_path(from), platform::fs_path(to), ec);
            if (ec == std::errc::no_such_file_or_directory) continue;  // another run took it
            if (ec) fail(ec, from);
            moved_.push_back(s);
        }
    }

    // The new package is in place: the earlier one and its sidecars go.
    void commit() noexcept {
        committed_ = true;
        for (const char* s : moved_) remove_quietly(backup_ + QLatin1String(s));
        if (linked_) remove_quietly(backup_);
    }

private:
    void restore() noexcept {
        std::error_code ec;
        for (const char* s : moved_)
            std::filesystem::rename(platform::fs_path(backup_ + QLatin1String(s)), platform::fs_path(final_ + QLatin1String(s)), ec);
        if (linked_) remove_quietly(backup_);
    }

    QString final_;
    QString backup_;
    bool linked_ = false;
    bool committed_ = false;
    std::vector<const char*> moved_;
};

}  // namespace

QString staging_path_beside(const QString& final_path) {
    const QFileInfo info(final_path);
    return hidden_name(info.absolutePath(), mbtiles_name(info.fileName(), NATIVE_PATH_STYLE), random_tag(), STAGING_SUFFIX);
}

namespace {
// ".<stem>.rastrel-<pid>-<tag>.mbtiles.part|old" and the backup's sidecars.
const QRegularExpression& staging_re() {
    static const QRegularExpression re(QStringLiteral(
        "^\\.(.*)\\.rastrel-([0-9]+)-([a-z0-9]{8})\\.mbtiles\\.(part|old)(-journal|-wal|-shm)?$"));
    return re;
}
}  // namespace

bool is_staging_name(const QString& file_name) {
    static const QRegularExpression re(QStringLiteral("^\\..*\\.rastrel-[0-9]+-[a-z0-9]{8}\\.mbtiles\\.(part|old)"));
    return re.match(file_name).hasMatch();
}

std::int64_t staging_owner(const QString& file_name) {
    const QRegularExpressionMatch m = staging_re().match(file_name);
    return m.hasMatch() ? m.captured(2).toLongLong() : 0;
}

void remove_abandoned_staging(const QString& final_path) noexcept {
    try {
        QStringList finals{QFileInfo(final_path).absoluteFilePath()};
        const QFileInfo link(final_path);
        if (link.isSymLink() && link.exists()) finals << link.canonicalFilePath();
        for (const QString& target : finals) {
            const QFileInfo info(target);
            const QDir folder(info.absolutePath());
            const QString own_stem = mbtiles_name(info.fileName(), NATIVE_PATH_STYLE);
            // Group the leftovers by their tag: one killed delivery each.
            struct Group {
                QString stem;
                bool part = false;
                bool old = false;
                QStringList old_sidecars;
            };
            std::map<QString, Group> groups;
            const QStringList names = folder.entryList({QStringLiteral(".*.rastrel-*")},
                                                       QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& name : names) {
                const QRegularExpressionMatch m = staging_re().match(name);
                if (!m.hasMatch()) continue;
                const std::int64_t owner = m.captured(2).toLongLong();
                if (owner == platform::current_pid() || platform::process_alive(owner)) continue;
                Group& g = groups[m.captured(2) + QLatin1Char('-') + m.captured(3)];
                g.stem = m.captured(1);
                if (m.captured(4) == QLatin1String("part")) g.part = true;
                else if (m.captured(5).isEmpty()) g.old = true;
                else g.old_sidecars << m.captured(5);
            }
            for (const auto& [tag, g] : groups) {
                const QString base = folder.filePath(QLatin1Char('.') + g.stem + QStringLiteral(".rastrel-") + tag);
                const QString part = base + QLatin1String(STAGING_SUFFIX);
                const QString old = base + QLatin1String(BACKUP_SUFFIX);
                if (!g.old_sidecars.isEmpty()) {
                    // The earlier package's sidecars, moved aside: only this output's own are
                    // touched (a shortened stem could name another file's).
                    if (g.stem != own_stem) continue;
                    for (const QString& side : g.old_sidecars) {
                        if (g.part) {
                            // Killed before the rename: the sidecars belong to the package
                            // still at the output path; each goes back unless it has a new one.
                            const QString home = target + side;
                            if (exists_no_follow(home)) continue;
                            std::error_code ec;
                            std::filesystem::rename(platform::fs_path(old + side), platform::fs_path(home), ec);
                        } else {
                            // The package was replaced: they belong to no file any more.
                            remove_quietly(old + side);
                        }
                    }
                }
                bool sidecars_left = false;
                for (const char* side : SQLITE_SIDECARS)
                    sidecars_left = sidecars_left || exists_no_follow(old + QLatin1String(side));
                if (g.old && !sidecars_left) remove_quietly(old);
                if (g.part) remove_quietly(part);
            }
        }
    } catch (...) {
        // Sweeping is optional.
    }
}

QString package_in_use_message(const QString& path) {
    return QStringLiteral("다른 프로그램이 출력 파일을 사용 중입니다: '") + QDir::toNativeSeparators(path) +
           QStringLiteral("'. 그 프로그램의 작업이 끝난 뒤 다시 실행하세요.");
}

void refuse_package_in_use(const QString& path) {
    if (QFileInfo(path).isFile() && platform::sqlite_write_locked(path)) throw Error(package_in_use_message(path));
}

bool has_sidecars(const QString& path) {
    for (const char* s : SQLITE_SIDECARS)
        if (exists_no_follow(path + QLatin1String(s))) return true;
    return false;
}

void deliver_package(const QString& package, const QString& final_path, const StopToken* stop) {
    const auto check_stop = [&] {
        if (stop && stop->stop_requested()) throw Error(stopped_message());
    };
    // A symbolic link at the output path stays a link: the package replaces its target.
    QString target = QFileInfo(final_path).absoluteFilePath();
    if (QFileInfo(target).isSymLink() && QFileInfo(target).exists()) target = QFileInfo(target).canonicalFilePath();
    const QFileInfo target_info(target);
    const QString folder = target_info.absolutePath();
    const QString tag = random_tag();
    const QString stem = mbtiles_name(target_info.fileName(), NATIVE_PATH_STYLE);
    const QString staging = hidden_name(folder, stem, tag, STAGING_SUFFIX);
    const QString backup = hidden_name(folder, stem, tag, BACKUP_SUFFIX);

    // The staging name is taken exclusively: no other run can write this run's file.
    {
        QFile placeholder(staging);
        if (!placeholder.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw Error(with_path(placeholder.errorString(), staging));
    }
    struct StagingGuard {
        QString path;
        bool keep = false;
        ~StagingGuard() {
            if (!keep) remove_quietly(path);
        }
    } staging_guard{staging};

    // Same volume: one rename; else a copy that may fail on a full disk, before anything of the
    // earlier package is touched.
    std::error_code ec;
    std::filesystem::rename(platform::fs_path(package), platform::fs_path(staging), ec);
    if (ec) copy_into(package, staging);
    sync_path(staging, false);
    check_stop();

    // A program that started writing the earlier package during the render keeps it.
    refuse_package_in_use(target);
    SidecarsAside sidecars(target, backup);
    sidecars.move_aside();
    check_stop();
    std::filesystem::rename(platform::fs_path(staging), platform::fs_path(target), ec);
    if (ec) fail(ec, target);
    staging_guard.keep = true;  // it is the package now
    sidecars.commit();
    sync_path(folder, true);
}

std::int64_t count_tiles_in_snapshot(const QString& path, const QString& tmp_root) {
    struct Guard {
        QString ws;
        ~Guard() { remove_render_workspace(ws); }
    } guard{create_render_workspace(tmp_root)};
    const QString copy = QDir(guard.ws).filePath(QStringLiteral("snapshot.mbtiles"));
    QFile(copy).open(QIODevice::WriteOnly | QIODevice::NewOnly);
    copy_into(path, copy);
    // The shared-memory index is rebuilt from the WAL; only the journal and the WAL carry data.
    for (const char* s : {"-journal", "-wal"}) {
        const QString side = path + QLatin1String(s);
        if (!QFileInfo(side).isFile()) continue;
        const QString to = copy + QLatin1String(s);
        QFile(to).open(QIODevice::WriteOnly | QIODevice::NewOnly);
        copy_into(side, to);
    }
    // Read-write on the copy: SQLite rolls the journal back, or replays the WAL, there.
    sql::Connection conn(copy);
    if (!table_exists(conn, QStringLiteral("tiles"))) return 0;
    sql::Statement st(conn, "SELECT COUNT(1) FROM tiles;");
    if (!st.step() || st.is_null(0)) return 0;
    return st.int64(0);
}

}  // namespace rastrel
