#pragma once
// The one MBTiles writer of the tests (and of the fake launcher): real SQLite files with the
// tables, tiles and metadata rows a case needs.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace rastrel::testing {

struct Tile {
    int zoom;
    int column;
    int row;  // as stored (TMS)
};

class MbtilesBuilder {
public:
    // `count` tiles at one zoom level, columns 873, 874, ... of row 627.
    static QList<Tile> row_of_tiles(int count, int zoom = 10);

    MbtilesBuilder& tiles(const QList<Tile>& tiles);
    MbtilesBuilder& blob_bytes(int bytes);       // every tile's data: this many zero bytes (64)
    MbtilesBuilder& page_size(int bytes);        // PRAGMA page_size before anything is written
    MbtilesBuilder& table(const QString& name);  // the tiles table's name ("tiles")
    MbtilesBuilder& null_zoom();                 // zoom_level NULL in every row
    MbtilesBuilder& metadata_table();            // an empty metadata table (name, value)
    MbtilesBuilder& metadata(const QString& name, const QString& value);  // a row (makes the table)

    // The statements that build the file, for a connection of the caller's own.
    QString sql() const;
    // Writes the file: built beside `path` and moved over it, so that `path` is replaced as a
    // whole (a new file, as a renderer leaves it). Returns an error text, empty on success.
    QString write(const QString& path) const;

    QJsonObject to_json() const;
    static MbtilesBuilder from_json(const QJsonObject& json);

private:
    QList<Tile> tiles_;
    int blob_bytes_ = 64;
    std::optional<int> page_size_;
    QString table_ = QStringLiteral("tiles");
    bool null_zoom_ = false;
    bool metadata_table_ = false;
    QList<std::pair<QString, QString>> metadata_;
};

// Runs `sql` on a database file (created when missing) through its own connection. Returns an
// error text, empty on success.
QString exec_sql(const QString& path, const QString& sql);

}  // namespace rastrel::testing
