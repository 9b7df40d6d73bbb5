#pragma once
// Small helpers shared by the engine tests: files, real SQLite fixtures, open-handle checks.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include "mbtiles_builder.h"

#include <sqlite3.h>

#include <array>

namespace testutil {

inline void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

inline QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Runs `sql` on a database file (created when missing) through its own connection.
inline bool exec_sql(const QString& path, const QString& sql, QString* error = nullptr) {
    const QString message = rastrel::testing::exec_sql(path, sql);
    if (error) *error = message;
    return message.isEmpty();
}

// All rows of a query, each column as text ("NULL" for a null).
inline QList<QStringList> query(const QString& path, const QString& sql) {
    QList<QStringList> rows;
    sqlite3* db = nullptr;
    const QByteArray name = path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row << (t ? QString::fromUtf8(t) : QStringLiteral("NULL"));
            }
            rows << row;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// The standard MBTiles tables with the given tiles (zoom, column, row) and a blob per tile.
inline QString mbtiles_sql(const QList<std::array<int, 3>>& tiles, int blob_bytes = 64) {
    QList<rastrel::testing::Tile> list;
    for (const auto& t : tiles) list.push_back({t[0], t[1], t[2]});
    return rastrel::testing::MbtilesBuilder().tiles(list).blob_bytes(blob_bytes).metadata_table().sql();
}

// How many descriptors of this process refer to `path` (Linux), or -1 where that cannot be
// told. A closed connection leaves none.
inline int open_handles_to(const QString& path) {
#ifdef __linux__
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) return 0;
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString link = QFile::symLinkTarget(fds.filePath(fd));
        if (link == target) ++count;
    }
    return count;
#else
    Q_UNUSED(path);
    return -1;
#endif
}

// True when the file can be renamed away and back: on Windows an open connection prevents it.
inline bool can_rename(const QString& path) {
    const QString moved = path + QStringLiteral(".moved");
    if (!QFile::rename(path, moved)) return false;
    return QFile::rename(moved, path);
}

// No descriptor or connection is left on `path`.
inline void verify_closed(const QString& path) {
    const int handles = open_handles_to(path);
    if (handles >= 0) QCOMPARE(handles, 0);
    QVERIFY(can_rename(path));
}

}  // namespace testutil
