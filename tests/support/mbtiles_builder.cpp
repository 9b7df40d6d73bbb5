/*
 * Gathers what a test database should hold through chained setters, turns it into SQL text, and
 * runs that text on a new SQLite file. The setters only store values; the disk is touched when the
 * file is written. The JSON pair carries the same settings through a plan, so that another process
 * can build the same file. Errors travel as texts, where an empty one means success.
 */
#include "mbtiles_builder.h"

#include <QFile>
#include <QJsonArray>

#include <sqlite3.h>

namespace rastrel::testing {

// row_of_tiles(3) gives columns 873, 874 and 875 at zoom 10; a count of 0 gives an empty list.
QList<Tile> MbtilesBuilder::row_of_tiles(int count, int zoom) {
    QList<Tile> tiles;
    for (int i = 0; i < count; ++i) tiles.push_back({zoom, 873 + i, 627});
    return tiles;
}

MbtilesBuilder& MbtilesBuilder::tiles(const QList<Tile>& tiles) {
    // Replaces the earlier list instead of adding to it; the fake launcher relies on this when it
    // puts in the job's zoom levels.
    tiles_ = tiles;
    return *this;
}
MbtilesBuilder& MbtilesBuilder::blob_bytes(int bytes) {
    blob_bytes_ = bytes;
    return *this;
}
MbtilesBuilder& MbtilesBuilder::page_size(int bytes) {
    page_size_ = bytes;
    return *this;
}
MbtilesBuilder& MbtilesBuilder::table(const QString& name) {
    table_ = name;
    return *this;
}
MbtilesBuilder& MbtilesBuilder::null_zoom() {
    null_zoom_ = true;
    return *this;
}
MbtilesBuilder& MbtilesBuilder::metadata_table() {
    metadata_table_ = true;
    return *this;
}
MbtilesBuilder& MbtilesBuilder::metadata(const QString& name, const QString& value) {
    // A row needs its table, so the CREATE TABLE in sql() is switched on with it.
    metadata_table_ = true;
    metadata_.push_back({name, value});
    return *this;
}

namespace {
// Makes an SQL text literal by doubling the single quotes inside: it's becomes 'it''s'.
QString quoted(const QString& text) {
    QString q = text;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}
}  // namespace

QString MbtilesBuilder::sql() const {
    QString sql;
    // Has to come before the first CREATE TABLE, because SQLite fixes the page size once the
    // database has content.
    if (page_size_) sql += QStringLiteral("PRAGMA page_size=%1;\n").arg(*page_size_);
    sql += QStringLiteral("CREATE TABLE %1 (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                          "tile_data BLOB);\n")
               .arg(table_);
    if (metadata_table_) sql += QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT);\n");
    for (const auto& [name, value] : metadata_)
        sql += QStringLiteral("INSERT INTO metadata VALUES (%1, %2);\n").arg(quoted(name), quoted(value));
    // One transaction around the inserts; otherwise SQLite would commit each tile by itself, which
    // is slow for large sets.
    if (!tiles_.isEmpty()) sql += QStringLiteral("BEGIN;\n");
    for (const Tile& t : tiles_)
        sql += QStringLiteral("INSERT INTO %1 VALUES (%2, %3, %4, zeroblob(%5));\n")
                   .arg(table_)
                   .arg(null_zoom_ ? QStringLiteral("NULL") : QString::number(t.zoom))
                   .arg(t.column)
                   .arg(t.row)
                   .arg(blob_bytes_);
    if (!tiles_.isEmpty()) sql += QStringLiteral("COMMIT;\n");
    return sql;
}

QString MbtilesBuilder::write(const QString& path) const {
    const QString part = path + QStringLiteral(".part");
    // A file left over from a broken run would already hold the tables and make CREATE TABLE fail.
    QFile::remove(part);
    const QString error = exec_sql(part, sql());
    if (!error.isEmpty()) return error;
    // QFile::rename does not overwrite, so the old file has to go first. A failed build returns
    // before this and leaves the old file in place.
    if (QFile::exists(path) && !QFile::remove(path)) return QStringLiteral("cannot replace ") + path;
    if (!QFile::rename(part, path)) return QStringLiteral("cannot move the file to ") + path;
    return {};
}

QJsonObject MbtilesBuilder::to_json() const {
    QJsonArray tiles;
    for (const Tile& t : tiles_) tiles.append(QJsonArray{t.zoom, t.column, t.row});
    QJsonArray rows;
    for (const auto& [name, value] : metadata_) rows.append(QJsonArray{name, value});
    QJsonObject json{{QStringLiteral("tiles"), tiles},
                     {QStringLiteral("blob"), blob_bytes_},
                     {QStringLiteral("table"), table_},
                     {QStringLiteral("null_zoom"), null_zoom_},
                     {QStringLiteral("metadata_table"), metadata_table_},
                     {QStringLiteral("metadata"), rows}};
    // Written only when set, so that from_json() can tell "not set" from a number by the key being
    // there.
    if (page_size_) json[QStringLiteral("page_size")] = *page_size_;
    return json;
}

MbtilesBuilder MbtilesBuilder::from_json(const QJsonObject& json) {
    MbtilesBuilder b;
    for (const QJsonValue& t : json[QStringLiteral("tiles")].toArray()) {
        const QJsonArray a = t.toArray();
        b.tiles_.push_back({a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt()});
    }
    // Missing members fall back to the same values as the class defaults, 64 bytes and "tiles".
    b.blob_bytes_ = json[QStringLiteral("blob")].toInt(64);
    if (json.contains(QStringLiteral("page_size"))) b.page_size_ = json[QStringLiteral("page_size")].toInt();
    b.table_ = json[QStringLiteral("table")].toString(QStringLiteral("tiles"));
    b.null_zoom_ = json[QStringLiteral("null_zoom")].toBool();
    b.metadata_table_ = json[QStringLiteral("metadata_table")].toBool();
    for (const QJsonValue& r : json[QStringLiteral("metadata")].toArray())
        b.metadata_.push_back({r.toArray().at(0).toString(), r.toArray().at(1).toString()});
    return b;
}

QString exec_sql(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    const QByteArray name = path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. A failed open
        // can still leave a handle, which needs closing as well.
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return error.isEmpty() ? QStringLiteral("cannot open ") + path : error;
    }
    char* err = nullptr;
    const QByteArray text = sql.toUtf8();
    // Stops at the first statement that fails; what was committed before it stays in the file.
    const int rc = sqlite3_exec(db, text.constData(), nullptr, nullptr, &err);
    QString error;
    if (rc != SQLITE_OK) error = err ? QString::fromUtf8(err) : QStringLiteral("SQLite error %1").arg(rc);
    // SQLite allocated the message, so SQLite has to free it; a null pointer is fine here.
    sqlite3_free(err);
    sqlite3_close(db);
    return error;
}

}  // namespace rastrel::testing
