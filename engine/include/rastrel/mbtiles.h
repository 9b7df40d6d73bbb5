#pragma once
// Checks on an MBTiles file (an SQLite 3 database). None changes the file.

#include <QString>

#include <sqlite3.h>

#include <cstdint>

namespace rastrel {

// True when the file's first 16 bytes are "SQLite format 3\0". Every failure gives false.
bool is_sqlite_file(const QString& path);

// True when sqlite_master holds a *table* named exactly `name`. Engine errors are thrown.
bool table_exists(sqlite3* conn, const QString& name);

// Rows in `tiles`; 0 for a missing path, a folder, a non-SQLite file or no `tiles` table.
// Failures to open, and engine errors (damaged or locked database), are thrown after the
// connection has been closed.
std::int64_t count_tiles(const QString& path);

}  // namespace rastrel
