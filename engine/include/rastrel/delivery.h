#pragma once
// Delivering a finished package: the file at the output path changes once, whole, or not at all.
//
// The render and the metadata repair happen on this run's own file in its private workspace. Only
// then is the package brought beside the output path under a hidden staging name on the same
// volume (".<stem>.rastrel-<pid>-XXXXXXXX.mbtiles.part", the owner's process id in it), flushed to disk, and renamed onto the output
// path in one step. Until that rename the earlier package is left byte for byte as it was.
//
// SQLite sidecars of the earlier package (-journal, -wal, -shm) would be taken for the new file's
// own and played into it. They are moved away before the rename, together with a hard link to the
// earlier package under the same hidden name (".<stem>.rastrel-<pid>-XXXXXXXX.mbtiles.old" with
// "...old-journal" / "-wal" / "-shm"): the earlier package's unfinished transaction stays
// recoverable under that name until the new package is in place, and goes with it afterwards.

#include "rastrel/stop.h"

#include <QString>

#include <cstdint>

namespace rastrel {

// The suffixes SQLite appends to a database's name for its sidecar files.
inline constexpr const char* SQLITE_SIDECARS[] = {"-journal", "-wal", "-shm"};

// A fresh hidden staging name beside `final_path` (".<stem>.rastrel-<pid>-<8 random>.mbtiles.part"),
// shortened when needed to fit the folder's file-name limit. Creates nothing.
QString staging_path_beside(const QString& final_path);

// True when the staging name belongs to this program (".*.rastrel-<pid>-XXXXXXXX.mbtiles.part/.old").
bool is_staging_name(const QString& file_name);

// The process id in a staging name; 0 when it carries none.
std::int64_t staging_owner(const QString& file_name);

// Clears what killed runs left beside `final_path` (in its folder, and in the folder of a
// symbolic link's target): staging files whose owner process is gone are removed; a backup of
// the earlier package with its moved-aside sidecars goes back where it came from when the
// package was not yet replaced (its staging file is still there), else it is removed. Backups
// with sidecars that belong to another output are left alone. Errors are ignored.
void remove_abandoned_staging(const QString& final_path) noexcept;

// The message of an earlier package that another program is writing.
QString package_in_use_message(const QString& path);

// Throws rastrel::Error(package_in_use_message) when another program holds SQLite's write lock
// on the file at `path` (a write transaction under way). Changes nothing.
void refuse_package_in_use(const QString& path);

// Moves `package` (a finished file, usually in the workspace) onto `final_path` as described
// above. A symbolic link at `final_path` keeps pointing at the package: its target is replaced.
// `stop` is looked at until the rename; a stop request before it leaves everything as it was and
// throws rastrel::Error(stopped_message()). Throws rastrel::Error with the platform's message
// (and the path) on any failure, after undoing its own steps.
void deliver_package(const QString& package, const QString& final_path, const StopToken* stop = nullptr);

// Rows in `tiles` of a database that has sidecars beside it (a hot journal, a WAL), without
// writing anything beside the file: the database and its sidecars are copied into a private
// temporary folder under `tmp_root`, SQLite recovers the copy there, and the copy is counted.
std::int64_t count_tiles_in_snapshot(const QString& path, const QString& tmp_root);

// True when any sidecar of `path` exists.
bool has_sidecars(const QString& path);

}  // namespace rastrel
