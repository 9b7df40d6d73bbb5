#pragma once
// Delivering a finished package: the file at the output path changes once, whole, or not at all.
//
// The render and the metadata repair happen on this run's own file in its private workspace. Only
// then is the package brought beside the output path under a hidden staging name on the same
// volume (".<stem>.rastrel-XXXXXXXX.mbtiles.part"), flushed to disk, and renamed onto the output
// path in one step. Until that rename the earlier package is left byte for byte as it was.
//
// SQLite sidecars of the earlier package (-journal, -wal, -shm) would be taken for the new file's
// own and played into it. They are moved away before the rename, together with a hard link to the
// earlier package under the same hidden name (".<stem>.rastrel-XXXXXXXX.mbtiles.old" with
// "...old-journal" / "-wal" / "-shm"): the earlier package's unfinished transaction stays
// recoverable under that name until the new package is in place, and goes with it afterwards.

#include "rastrel/stop.h"

#include <QString>

#include <cstdint>

namespace rastrel {

// The suffixes SQLite appends to a database's name for its sidecar files.
inline constexpr const char* SQLITE_SIDECARS[] = {"-journal", "-wal", "-shm"};

// A fresh hidden staging name beside `final_path` (".<stem>.rastrel-<8 random>.mbtiles.part"),
// shortened when needed to fit the folder's file-name limit. Creates nothing.
QString staging_path_beside(const QString& final_path);

// True when the staging name belongs to this program (".*.rastrel-XXXXXXXX.mbtiles.part/.old").
bool is_staging_name(const QString& file_name);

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
