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
    sqlite3* db = nullptr;
    const QByteArray name = path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        if (error) *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    char* err = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_exec(db, text.constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK && error) *error = QString::fromUtf8(err);
    sqlite3_free(err);
    sqlite3_close(db);
    return rc == SQLITE_OK;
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
    QString sql = QStringLiteral(
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
        "tile_data BLOB);\n"
        "CREATE TABLE metadata (name TEXT, value TEXT);\n");
    for (const auto& t : tiles)
        sql += QStringLiteral("INSERT INTO tiles VALUES (%1, %2, %3, zeroblob(%4));\n")
                   .arg(t[0])
                   .arg(t[1])
                   .arg(t[2])
                   .arg(blob_bytes);
    return sql;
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
