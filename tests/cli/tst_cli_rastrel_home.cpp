// A real conversion leaves nothing in the user's home: QGIS's settings, profile and caches live in
// the run's workspace, which goes with the run. The program's only file in the home is the
// window's settings file, which `rastrel` never writes.

#include "cli_test_support.h"
#include "../support/qgis_launcher.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using namespace clitest;

namespace {
// Every file and folder under `root`, relative to it, sorted.
QStringList tree(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}
}  // namespace

class RastrelCliHomeTest : public QObject {
    Q_OBJECT
private slots:
    void nothing_new_in_home() {
        QTemporaryDir tmp;
        const QString home = tmp.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents")));
        const QString dxf = tmp.filePath(QStringLiteral("work/site.dxf"));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("work"))));
        make_dxf(dxf);
        const QStringList before = tree(home);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // The places that would otherwise stand in for the home folder go too.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("TMPDIR"), tmp.filePath(QStringLiteral("tmp")));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("tmp"))));
        const rastrel::testing::ProcessResult p = rastrel::testing::run_process(
            QStringLiteral(RASTREL_CLI_PATH),
            {QStringLiteral("convert"), dxf, QStringLiteral("--qgis-python"), rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON),
             QStringLiteral("--minzoom"), QStringLiteral("14"), QStringLiteral("--maxzoom"), QStringLiteral("15")},
            600000, env, QString());
        QVERIFY(p.finished);
        QVERIFY2(p.status == 0, p.out.constData());
        QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("work/site.mbtiles"))).size() > 1024);
        // The run's workspace went as always.
        QCOMPARE(QDir(tmp.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs),
                 QStringList{});

        QCOMPARE(tree(home), before);
    }
};

QTEST_GUILESS_MAIN(RastrelCliHomeTest)
#include "tst_cli_rastrel_home.moc"
