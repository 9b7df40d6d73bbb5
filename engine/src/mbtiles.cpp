#include "rastrel/mbtiles.h"

#include "rastrel/delivery.h"
#include "rastrel/settings.h"
#include "rastrel/sqlite_util.h"

#include <QFile>
#include <QFileInfo>

namespace rastrel {

namespace {
constexpr char SQLITE_HEADER[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
}

bool is_sqlite_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(sizeof SQLITE_HEADER);
    // QFile closes itself on the way out.
    return head.size() == static_cast<qsizetype>(sizeof SQLITE_HEADER) &&
           head == QByteArrayView(SQLITE_HEADER, sizeof SQLITE_HEADER);
}

bool table_exists(sqlite3* conn, const QString& name) {
    sql::Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=? LIMIT 1;");
    st.bind(1, name);
    return st.step();
}

std::int64_t count_tiles(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return 0;
    if (!is_sqlite_file(path)) return 0;
    // Beside a hot journal or a WAL a read-only connection cannot answer, and a read-write one
    // would change the file: such a file is counted in a recovered private copy.
    if (has_sidecars(path)) return count_tiles_in_snapshot(path, DEFAULT_TMP_DIR);
    // Read-only: counting must leave the file exactly as it is. A read-write connection could
    // roll back a hot journal or checkpoint and delete a WAL file when it closes; a read-only one
    // does neither and reports such a state as an engine error instead.
    sql::Connection conn(path, SQLITE_OPEN_READONLY);
    if (!table_exists(conn, QStringLiteral("tiles"))) return 0;
    sql::Statement st(conn, "SELECT COUNT(1) FROM tiles;");
    if (!st.step() || st.is_null(0)) return 0;
    return st.int64(0);
    // The statement, then the connection, are closed by their destructors on every way out.
}

}  // namespace rastrel
