#pragma once
// Small RAII helpers over the SQLite C API. Errors are thrown as rastrel::Error carrying
// SQLite's own message.

#include "rastrel/error.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>

namespace rastrel::sql {

// An open connection; closed (rolling back any open transaction) when destroyed.
class Connection {
public:
    // Opens an existing file read-write (SQLITE_OPEN_READWRITE, no create). Throws on failure.
    explicit Connection(const QString& path, int flags = SQLITE_OPEN_READWRITE);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_; }
    operator sqlite3*() const { return db_; }

    // Runs statements without results. Throws on failure.
    void exec(const char* sql);

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement; finalized when destroyed.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const QString& text);
    void bind(int index, std::int64_t value);
    void bind_blob(int index, const QByteArray& bytes);
    // Steps once: true when a row is ready, false when done. Throws on error.
    bool step();
    void reset();
    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    // The column as a whole number; throws rastrel::Error when it is NULL or not a number.
    std::int64_t whole(int column, const char* what) const;
    QString text(int column) const;
    // The column's bytes (a BLOB as stored; other types as SQLite converts them).
    QByteArray blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace rastrel::sql
