/*
 * Wraps the SQLite C API in two owning classes, so that a failing open, prepare, bind or step
 * becomes a thrown rastrel::Error instead of a result code. A Connection opens the database and
 * runs plain SQL; a Statement is prepared on a raw handle, takes bound values, is stepped row by
 * row and hands out the current row's columns as Qt types. The usual order is bind, step until it
 * returns false, then reset before binding again. Column readers need a preceding step that
 * returned true. Bind positions count from 1, columns from 0.
 */
#include "rastrel/sqlite_util.h"

#include <QByteArray>

#include <cmath>
#include <limits>

namespace rastrel::sql {

namespace {
// With a handle this is the connection's most recent error, so it must be read before another call
// on that handle replaces it. Without one, only the generic text for rc is available.
QString message_of(sqlite3* db, int rc) {
    if (db) return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}

// The file name as SQLite expects it. This SQLite may read names that begin with "file:" as
// URIs; such a name is made an explicit relative path so that it always names a plain file.
QByteArray file_name(const QString& path) {
    QByteArray name = path.toUtf8();
    if (name.startsWith("file:")) name.prepend("./");
    return name;
}

// Throws rastrel::Error with the connection's last message.
[[noreturn]] void throw_last_error(sqlite3* db) { throw Error(message_of(db, SQLITE_ERROR)); }
}  // namespace

Connection::Connection(const QString& path, int flags) {
    const QByteArray name = file_name(path);
    const int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message lives in it and
        // is copied out first; the handle is closed here because a constructor that throws gets no
        // destructor call.
        const QString message = message_of(db_, rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(message);
    }
    // Result codes now carry the detailed reason. SQLITE_OK, SQLITE_ROW and SQLITE_DONE keep their
    // values, so the comparisons below still hold.
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // Closing rolls back a transaction that is still open. Statements are finalized by their own
    // destructors first; close_v2 copes with any that are not.
    if (db_) sqlite3_close_v2(db_);
}

void Connection::exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString message = err ? QString::fromUtf8(err) : message_of(db_, rc);
        sqlite3_free(err);
        throw Error(message);
    }
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = message_of(db_, rc);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw Error(message);
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind(int index, const QString& text) {
    // This buffer dies with the function, so SQLITE_TRANSIENT makes SQLite take its own copy.
    const QByteArray bytes = text.toUtf8();
    if (sqlite3_bind_text(stmt_, index, bytes.constData(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        throw_last_error(db_);
}

void Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)) != SQLITE_OK)
        throw_last_error(db_);
}

void Statement::bind_blob(int index, const QByteArray& bytes) {
    // constData() is never null, so an empty array is bound as a zero-length blob, not as NULL.
    if (sqlite3_bind_blob64(stmt_, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                            SQLITE_TRANSIENT) != SQLITE_OK)
        throw_last_error(db_);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const QString message = message_of(db_, rc);
    sqlite3_reset(stmt_);
    throw Error(message);
}

void Statement::reset() {
    // sqlite3_reset keeps the bound values. Clearing them makes a parameter that is not bound
    // again NULL in the next run.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::int64_t Statement::whole(int column, const char* what) const {
    const auto fail = [what](const QString& shown) -> std::int64_t {
        throw Error(QStringLiteral("tiles의 %1 값이 정수가 아닙니다: %2").arg(QString::fromUtf8(what), shown));
    };
    // The stored type is asked before any value is read, since reading can convert the value, and
    // SQLite would quietly turn text such as "abc" into 0.
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return int64(column);
    case SQLITE_FLOAT: {
        // A real value counts by its whole part, the fraction cut toward zero.
        const double raw = sqlite3_column_double(stmt_, column);
        const double value = std::trunc(raw);
        // The bounds lie just inside the int64 range of about ±9.22e18, so the cast below cannot
        // overflow.
        if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18)
            return fail(QString::number(raw));
        return static_cast<std::int64_t>(value);
    }
    case SQLITE_TEXT: {
        // Text that spells a whole number counts as that number.
        const QString raw = text(column);
        bool ok = false;
        // " 12 " gives 12; "12.0", empty text and numbers beyond 64 bits leave ok false.
        const qlonglong value = raw.trimmed().toLongLong(&ok, 10);
        if (ok) return value;
        QString shown = raw.left(40);
        for (QChar& c : shown)
            if (c.isSpace()) c = QLatin1Char(' ');
        return fail(QLatin1Char('\'') + shown + QLatin1Char('\''));
    }
    case SQLITE_NULL:
        return fail(QStringLiteral("NULL"));
    default:
        return fail(QStringLiteral("BLOB"));
    }
}

QString Statement::text(int column) const {
    // The order matters: sqlite3_column_text may convert the value to UTF-8, and
    // sqlite3_column_bytes then gives the length of that form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? QString::fromUtf8(data, size) : QString();
}

QByteArray Statement::blob(int column) const {
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
    // as an empty array; is_null() tells them apart.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

}  // namespace rastrel::sql
