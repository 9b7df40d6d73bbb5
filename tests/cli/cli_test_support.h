#pragma once
// Running `rastrel` as a user would, for the command-line tests.

#include "mbtiles_builder.h"
#include "test_programs.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace clitest {

struct Result {
    int status = -1;  // -2: did not finish in time (the helper has already failed the test)
    QString out;
    QString err;
    QStringList out_lines() const {
        QStringList lines = out.split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
};

// Runs rastrel with HOME at `home` (never the user's saved settings). A rastrel that has not
// finished within `timeout_ms` is killed and fails the test: partial output never passes for a
// result.
inline Result rastrel(const QString& home, const QStringList& args, int timeout_ms = 30000,
                      const QString& cwd = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    const rastrel::testing::ProcessResult p =
        rastrel::testing::run_process(QStringLiteral(RASTREL_CLI_PATH), args, timeout_ms, env, cwd);
    if (!p.finished)
        QTest::qFail(qPrintable(QStringLiteral("rastrel %1 did not finish within %2 ms")
                                    .arg(args.join(QLatin1Char(' ')))
                                    .arg(timeout_ms)),
                     __FILE__, __LINE__);
    QString out = QString::fromUtf8(p.out);
    QString err = QString::fromUtf8(p.err);
#ifdef _WIN32
    // The C runtime writes text as Windows does, with CR LF line ends; the checks read lines.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return {p.status, out, err};
}

inline void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// A small MBTiles file: `tiles` rows as (zoom, column, TMS row), 600 bytes each, and an old name.
inline void make_mbtiles(const QString& path, const QList<rastrel::testing::Tile>& tiles) {
    const QString error = rastrel::testing::MbtilesBuilder()
                              .tiles(tiles)
                              .blob_bytes(600)
                              .metadata(QStringLiteral("name"), QStringLiteral("old"))
                              .write(path);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A real DXF written by the fixture module: a 300 m square with Hangul texts near Seoul City
// Hall (EPSG:5186).
inline void make_dxf(const QString& path) {
    const QString error = rastrel::testing::write_dxf(QStringLiteral("small_square"), path);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

}  // namespace clitest
