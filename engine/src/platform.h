#pragma once
// The few operating-system calls that Qt does not offer in the form the engine needs, behind
// functions that every platform answers. Most of what differs between Windows and POSIX lives in
// platform.cpp; the rest stays beside the code it belongs to, where splitting it out would leave
// the logic in one file and half its meaning in another:
// - child_group.cpp: the QGIS child's process group (POSIX) or job object (Windows), the memory
//   ceiling set in the child between fork and exec, and rastrel's signal (console event)
//   handlers;
// - render.cpp: the child's exit status and killing signal as its messages name them, and the
//   child's XDG_RUNTIME_DIR (POSIX only);
// - delivery.cpp: a file name's length as the file system counts it, flushing a copy to the
//   disk, and opening the files it copies by their native names;
// - output_check.cpp: what the output folder accepts (a file's kind, a side-effect-free write
//   check, the longest file name, the file system's case);
// - jobfile.cpp: a child line that is not UTF-8 read in the Windows code page (cmd.exe's own
//   messages);
// - conversion.cpp: the case rule of the workspace path the locator picture must lie under;
// - settings.cpp: the default folder for temporary files.
// Anything else that differs by platform belongs here.

#include <QProcess>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace rastrel::platform {

// `path` as the filesystem library takes it (UTF-16 on Windows, the local 8-bit encoding elsewhere).
std::filesystem::path fs_path(const QString& path);

// The platform's text for an error code of the filesystem library or of the OS.
QString error_text(const std::error_code& ec);

// Creates `path` and its missing parents; an existing folder is fine. Empty on success, else the
// platform's message.
QString make_path(const QString& path);

enum class MakeDirResult { Created, Exists, Failed };
// Creates one folder that only the current user may use (POSIX mode 0700; on Windows an ACL for
// the current user, SYSTEM and Administrators). Unless it is created, `error` receives the
// platform's message (also when the name is taken).
MakeDirResult make_private_dir(const QString& path, QString* error);

#ifdef _WIN32
// The access list make_private_dir gives a folder on Windows, in SDDL: full control for
// `user_sid`, SYSTEM and the Administrators, inherited by everything made inside, and protected
// (nothing from the parent).
QString private_dir_sddl(const QString& user_sid);
#endif

// Identity and change marks of a file, to tell whether it was replaced or rewritten.
struct FileStamp {
    bool exists = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;  // inode / file index
    std::int64_t size = 0;
    std::int64_t modified = 0;  // platform ticks
    std::int64_t changed = 0;   // status change (POSIX ctime) or change time (Windows)
    std::int64_t created = 0;   // Windows creation time; 0 elsewhere

    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const QString& path);

// This process's id.
std::int64_t current_pid();
// False only when no process with this id exists any more (a process of another user counts as
// alive). Ids are reused: a live process may carry the id of a dead one.
bool process_alive(std::int64_t pid);

// How much private memory the process uses now, in bytes (Linux: its data size, the measure
// the memory ceiling applies to); 0 when it cannot be read.
std::int64_t process_data_bytes(std::int64_t pid);
// The CPU time the process has used so far, in clock ticks (Linux); -1 when it cannot be read.
std::int64_t process_cpu_ticks(std::int64_t pid);
// The machine's physical memory in bytes; 0 when it cannot be told.
std::int64_t physical_memory_bytes();
// The data ceiling a child started now would get for `wanted` bytes: lower when this process
// already runs under a lower hard limit (POSIX), else `wanted`.
std::int64_t effective_memory_limit(std::int64_t wanted);

// Whether another process holds SQLite's write lock on the database at `path` (a write
// transaction under way: RESERVED or above in rollback mode, the WAL writer's lock in WAL mode).
// Looks at the locks without taking one where the platform allows it (POSIX), else takes and
// drops the write lock's byte at once (Windows). Never changes the file.
bool sqlite_write_locked(const QString& path);

// Makes `child` start without a window of its own (Windows: no console flashing up for QGIS's
// .bat launcher); nothing elsewhere. Before QProcess::start.
void start_without_window(QProcess& child);

}  // namespace rastrel::platform
