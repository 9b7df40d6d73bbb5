// The faults a user's machine brings, one row each, played through `rastrel`: an earlier package
// with a hot journal or a WAL, a repair that fails, a full disk, a killed child, two runs into one
// output, hostile output paths, stop signals and a closed standard output, a stray entity, an
// empty drawing, and the messages that must name the cause. Each row checks the exit status and
// the last line, the earlier package's bytes, that no workspace and no child process remain, and
// that no sidecar is left to pair with the new file. The drawing cases run real QGIS.
//
// The second table: a package judged against what was asked (every zoom level, the job's last
// estimate of tiles), stray entities and the size question, the child's memory ceiling, a killed
// rastrel taking its child along and the next run sweeping what it left, names with blanks, the
// launcher as output, a link into a read-only folder, a partial backup on a full disk, a package
// that another program is writing, and last lines that name the real cause.
#include "rastrel/sqlite_util.h"
#include "../support/qgis_launcher.h"
#include "../support/test_programs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray digest(const QString& path) {
    return QCryptographicHash::hash(read_file(path), QCryptographicHash::Sha256).toHex();
}

// Runs python3 (the system's, with ezdxf and sqlite3) on a short script.
void python(const QString& code, const QStringList& args = {}) {
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
    QVERIFY(py.waitForFinished(60000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
}

// An earlier package: three tiles at zoom 14 and the nine metadata rows of an earlier run.
void make_package(const QString& path, int tiles = 3) {
    python(QStringLiteral(
               "import sqlite3, sys\n"
               "c = sqlite3.connect(sys.argv[1])\n"
               "c.execute('CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)')\n"
               "c.execute('CREATE TABLE metadata (name TEXT, value TEXT)')\n"
               "for i in range(int(sys.argv[2])):\n"
               "    c.execute('INSERT INTO tiles VALUES (14, ?, 10039, zeroblob(3000))', (13970 + i,))\n"
               "c.execute(\"INSERT INTO metadata VALUES ('name', 'earlier')\")\n"
               "c.commit()\n"),
           {path, QString::number(tiles)});
}

// A writer that dies mid-way: a hot -journal (its transaction half written into the file) or a
// WAL with committed frames that were never checkpointed.
void leave_sidecar(const QString& path, const QString& mode) {
    python(QStringLiteral(
               "import os, sqlite3, sys\n"
               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
               "if sys.argv[2] == 'journal':\n"
               "    c.execute('PRAGMA cache_size=1'); c.execute('BEGIN')\n"
               "    c.execute('UPDATE tiles SET tile_data = zeroblob(5000)')\n"
               "    c.execute(\"INSERT INTO metadata VALUES ('dying', 'writer')\")\n"
               "else:\n"
               "    c.execute('PRAGMA journal_mode=WAL'); c.execute('PRAGMA wal_autocheckpoint=0')\n"
               "    c.execute(\"INSERT INTO tiles VALUES (15, 1, 1, zeroblob(3000))\")\n"
               "os._exit(0)\n"),
           {path, mode});
    QVERIFY(QFileInfo::exists(path + (mode == QLatin1String("journal") ? QStringLiteral("-journal")
                                                                     : QStringLiteral("-wal"))));
}

QStringList sidecars(const QString& path) {
    QStringList found;
    for (const char* s : {"-journal", "-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(s))) found << QString::fromLatin1(s);
    return found;
}

bool pid_alive(qint64 pid) {
#ifdef _WIN32
    Q_UNUSED(pid);
    return false;
#else
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    // An ended process that nobody has reaped yet (its parent died first) is gone all the same.
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return !(close >= 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z');
#endif
}

// The short name of an offered system, as messages give it.
using CrsName = QString;
CrsName crs_name(const QString& epsg) {
    if (epsg == QLatin1String("5186")) return QStringLiteral("중부(Central) / EPSG:5186");
    if (epsg == QLatin1String("5181")) return QStringLiteral("중부(Kakao) / EPSG:5181");
    if (epsg == QLatin1String("5174")) return QStringLiteral("중부(Central) / EPSG:5174");
    if (epsg == QLatin1String("32652")) return QStringLiteral("UTM 52N / EPSG:32652");
    if (epsg == QLatin1String("5187")) return QStringLiteral("동부(East) / EPSG:5187");
    return QStringLiteral("동해(East Sea) / EPSG:5188");
}

struct Result {
    int status = -1;
    QString out;
    QString err;
    qint64 ms = 0;
    QString last_line() const {
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
};

}  // namespace

class RastrelFaults : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString home_, tmp_root_, fake_, plan_, stray_, empty_;

    QString path(const QString& name) const { return tmp_.filePath(name); }

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), home_);
        e.insert(QStringLiteral("TMPDIR"), tmp_root_);  // rastrel's workspaces land here
        return e;
    }

    // A fake launcher: Python after `job = ...`; OUT is the job's own output, FINAL the output path.
    QString fake(const QString& name, const QString& body) const {
        const QString p = path(name);
        const QByteArray text =
            "#!/usr/bin/python3\n"
            "import json, os, sqlite3, subprocess, sys, time\n"
            "job = json.load(open(sys.argv[3], encoding='utf-8'))\n"
            "OUT, FINAL = job['out_temp'], job['out_final']\n"
            "def say(*lines):\n"
            "    for l in lines: print(l, flush=True)\n"
            "def package(path, tiles=4, blob=3000, zoom=14):\n"
            "    c = sqlite3.connect(path)\n"
            "    c.execute('CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)')\n"
            "    for i in range(tiles):\n"
            "        c.execute('INSERT INTO tiles VALUES (?, ?, 10039, zeroblob(?))', (zoom, 13970 + i, blob))\n"
            "    c.commit(); c.close()\n"
            // What a job that did its work leaves: its estimate, then that many tiles, `per_zoom`
            // on every zoom level asked for.
            "def job_package(path, per_zoom=1, blob=3000):\n"
            "    say('EST_TILES_TOTAL: %d' % (per_zoom * (job['maxz'] - job['minz'] + 1)))\n"
            "    c = sqlite3.connect(path)\n"
            "    c.execute('CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)')\n"
            "    for z in range(job['minz'], job['maxz'] + 1):\n"
            "        for i in range(per_zoom):\n"
            "            c.execute('INSERT INTO tiles VALUES (?, ?, ?, zeroblob(?))', (z, (13970 + i) >> (14 - z) if z <= 14 else (13970 + i) << (z - 14), (10039 >> (14 - z)) if z <= 14 else 10039 << (z - 14), blob))\n"
            "    c.commit(); c.close()\n" +
            body.toUtf8() + "\n";
        write_file(p, text);
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }

    Result rastrel(const QStringList& args, int timeout_ms = 300000,
                   const QProcessEnvironment* custom_env = nullptr) {
        QProcess p;
        p.setProcessEnvironment(custom_env ? *custom_env : env());
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(RASTREL_CLI_PATH), args);
        p.waitForFinished(timeout_ms);
        Result r;
        r.ms = t.elapsed();
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QStringList workspaces() const {
        return QDir(tmp_root_).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs | QDir::Hidden);
    }
    // Files this program may have left beside an output (staging, moved-aside sidecars).
    static QStringList leftovers(const QString& folder) {
        return QDir(folder).entryList({QStringLiteral(".*.rastrel-*")}, QDir::Files | QDir::Hidden);
    }
    static qint64 count(const QString& db) {
        rastrel::sql::Connection c(db, SQLITE_OPEN_READONLY);
        rastrel::sql::Statement st(c, "SELECT COUNT(*) FROM tiles");
        st.step();
        return st.int64(0);
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        home_ = path(QStringLiteral("home"));
        tmp_root_ = path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(home_ + QStringLiteral("/Documents")));
        QVERIFY(QDir().mkpath(tmp_root_));
        plan_ = path(QStringLiteral("plan.dxf"));
        QVERIFY(QFile::copy(QStringLiteral(RASTREL_SOURCE_DIR "/examples/sample_seoul.dxf"), plan_));
        stray_ = path(QStringLiteral("stray.dxf"));
        empty_ = path(QStringLiteral("empty.dxf"));
        // The sample drawing with one stray point at (0,0), and a drawing without entities.
        python(QStringLiteral("import ezdxf, sys\n"
                              "d = ezdxf.readfile(sys.argv[1]); d.modelspace().add_point((0, 0)); d.saveas(sys.argv[2])\n"
                              "ezdxf.new('R2010').saveas(sys.argv[3])\n"),
               {plan_, stray_, empty_});
        fake_ = fake(QStringLiteral("fake-ok"), QStringLiteral("say('PROGRESS 50%')\njob_package(OUT)\nsay('DONE')"));
    }

    // ------------------------------------------------------------------ delivery faults
    void delivery_data() {
        QTest::addColumn<QString>("earlier");   // "", "plain", "journal", "wal"
        QTest::addColumn<QString>("launcher");  // "ok", "qgis", or a fake body
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("last");      // the last line of standard output (a prefix)
        QTest::addColumn<bool>("full_disk");    // the output folder is a small full file system
        QTest::newRow("hot journal beside the earlier package, real QGIS")
            << "journal" << "qgis" << 0 << "=== 완료 ===" << false;
        QTest::newRow("un-checkpointed WAL beside the earlier package")
            << "wal" << "ok" << 0 << "=== 완료 ===" << false;
        QTest::newRow("repair fails, hot journal beside the earlier package")
            << "journal"
            << "job_package(OUT)\nc = sqlite3.connect(OUT); c.execute(\"UPDATE tiles SET tile_row = 'abc'\"); c.commit()\nsay('DONE')"
            << 1 << "[FATAL] tiles의 tile_row 값이 정수가 아닙니다: 'abc'" << false;
        QTest::newRow("child killed by a signal after writing part of its file")
            << "plain" << "package(OUT)\nos.kill(os.getpid(), 9)" << 1
            << "[FATAL] QGIS 작업이 신호 9(SIGKILL)로 강제 종료되었습니다." << false;
        QTest::newRow("job fails with its own cause")
            << "plain" << "say('[FATAL] DXF를 열 수 없습니다(OGR).')\nsys.exit(2)" << 1
            << "[FATAL] DXF를 열 수 없습니다(OGR)." << false;
        QTest::newRow("launcher without QGIS's modules")
            << "plain" << "say('[FATAL] No module named \\'qgis\\'')\nsys.exit(2)" << 1
            << "[FATAL] No module named 'qgis'" << false;
        QTest::newRow("Python error without the fatal line")
            << "plain" << "say('CRS_EPSG_USED: 5186')\nsys.stderr.write('Traceback (most recent call last):\\n  File \"x\"\\nValueError: bad\\n')\nsys.exit(1)"
            << 1 << "[FATAL] QGIS 작업이 종료 코드 1(으)로 끝났습니다: ValueError: bad" << false;
        QTest::newRow("full disk while the package is brought beside the output")
            << "journal" << "job_package(OUT, per_zoom=10, blob=50000)\nsay('DONE')" << 1 << "[FATAL] " << true;
    }

    void delivery() {
        QFETCH(QString, earlier);
        QFETCH(QString, launcher);
        QFETCH(int, status);
        QFETCH(QString, last);
        QFETCH(bool, full_disk);
        QString folder = path(QStringLiteral("out-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY(QDir().mkpath(folder));
#ifndef _WIN32
        struct Unmount {
            QString dir;
            ~Unmount() {
                if (!dir.isEmpty()) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
            }
        } unmount;
        if (full_disk) {
            if (::geteuid() != 0) QSKIP("a full disk needs a small tmpfs, which only root can mount");
            if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=512k") != 0)
                QSKIP("this machine does not allow mounting a tmpfs");
            unmount.dir = folder;
        }
#else
        if (full_disk) QSKIP("a full disk is set up with a POSIX tmpfs");
#endif
        const QString out = folder + QStringLiteral("/plan.mbtiles");
        if (!earlier.isEmpty()) make_package(out);
        if (earlier == QLatin1String("journal") || earlier == QLatin1String("wal")) leave_sidecar(out, earlier);
        const QByteArray before = digest(out);
        QStringList before_sidecars;
        for (const QString& s : sidecars(out)) before_sidecars << s + QLatin1Char('=') + digest(out + s);

        const QString launcher_path = launcher == QLatin1String("qgis") ? rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON)
                                      : launcher == QLatin1String("ok") ? fake_
                                                                        : fake(QStringLiteral("fake-row"), launcher);
        const Result r = rastrel({QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), launcher_path,
                                  QStringLiteral("--minzoom"), QStringLiteral("12"), QStringLiteral("--maxzoom"),
                                  QStringLiteral("15"), QStringLiteral("--output"), out});
        QVERIFY2(r.status == status, qPrintable(r.out + r.err));
        QVERIFY2(r.last_line().startsWith(last), qPrintable(r.last_line()));
        QCOMPARE(workspaces(), QStringList{});
        QCOMPARE(leftovers(folder), QStringList{});
        if (status == 0) {
            // The new package, whole, and nothing beside it that SQLite would pair with it.
            QCOMPARE(sidecars(out), QStringList{});
            QVERIFY(count(out) > 0);
            rastrel::sql::Connection c(out, SQLITE_OPEN_READONLY);
            rastrel::sql::Statement check(c, "PRAGMA integrity_check");
            QVERIFY(check.step());
            QCOMPARE(check.text(0), QStringLiteral("ok"));
            rastrel::sql::Statement name(c, "SELECT value FROM metadata WHERE name='name'");
            QVERIFY(name.step());
            QCOMPARE(name.text(0), QStringLiteral("plan"));
            if (QFileInfo::exists(QStringLiteral("/usr/bin/gdalinfo")))
            {
                QProcess gdal;
                gdal.start(QStringLiteral("/usr/bin/gdalinfo"), {out});
                QVERIFY(gdal.waitForFinished(60000));
                QVERIFY2(gdal.exitCode() == 0, gdal.readAllStandardError().constData());
                QVERIFY(gdal.readAllStandardOutput().contains("Driver: MBTiles/MBTiles"));
            }
        } else {
            // The earlier package, and its own sidecars, exactly as they were.
            QCOMPARE(digest(out), before);
            QStringList after_sidecars;
            for (const QString& s : sidecars(out)) after_sidecars << s + QLatin1Char('=') + digest(out + s);
            QCOMPARE(after_sidecars, before_sidecars);
        }
        if (full_disk) QVERIFY2(r.last_line().contains(QStringLiteral("No space left on device")), qPrintable(r.last_line()));
    }

    // Two runs into one output; the first one's child is killed while the second finishes. Each
    // ends on its own: the killed one fails (and repairs nothing), the other delivers.
    void two_runs_into_one_output() {
        const QString out = path(QStringLiteral("shared/plan.mbtiles"));
        QVERIFY(QDir().mkpath(QFileInfo(out).absolutePath()));
        make_package(out);
        const QString pid_file = path(QStringLiteral("first.pid"));
        const QString slow = fake(QStringLiteral("fake-slow"),
                                  QStringLiteral("open(%1, 'w').write(str(os.getpid()))\n"
                                                 "package(OUT, tiles=2)\n"
                                                 "while True:\n    time.sleep(0.05)\n")
                                      .arg(QLatin1Char('\'') + pid_file + QLatin1Char('\'')));
        QProcess first;
        first.setProcessEnvironment(env());
        first.start(QStringLiteral(RASTREL_CLI_PATH),
                    {QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), slow, QStringLiteral("--minzoom"),
                     QStringLiteral("10"), QStringLiteral("--output"), out});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(pid_file) && !read_file(pid_file).isEmpty(); }, 30000));
        const Result second = rastrel({QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), fake_,
                                       QStringLiteral("--minzoom"), QStringLiteral("12"), QStringLiteral("--output"), out});
        QCOMPARE(second.status, 0);
        const QByteArray delivered = digest(out);
#ifndef _WIN32
        QCOMPARE(::kill(static_cast<pid_t>(read_file(pid_file).toLongLong()), SIGKILL), 0);
#endif
        QVERIFY(first.waitForFinished(30000));
        const QString first_out = QString::fromUtf8(first.readAllStandardOutput());
        QCOMPARE(first.exitCode(), 1);
        QVERIFY2(first_out.contains(QStringLiteral("[DEBUG] exitcode=-9 done=False tiles=2 ok=False")), qPrintable(first_out));
        QVERIFY(first_out.trimmed().endsWith(QStringLiteral("[FATAL] QGIS 작업이 신호 9(SIGKILL)로 강제 종료되었습니다.")));
        // The second run's package, untouched by the first: its own minzoom, its own tiles.
        QCOMPARE(digest(out), delivered);
        rastrel::sql::Connection c(out, SQLITE_OPEN_READONLY);
        rastrel::sql::Statement st(c, "SELECT value FROM metadata WHERE name='minzoom'");
        QVERIFY(st.step());
        QCOMPARE(st.text(0), QStringLiteral("12"));
        QCOMPARE(workspaces(), QStringList{});
    }

    // ------------------------------------------------------------------ output path refusals
    void output_path_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("same path as the drawing") << "same" << "출력 파일이 입력 DXF와 같은 파일입니다.";
        QTest::newRow("drawing named .mbtiles, derived output") << "derived" << "출력 파일이 입력 DXF와 같은 파일입니다.";
        QTest::newRow("hard link to the drawing") << "hardlink" << "출력 파일이 입력 DXF와 같은 파일입니다.";
        QTest::newRow("symbolic link to the drawing") << "symlink" << "출력 파일이 입력 DXF와 같은 파일입니다.";
        QTest::newRow("a folder") << "folder" << "출력 경로가 폴더입니다.";
        QTest::newRow("symbolic link to a folder") << "linkdir" << "출력 경로가 폴더입니다.";
        QTest::newRow("a named pipe") << "fifo" << "출력 경로에 일반 파일이 아닌 것(장치, 파이프 등)이 있습니다";
        QTest::newRow("a device node") << "device" << "출력 경로에 일반 파일이 아닌 것(장치, 파이프 등)이 있습니다";
        QTest::newRow("folder missing") << "nofolder" << "출력 폴더가 없습니다:";
        QTest::newRow("read-only folder") << "readonly" << "출력 폴더에 파일을 쓸 수 없습니다";
        QTest::newRow("name too long") << "long" << "출력 파일 이름이 너무 깁니다";
        // Nor any other file the run reads: the launcher.
        QTest::newRow("the launcher") << "launcher" << "출력 파일이 QGIS Python 실행 파일과 같은 파일입니다.";
        // A link is judged by its target: a target folder that takes no file is refused before
        // QGIS starts.
        QTest::newRow("link into a read-only folder") << "linkro" << "출력 폴더에 파일을 쓸 수 없습니다";
    }

    void output_path() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString dir = path(QStringLiteral("refuse-") + kind);
        QVERIFY(QDir().mkpath(dir));
        QString dxf = dir + QStringLiteral("/plan.dxf");
        QVERIFY(QFile::copy(plan_, dxf));
        QString out = dir + QStringLiteral("/plan.mbtiles");
        const QString started = path(QStringLiteral("started-") + kind);
        const QString launcher = fake(QStringLiteral("fake-") + kind,
                                      QStringLiteral("open(%1, 'w').write('x')\npackage(OUT)\nsay('DONE')")
                                          .arg(QLatin1Char('\'') + started + QLatin1Char('\'')));
        QStringList extra;
#ifndef _WIN32
        struct Unmount {
            QString dir;
            ~Unmount() {
                if (!dir.isEmpty()) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
            }
        } unmount;
#endif
        if (kind == QLatin1String("same")) out = dxf;
        if (kind == QLatin1String("derived")) {
            QVERIFY(QFile::rename(dxf, out));
            dxf = out;
        }
        if (kind == QLatin1String("hardlink")) QVERIFY(::link(QFile::encodeName(dxf).constData(), QFile::encodeName(out).constData()) == 0);
        if (kind == QLatin1String("symlink")) QVERIFY(QFile::link(dxf, out));
        if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(out));
        if (kind == QLatin1String("linkdir")) {
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/elsewhere")));
            QVERIFY(QFile::link(dir + QStringLiteral("/elsewhere"), out));
        }
#ifndef _WIN32
        if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
        if (kind == QLatin1String("device")) {
            if (::geteuid() != 0) QSKIP("only root can make a device node");
            QCOMPARE(::mknod(QFile::encodeName(out).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
        }
        if (kind == QLatin1String("readonly")) {
            out = dir + QStringLiteral("/ro/plan.mbtiles");
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/ro")));
            if (::geteuid() == 0) {
                // Root writes through any permission: a read-only file system refuses it too.
                if (::mount("tmpfs", QFile::encodeName(dir + QStringLiteral("/ro")).constData(), "tmpfs", MS_RDONLY,
                            "size=64k") != 0)
                    QSKIP("this machine does not allow mounting a tmpfs");
                unmount.dir = dir + QStringLiteral("/ro");
            } else {
                QFile::setPermissions(dir + QStringLiteral("/ro"), QFile::ReadOwner | QFile::ExeOwner);
            }
        }
#else
        if (kind == QLatin1String("fifo") || kind == QLatin1String("device") || kind == QLatin1String("readonly"))
            QSKIP("POSIX file kinds");
#endif
        if (kind == QLatin1String("launcher")) out = launcher;
        if (kind == QLatin1String("linkro")) {
            const QString ro = path(QStringLiteral("refuse-linkro-target"));
            QVERIFY(QDir().mkpath(ro));
            make_package(ro + QStringLiteral("/plan.mbtiles"));
#ifndef _WIN32
            if (::geteuid() == 0) {
                if (::mount("tmpfs", QFile::encodeName(ro).constData(), "tmpfs", 0, "size=64k") != 0)
                    QSKIP("this machine does not allow mounting a tmpfs");
                unmount.dir = ro;
                make_package(ro + QStringLiteral("/plan.mbtiles"));
                if (::mount(nullptr, QFile::encodeName(ro).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    QSKIP("this machine does not allow a read-only remount");
            } else {
                QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
            }
#endif
            QVERIFY(QFile::link(ro + QStringLiteral("/plan.mbtiles"), out));
        }
        if (kind == QLatin1String("nofolder")) out = dir + QStringLiteral("/missing/plan.mbtiles");
        if (kind == QLatin1String("long")) out = dir + QLatin1Char('/') + QString(300, QLatin1Char('a')) + QStringLiteral(".mbtiles");
        const QByteArray dxf_before = read_file(dxf);
        const QByteArray launcher_before = read_file(launcher);
        const QStringList entries_before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

        QStringList args{QStringLiteral("convert"), dxf, QStringLiteral("--qgis-python"), launcher};
        if (kind != QLatin1String("derived")) args << QStringLiteral("--output") << out;
        const Result r = rastrel(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("rastrel: ") + message), qPrintable(r.err));
        // Nothing was written: the drawing as it was, no new entry, QGIS never started.
        QCOMPARE(read_file(dxf), dxf_before);
        QCOMPARE(read_file(launcher), launcher_before);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), entries_before);
        QVERIFY(!QFileInfo::exists(started));
        QCOMPARE(workspaces(), QStringList{});
    }

    // ------------------------------------------------------------------ stopping
    void stop_data() {
        QTest::addColumn<int>("signal");  // 0: standard output closed
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
#ifndef _WIN32
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << 130 << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129 << "SIGHUP";
        QTest::newRow("standard output closed") << 0 << 141 << "EPIPE";
        // SIGQUIT (Ctrl+\\) ends the run as SIGTERM does, not with a core dump that leaves all.
        QTest::newRow("SIGQUIT") << int(SIGQUIT) << 131 << "SIGQUIT";

#endif
    }

    void stop() {
#ifdef _WIN32
        QSKIP("POSIX signals");
#else
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QString, name);
        const QString out = path(QStringLiteral("stop-%1/plan.mbtiles").arg(name));
        QVERIFY(QDir().mkpath(QFileInfo(out).absolutePath()));
        make_package(out);
        const QByteArray before = digest(out);
        const QString pids = path(QStringLiteral("pids-") + name);
        // The child starts a grandchild, writes part of its file, and keeps printing.
        const QString launcher = fake(QStringLiteral("fake-stop-") + name,
                                      QStringLiteral("g = subprocess.Popen(['sleep', '600'])\n"
                                                     "open(%1, 'w').write('%d %d' % (os.getpid(), g.pid))\n"
                                                     "package(OUT, tiles=2)\n"
                                                     "while True:\n"
                                                     "    say('PROGRESS 1%')\n"
                                                     "    time.sleep(0.02)\n")
                                          .arg(QLatin1Char('\'') + pids + QLatin1Char('\'')));
        QProcess p;
        p.setProcessEnvironment(env());
        const QStringList args{QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), launcher,
                               QStringLiteral("--output"), out};
        // A closed standard output: rastrel writes into a pipe whose reader ends after a few lines.
        if (signal == 0)
            p.start(QStringLiteral("/bin/bash"),
                    QStringList{QStringLiteral("-c"), QStringLiteral("\"$@\" | head -n 12 > /dev/null; exit ${PIPESTATUS[0]}"),
                                QStringLiteral("_"), QStringLiteral(RASTREL_CLI_PATH)} + args);
        else
            p.start(QStringLiteral(RASTREL_CLI_PATH), args);
        QVERIFY(QTest::qWaitFor([&] { return read_file(pids).contains(' '); }, 30000));
        const QList<QByteArray> ids = read_file(pids).split(' ');
        const qint64 child = ids.value(0).toLongLong();
        const qint64 grandchild = ids.value(1).toLongLong();
        QVERIFY(pid_alive(child) && pid_alive(grandchild));
        QElapsedTimer t;
        t.start();
        if (signal != 0) ::kill(static_cast<pid_t>(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        const qint64 took = t.elapsed();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(signal ? QStringLiteral("rastrel: %1 신호를 받아 실행을 중단했습니다.").arg(name)
                                     : QStringLiteral("rastrel: 표준 출력이 닫혀(EPIPE) 실행을 중단했습니다.")),
                 qPrintable(err));
        // Within 2 s: no child, no grandchild, no workspace; the earlier package as it was.
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QVERIFY(QTest::qWaitFor([&] { return !pid_alive(child) && !pid_alive(grandchild); }, 2000 - int(std::min<qint64>(took, 1999))));
        QCOMPARE(workspaces(), QStringList{});
        QCOMPARE(digest(out), before);
        QCOMPARE(leftovers(QFileInfo(out).absolutePath()), QStringList{});
#endif
    }

    // ------------------------------------------------------------------ judged against the request
    // A fake's body for a job that finds one stray entity and asks: the estimate with it, the
    // estimate without it. It prints the job's drop_strays member and the answer it got, and
    // leaves what the answer asks for.
    static QString stray_job(qint64 total, qint64 without) {
        return QStringLiteral(
                   "say('DROP: %s' % job.get('drop_strays', False))\n"
                   "say('EST_TILES_TOTAL: %1', 'STRAY: kind=POINT at=0.0,0.0 layer=기준 점', 'STRAYS: count=1 total_without=%2')\n"
                   "answer = 'go'\n"  // without a limit (--max-tiles 0) nothing is asked
                   "if 'max_tiles' in job:\n"
                   "    say('SIZE_CHECK: total=%1 limit=%d src=0.0,0.0,198417.0,551407.8 lonlat=124.7,32.5,126.9,37.5 strays=1 without=%2' % job['max_tiles'])\n"
                   "    answer = sys.stdin.readline().strip()\n"
                   "say('REPLY: ' + answer)\n"
                   "if answer == 'drop':\n"
                   "    say('EST_TILES_TOTAL: 4'); package(OUT); say('DONE')\n"
                   "elif answer == 'go':\n"
                   "    package(OUT, tiles=%1); say('DONE')\n"
                   "else:\n"
                   "    say('[FATAL] 예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다.'); sys.exit(2)\n")
            .arg(total)
            .arg(without);
    }

    void judged_data() {
        QTest::addColumn<QString>("body");        // the fake's body, or "@" and a program to use as launcher
        QTest::addColumn<QStringList>("extra");   // more arguments
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("last");        // the last line of standard output (a prefix)
        QTest::addColumn<QStringList>("shown");   // texts the output must hold
        const QStringList z14{"--minzoom", "14", "--maxzoom", "14"};
        QTest::newRow("fewer tiles than the estimate (a write that failed)")
            << "say('EST_TILES_TOTAL: 106')\npackage(OUT, tiles=2)\n"
               "say('ERROR 1: COMMIT transaction failed: database or disk is full')\nsay('DONE')"
            << z14 << 1 << "[FATAL] 결과 패키지의 타일 수 2개가 예상 106개와 다릅니다" << QStringList{"ok=False"};
        QTest::newRow("a requested zoom level missing")
            << "say('EST_TILES_TOTAL: 4')\npackage(OUT)\nsay('DONE')" << QStringList{"--minzoom", "14", "--maxzoom", "15"}
            << 1 << "[FATAL] 결과 패키지에 요청한 줌 레벨 15이(가) 없습니다(타일 4개, 예상 4개)." << QStringList{};
        QTest::newRow("the last estimate counts (strays left out)")
            << "say('EST_TILES_TOTAL: 599678')\nsay('EST_TILES_TOTAL: 4')\npackage(OUT)\nsay('DONE')" << z14 << 0
            << "=== 완료 ===" << QStringList{"tiles=4 ok=True"};
        // The child's memory ceiling: an allocation of 90% of the machine's memory fails at once
        // (nothing is touched), and the cause is named.
        QTest::newRow("memory ceiling")
            << "say('EST_TILES_TOTAL: 4')\n"
               "big = bytearray(int(os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') * 0.9))\n"
               "package(OUT)\nsay('DONE')"
            << z14 << 1 << "[FATAL] QGIS 작업이 메모리 한도(" << QStringList{"MemoryError", "(메모리 부족)"};
        QTest::newRow("/bin/true as launcher") << "@/bin/true" << z14 << 1
                                               << "[FATAL] 선택한 실행 파일이 QGIS의 Python이 아닌 것 같습니다: /bin/true"
                                               << QStringList{};
        QTest::newRow("/bin/false as launcher") << "@/bin/false" << z14 << 1
                                                << "[FATAL] 선택한 실행 파일이 QGIS의 Python이 아닌 것 같습니다: /bin/false"
                                                << QStringList{};
        // Strays: refused before the tiles and named (the run not started: that line last);
        // --drop-strays leaves them out.
        const QString not_started = QStringLiteral("[INFO] 작업을 시작하지 않았습니다.");
        QTest::newRow("strays above the limit: refused, named")
            << stray_job(900000, 4) << z14 << 1 << not_started
            << QStringList{"[INFO] 예상 타일 수 900,000개(",
                           "멀리 떨어진 요소 1개: POINT (0.00, 0.00) 레이어 '기준 점'", "--drop-strays"};
        QTest::newRow("strays under the limit: refused, named")
            << stray_job(5000, 4) << z14 << 1 << not_started
            << QStringList{"[INFO] 멀리 떨어진 요소 때문에 예상 타일 수가 5,000개(",
                           "POINT (0.00, 0.00) 레이어 '기준 점'", "예상 타일 수는 4개("};
        QTest::newRow("--drop-strays: left out")
            << stray_job(599678, 4) << z14 + QStringList{"--drop-strays"} << 0 << "=== 완료 ==="
            << QStringList{"DROP: True", "REPLY: drop", "tiles=4 ok=True"};
        QTest::newRow("--drop-strays, still above the limit without them")
            << stray_job(900000, 800000) << z14 + QStringList{"--drop-strays"} << 1 << not_started
            << QStringList{"DROP: True", "[INFO] 예상 타일 수 900,000개("};
        QTest::newRow("no limit (--max-tiles 0): everything drawn")
            << stray_job(6, 4) << z14 + QStringList{"--max-tiles", "0"} << 0 << "=== 완료 ==="
            << QStringList{"DROP: False", "REPLY: go", "tiles=6 ok=True"};
    }

    void judged() {
        QFETCH(QString, body);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, last);
        QFETCH(QStringList, shown);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        const QString folder = path(QStringLiteral("judged-") + tag);
        QVERIFY(QDir().mkpath(folder));
        const QString out = folder + QStringLiteral("/plan.mbtiles");
        make_package(out);
        const QByteArray before = digest(out);
        const QString pid_file = path(QStringLiteral("judged-%1.pid").arg(tag));
        const QString launcher =
            body.startsWith(QLatin1Char('@'))
                ? body.mid(1)
                : fake(QStringLiteral("fake-judged-") + tag,
                       QStringLiteral("open(%1, 'w').write(str(os.getpid()))\n").arg(QLatin1Char('\'') + pid_file + QLatin1Char('\'')) + body);
        const Result r = rastrel(QStringList{QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), launcher,
                                             QStringLiteral("--output"), out} + extra);
        QVERIFY2(r.status == status, qPrintable(r.out + r.err));
        QVERIFY2(r.last_line().startsWith(last), qPrintable(r.last_line()));
        for (const QString& text : shown) QVERIFY2(r.out.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + r.out));
        if (status == 0) {
            // The new package, whole: the tiles the driver judged.
            QVERIFY2(r.out.contains(QStringLiteral("tiles=%1 ok=True").arg(count(out))), qPrintable(r.out));
            QCOMPARE(sidecars(out), QStringList{});
        } else {
            QCOMPARE(digest(out), before);  // the earlier package, byte for byte
        }
        // Nothing left: no workspace, nothing beside the output, no child.
        QCOMPARE(workspaces(), QStringList{});
        QCOMPARE(leftovers(folder), QStringList{});
        if (QFileInfo::exists(pid_file)) QVERIFY(!pid_alive(read_file(pid_file).toLongLong()));
    }

    // The workspace on a full disk, real QGIS: GDAL's failed writes leave a package short of tiles,
    // which is never delivered.
    void full_temp_folder_real_qgis() {
#ifdef _WIN32
        QSKIP("a full disk is set up with a POSIX tmpfs");
#else
        if (::geteuid() != 0) QSKIP("a full temporary folder needs a small tmpfs, which only root can mount");
        const QString small = path(QStringLiteral("small-tmp"));
        QVERIFY(QDir().mkpath(small));
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=300k") != 0)
            QSKIP("this machine does not allow mounting a tmpfs");
        struct Unmount {
            QString dir;
            ~Unmount() { ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH); }
        } unmount{small};
        const QString out = path(QStringLiteral("full-tmp/plan.mbtiles"));
        QVERIFY(QDir().mkpath(QFileInfo(out).absolutePath()));
        make_package(out);
        const QByteArray before = digest(out);
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("TMPDIR"), small);
        const Result r = rastrel({QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON),
                                  QStringLiteral("--minzoom"), QStringLiteral("14"), QStringLiteral("--maxzoom"), QStringLiteral("19"),
                                  QStringLiteral("--output"), out},
                                 300000, &e);
        QVERIFY2(r.status == 1, qPrintable(r.out + r.err));
        QVERIFY2(r.last_line().startsWith(QStringLiteral("[FATAL] ")), qPrintable(r.last_line()));
        QVERIFY(!r.out.contains(QStringLiteral("=== 완료 ===")));
        QCOMPARE(digest(out), before);
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        QCOMPARE(leftovers(QFileInfo(out).absolutePath()), QStringList{});
#endif
    }

    // ------------------------------------------------------------------ a killed rastrel
    // SIGKILL leaves no handler a chance: the child ends with its parent (the parent-death
    // signal), and the next run removes the workspace and the staging file the dead run left.
    void killed_rastrel_data() {
        QTest::addColumn<bool>("during_copy");
        QTest::newRow("during the render") << false;
        QTest::newRow("during the copy beside the output") << true;
    }

    void killed_rastrel() {
#ifdef _WIN32
        QSKIP("POSIX signals");
#else
        QFETCH(bool, during_copy);
        const QString tag = during_copy ? QStringLiteral("copy") : QStringLiteral("render");
        const QString folder = path(QStringLiteral("killed-") + tag);
        QVERIFY(QDir().mkpath(folder));
        const QString out = folder + QStringLiteral("/plan.mbtiles");
        make_package(out);
        const QByteArray before = digest(out);
        QProcessEnvironment e = env();
        QString tmp_root = tmp_root_;
        if (during_copy) {
            // The workspace on another volume, so that the package is copied beside the output.
            struct stat a {}, b {};
            if (::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(folder).constData(), &b) != 0 || a.st_dev == b.st_dev)
                QSKIP("no second volume (/dev/shm) to copy from");
            tmp_root = QStringLiteral("/dev/shm/rastrel-faults-%1").arg(QCoreApplication::applicationPid());
            QVERIFY(QDir().mkpath(tmp_root));
            e.insert(QStringLiteral("TMPDIR"), tmp_root);
        }
        const auto cleanup = qScopeGuard([&] {
            if (during_copy) QDir(tmp_root).removeRecursively();
        });
        const QString pid_file = path(QStringLiteral("killed-%1.pid").arg(tag));
        const QString launcher = fake(QStringLiteral("fake-killed-") + tag,
                                      QStringLiteral("open(%1, 'w').write(str(os.getpid()))\n").arg(QLatin1Char('\'') + pid_file + QLatin1Char('\'')) +
                                          (during_copy ? QStringLiteral("say('EST_TILES_TOTAL: 150')\npackage(OUT, tiles=150, blob=2000000)\nsay('DONE')")
                                                       : QStringLiteral("say('EST_TILES_TOTAL: 4')\ntime.sleep(600)")));
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(RASTREL_CLI_PATH), {QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), launcher,
                                                   QStringLiteral("--minzoom"), QStringLiteral("14"), QStringLiteral("--maxzoom"),
                                                   QStringLiteral("14"), QStringLiteral("--output"), out});
        QVERIFY(QTest::qWaitFor([&] { return !read_file(pid_file).isEmpty(); }, 30000));
        const qint64 child = read_file(pid_file).toLongLong();
        if (during_copy) {
            QVERIFY(QTest::qWaitFor([&] {
                for (const QString& name : leftovers(folder))
                    if (name.endsWith(QLatin1String(".part"))) return true;
                return false;
            }, 60000));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("EST_TILES_TOTAL")) || !workspaces().isEmpty(); }, 30000));
        }
        QCOMPARE(::kill(static_cast<pid_t>(p.processId()), SIGKILL), 0);
        QVERIFY(p.waitForFinished(10000));
        // The child goes with it.
        QVERIFY2(QTest::qWaitFor([&] { return !pid_alive(child); }, 2000), "the child outlived rastrel");
        // What the dead run left: its workspace, and its staging file beside the output.
        const QStringList left_ws = QDir(tmp_root).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(left_ws.size(), 1);
        if (during_copy) QCOMPARE(leftovers(folder).filter(QStringLiteral(".part")).size(), 1);
        QCOMPARE(digest(out), before);

        // The next run sweeps both and delivers.
        const Result next = rastrel({QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), fake_, QStringLiteral("--minzoom"),
                                     QStringLiteral("14"), QStringLiteral("--maxzoom"), QStringLiteral("14"), QStringLiteral("--output"), out},
                                    300000, &e);
        QVERIFY2(next.status == 0, qPrintable(next.out + next.err));
        QCOMPARE(QDir(tmp_root).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs | QDir::Hidden), QStringList{});
        QCOMPARE(leftovers(folder), QStringList{});
        QCOMPARE(count(out), qint64(1));
#endif
    }

    // ------------------------------------------------------------------ names and files
    // " plan.dxf" beside "plan.dxf" is its own drawing, with its own package " plan.mbtiles".
    void blank_led_name_is_its_own_drawing() {
        const QString dir = path(QStringLiteral("blank-led"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::copy(plan_, dir + QStringLiteral("/plan.dxf")));
        QVERIFY(QFile::copy(stray_, dir + QStringLiteral("/ plan.dxf")));
        const QString launcher = fake(QStringLiteral("fake-blank"), QStringLiteral("say('JOB DXF=[%s]' % job['dxf'])\njob_package(OUT)\nsay('DONE')"));
        QProcess p;
        p.setProcessEnvironment(env());
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral(RASTREL_CLI_PATH), {QStringLiteral("convert"), QStringLiteral(" plan.dxf"), QStringLiteral("--qgis-python"),
                                                   launcher, QStringLiteral("--minzoom"), QStringLiteral("14"), QStringLiteral("--maxzoom"),
                                                   QStringLiteral("14")});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("JOB DXF=[") + dir + QStringLiteral("/ plan.dxf]")), qPrintable(out));
        QVERIFY(QFileInfo::exists(dir + QStringLiteral("/ plan.mbtiles")));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/plan.mbtiles")));
        QCOMPARE(workspaces(), QStringList{});
    }

    // No hard links and a full disk: the earlier package's backup copy fails part way and is
    // removed; the earlier package and its hot journal stay as they were.
    void partial_backup_removed() {
#ifdef _WIN32
        QSKIP("a full disk is set up with a POSIX tmpfs");
#else
        if (::geteuid() != 0) QSKIP("a full disk needs a small tmpfs, which only root can mount");
        if (read_file(QStringLiteral("/proc/sys/fs/protected_hardlinks")).trimmed() != "1")
            QSKIP("hard links are refused here through fs.protected_hardlinks, which is off");
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"))) QSKIP("setpriv runs rastrel as another user");
        // Everything the runner (nobody) needs, where it can reach it: the build folder may be
        // closed to other users, so rastrel itself is copied there too.
        const QString shared = QStringLiteral("/tmp/rastrel-faults-nobody-%1").arg(QCoreApplication::applicationPid());
        const QString folder = shared + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(shared + QStringLiteral("/home/Documents")));
        QVERIFY(QDir().mkpath(folder));
        struct Unmount {
            QString dir;
            QString shared;
            ~Unmount() {
                if (!dir.isEmpty()) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
                QDir(shared).removeRecursively();
            }
        } unmount{QString(), shared};
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=320k,mode=0777") != 0)
            QSKIP("this machine does not allow mounting a tmpfs");
        unmount.dir = folder;
        QVERIFY(QFile::copy(plan_, shared + QStringLiteral("/plan.dxf")));
        QVERIFY(QFile::copy(fake_, shared + QStringLiteral("/fake-ok")));
        QVERIFY(QFile::copy(QStringLiteral(RASTREL_CLI_PATH), shared + QStringLiteral("/rastrel")));
        ::chmod(QFile::encodeName(shared + QStringLiteral("/rastrel")).constData(), 0755);
        for (const QString& p : {shared, shared + QStringLiteral("/home"), shared + QStringLiteral("/home/Documents")})
            ::chmod(QFile::encodeName(p).constData(), 0777);
        ::chmod(QFile::encodeName(shared + QStringLiteral("/fake-ok")).constData(), 0755);
        ::chmod(QFile::encodeName(shared + QStringLiteral("/plan.dxf")).constData(), 0644);
        // The earlier package belongs to root and only root writes it: the runner may not link
        // it (protected hard links) but reads it; with its hot journal it fills the disk so far
        // that its copy cannot fit.
        const QString out = folder + QStringLiteral("/plan.mbtiles");
        make_package(out, 50);
        // A writer that died with a small transaction open: a hot journal of a few pages.
        python(QStringLiteral("import os, sqlite3, sys\n"
                              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                              "c.execute('PRAGMA cache_size=1'); c.execute('BEGIN')\n"
                              "c.execute('UPDATE tiles SET tile_data = zeroblob(3001) WHERE tile_column < 13975')\n"
                              "os._exit(0)\n"),
               {out});
        QVERIFY(QFileInfo::exists(out + QStringLiteral("-journal")));
        ::chmod(QFile::encodeName(out).constData(), 0644);
        ::chmod(QFile::encodeName(out + QStringLiteral("-journal")).constData(), 0644);
        const QByteArray before = digest(out);
        const QByteArray journal = digest(out + QStringLiteral("-journal"));
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("HOME"), shared + QStringLiteral("/home"));
        e.insert(QStringLiteral("TMPDIR"), shared);
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 shared + QStringLiteral("/rastrel"), QStringLiteral("convert"), shared + QStringLiteral("/plan.dxf"),
                 QStringLiteral("--qgis-python"), shared + QStringLiteral("/fake-ok"), QStringLiteral("--minzoom"), QStringLiteral("14"),
                 QStringLiteral("--maxzoom"), QStringLiteral("14"), QStringLiteral("--output"), out});
        QVERIFY(p.waitForFinished(60000));
        Result r;
        r.status = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(r.status == 1, qPrintable(r.out + p.readAllStandardError()));
        QVERIFY2(r.last_line().startsWith(QStringLiteral("[FATAL] No space left on device: ")), qPrintable(r.last_line()));
        QCOMPARE(leftovers(folder), QStringList{});
        QCOMPARE(digest(out), before);
        QCOMPARE(digest(out + QStringLiteral("-journal")), journal);
#endif
    }

    // Another program is writing the earlier package: the run ends before QGIS starts, and that
    // program's transaction completes.
    void package_being_written_data() {
        QTest::addColumn<bool>("wal");
        QTest::newRow("rollback journal") << false;
        QTest::newRow("WAL") << true;
    }

    void package_being_written() {
        QFETCH(bool, wal);
        const QString folder = path(wal ? QStringLiteral("written-wal") : QStringLiteral("written-journal"));
        QVERIFY(QDir().mkpath(folder));
        const QString out = folder + QStringLiteral("/plan.mbtiles");
        make_package(out);
        const QString go = out + QStringLiteral(".go");
        QProcess writer;
        writer.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import os, sqlite3, sys, time\n"
                                     "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "if sys.argv[3] == 'wal': c.execute('PRAGMA journal_mode=WAL')\n"
                                     "c.execute('BEGIN IMMEDIATE')\n"
                                     "c.execute('INSERT INTO tiles VALUES (15, 1, 1, zeroblob(100))')\n"
                                     "print('open', flush=True)\n"
                                     "while not os.path.exists(sys.argv[2]): time.sleep(0.02)\n"
                                     "try:\n"
                                     "    c.execute('COMMIT'); print('committed', flush=True)\n"
                                     "except Exception as e:\n"
                                     "    print('failed', e, flush=True)\n"),
                      out, go, wal ? QStringLiteral("wal") : QStringLiteral("journal")});
        QVERIFY(writer.waitForReadyRead(30000));
        const QString started = path(wal ? QStringLiteral("written-wal.started") : QStringLiteral("written-journal.started"));
        const QString launcher = fake(QStringLiteral("fake-written"), QStringLiteral("open(%1, 'w').write('x')\njob_package(OUT)\nsay('DONE')")
                                                                          .arg(QLatin1Char('\'') + started + QLatin1Char('\'')));
        const Result r = rastrel({QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), launcher, QStringLiteral("--minzoom"),
                                  QStringLiteral("14"), QStringLiteral("--maxzoom"), QStringLiteral("14"), QStringLiteral("--output"), out});
        write_file(go, "");
        QVERIFY(writer.waitForFinished(30000));
        const QString writer_out = QString::fromUtf8(writer.readAllStandardOutput());
        QCOMPARE(r.status, 1);
        QCOMPARE(r.last_line(), QStringLiteral("[FATAL] 다른 프로그램이 출력 파일을 사용 중입니다: '%1'. 그 프로그램의 작업이 끝난 뒤 다시 실행하세요.").arg(out));
        QVERIFY(!QFileInfo::exists(started));  // QGIS never started
        QVERIFY2(writer_out.contains(QStringLiteral("committed")), qPrintable(writer_out));
        // The other program's row is in the earlier package, which is still the earlier one.
        rastrel::sql::Connection c(out, SQLITE_OPEN_READONLY);
        rastrel::sql::Statement st(c, "SELECT COUNT(*) FROM tiles WHERE zoom_level = 15");
        QVERIFY(st.step());
        QCOMPARE(st.int64(0), qint64(1));
        QCOMPARE(workspaces(), QStringList{});
        QCOMPARE(leftovers(folder), QStringList{});
    }

    // Standard output on a full device is not a closed pipe: the cause is named on standard error.
    void standard_output_on_a_full_device() {
#ifdef _WIN32
        QSKIP("/dev/full");
#else
        const QString out = path(QStringLiteral("full-stdout/plan.mbtiles"));
        QVERIFY(QDir().mkpath(QFileInfo(out).absolutePath()));
        make_package(out);
        const QByteArray before = digest(out);
        QProcess p;
        p.setProcessEnvironment(env());
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(RASTREL_CLI_PATH), {QStringLiteral("convert"), plan_, QStringLiteral("--qgis-python"), fake_,
                                                   QStringLiteral("--output"), out});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!err.isEmpty());
        QVERIFY2(err.last().startsWith(QStringLiteral("rastrel: 표준 출력에 쓸 수 없어(No space left on device) 실행을 중단했습니다.")),
                 qPrintable(err.last()));
        QCOMPARE(digest(out), before);
        QCOMPARE(workspaces(), QStringList{});
#endif
    }

    // ------------------------------------------------------------------ the drawing itself (real QGIS)
    void drawing_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("last");
        // A run refused for its size did not fail: its last line says it was not started, after
        // the refusal's reasons.
        QTest::newRow("stray entity at (0,0): refused before the tiles")
            << "stray" << QStringList{} << 1 << "[INFO] 예상 타일 수 9,706,041개";
        QTest::newRow("stray entity, limit below a small estimate")
            << "stray" << QStringList{"--minzoom", "6", "--maxzoom", "8", "--max-tiles", "10"} << 1
            << "[INFO] 예상 타일 수 ";
        // A limit given on the command line that the tiles stay under, strays included, draws
        // them all.
        QTest::newRow("stray entity, limit raised: it runs")
            << "stray" << QStringList{"--minzoom", "6", "--maxzoom", "8", "--max-tiles", "1000"} << 0 << "=== 완료 ===";
        // Under the default limit the stray still multiplies the tiles: refused, and named.
        QTest::newRow("stray entity under the default limit: refused, named")
            << "stray" << QStringList{"--minzoom", "6", "--maxzoom", "8"} << 1
            << "[INFO] 멀리 떨어진 요소 때문에 예상 타일 수가 ";
        QTest::newRow("stray entity, --drop-strays: it runs without it")
            << "stray" << QStringList{"--minzoom", "6", "--maxzoom", "8", "--drop-strays"} << 0 << "=== 완료 ===";
        QTest::newRow("stray entity, no limit: everything drawn")
            << "stray" << QStringList{"--minzoom", "6", "--maxzoom", "8", "--max-tiles", "0"} << 0 << "=== 완료 ===";
        QTest::newRow("drawing without entities")
            << "empty" << QStringList{} << 1 << "[FATAL] DXF에 그릴 요소가 없습니다(빈 도면).";
    }

    void drawing() {
        QFETCH(QString, which);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, last);
        const QString out = path(QStringLiteral("drawing-%1.mbtiles").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        make_package(out);
        const QByteArray before = digest(out);
        const Result r = rastrel(QStringList{QStringLiteral("convert"), which == QLatin1String("stray") ? stray_ : empty_,
                                             QStringLiteral("--qgis-python"), rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON),
                                             QStringLiteral("--output"), out} +
                                 extra);
        QVERIFY2(r.status == status, qPrintable(r.out + r.err));
        if (last.startsWith(QStringLiteral("[INFO] 예상 타일 수")) ||
            last.startsWith(QStringLiteral("[INFO] 멀리 떨어진 요소"))) {
            QCOMPARE(r.last_line(), QStringLiteral("[INFO] 작업을 시작하지 않았습니다."));
            QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            const QString reason = lines.value(lines.size() - 2);
            QVERIFY2(reason.startsWith(last), qPrintable(reason));
            QVERIFY2(reason.contains(QStringLiteral("POINT (0.00, 0.00) 레이어 '0'")), qPrintable(reason));
            // The extent in the drawing's own coordinates shows the stray point at 0, and in degrees.
            QVERIFY2(reason.contains(QStringLiteral("도면 범위 EPSG:5186 X 0.00 ~ ")), qPrintable(reason));
            QVERIFY2(reason.contains(QStringLiteral("/ 경위도 경도 ")), qPrintable(reason));
            // Neither the job's own report of the refusal nor Python's traceback, and no failure.
            QVERIFY2(!r.out.contains(QStringLiteral("Traceback")) && !r.out.contains(QStringLiteral("[FATAL]")), qPrintable(r.out));
            QVERIFY2(!r.out.contains(QStringLiteral("PROGRESS ")), "the tiles algorithm must not start");
            QVERIFY2(r.ms < 60000, qPrintable(QString::number(r.ms)));
        } else {
            QVERIFY2(r.last_line().startsWith(last), qPrintable(r.last_line()));
        }
        if (status == 0) {
            QVERIFY(count(out) > 0);
        } else {
            QCOMPARE(digest(out), before);
        }
        QCOMPARE(workspaces(), QStringList{});
        // QGIS's own temporary files and runtime folder went with the workspace.
        QCOMPARE(QDir(tmp_root_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    }

    // ------------------------------------------------------------------ where it lands (real QGIS)
    // The landing check before the tiles, a table of drawings and systems: the sample placed
    // right (5186) and read in the common mix-ups, a drawing 30 km out to sea, one on Ulleungdo
    // and one on Dokdo, each in its own right system. A place that needs checking is refused
    // (exit 1, the refusal then "작업을 시작하지 않았습니다.", no tile drawn, the earlier package's
    // checksum unchanged) and converted with --accept-place; the others convert as they are.
    void landing_data() {
        QTest::addColumn<QString>("kind");     // "sample", or a kind of dxf_fixtures.py
        QTest::addColumn<QString>("epsg");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("place");    // the start of the place found
        QTest::addColumn<QString>("concern");  // why it needs checking
        QTest::addColumn<QString>("near");     // a system the refusal names as near a town
        QTest::newRow("sample, 5186 (right)") << "sample" << "5186" << false << "서울 종로구 부근" << QString() << QString();
        QTest::newRow("sample as 5181") << "sample" << "5181" << true << "경기 연천군에서 4"
                                        << "군사분계선 북쪽입니다" << "중부(Central) / EPSG:5186(서울 종로구 부근";
        QTest::newRow("sample as 5174") << "sample" << "5174" << true << "경기 연천군에서 4"
                                        << "군사분계선 북쪽입니다" << "중부(Central) / EPSG:5186(서울 종로구 부근";
        QTest::newRow("sample as 32652") << "sample" << "32652" << true << "한반도 밖"
                                         << "한반도와 그 주변 바다를 벗어났습니다" << "중부(Central) / EPSG:5186(서울 종로구 부근";
        QTest::newRow("30 km off Pohang, 5187 (right)") << "landing_offshore" << "5187" << true << "경북 포항시에서 30 km"
                                                        << "가장 가까운 시·군·구에서 25 km 넘게 떨어져 있습니다"
                                                        // the Korean belts all read its numbers as some place inland
                                                        << "중부(Central) / EPSG:5174(충북 음성군 부근 (2 km))";
        QTest::newRow("Ulleungdo, 5188 (right)") << "landing_ulleungdo" << "5188" << false << "경북 울릉군 부근" << QString() << QString();
        QTest::newRow("Dokdo, 5188 (right)") << "landing_dokdo" << "5188" << false << "경북 울릉군 독도 부근" << QString() << QString();
    }

    void landing() {
        QFETCH(QString, kind);
        QFETCH(QString, epsg);
        QFETCH(bool, asked);
        QFETCH(QString, place);
        QFETCH(QString, concern);
        QFETCH(QString, near);
        QString dxf = plan_;
        if (kind != QLatin1String("sample")) {
            dxf = path(kind + QStringLiteral(".dxf"));
            if (!QFileInfo::exists(dxf)) {
                const QString error = rastrel::testing::write_dxf(kind, dxf);
                QVERIFY2(error.isEmpty(), qPrintable(error));
            }
        }
        const QString out = path(QStringLiteral("landing-%1-%2.mbtiles").arg(kind, epsg));
        make_package(out);
        const QByteArray before = digest(out);
        const QStringList args{QStringLiteral("convert"), dxf, QStringLiteral("--epsg"), epsg,
                               QStringLiteral("--qgis-python"), rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON),
                               QStringLiteral("--minzoom"), QStringLiteral("14"), QStringLiteral("--maxzoom"), QStringLiteral("15"),
                               QStringLiteral("--output"), out};
        const Result r = rastrel(args);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!asked) {
            QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
            QCOMPARE(r.last_line(), QStringLiteral("=== 완료 ==="));
            QVERIFY2(lines.contains(QStringLiteral("  - place: ") + place + QStringLiteral(" (")) ||
                         !lines.filter(QRegularExpression(QStringLiteral("^  - place: ") + QRegularExpression::escape(place))).isEmpty(),
                     qPrintable(r.out));
            QVERIFY2(!r.out.contains(QStringLiteral("좌표계 확인")) && !r.out.contains(QStringLiteral("[WARN]")), qPrintable(r.out));
            QVERIFY(digest(out) != before);
            QVERIFY(count(out) > 0);
            return;
        }
        QVERIFY2(r.status == 1, qPrintable(r.out + r.err));
        QCOMPARE(r.last_line(), QStringLiteral("[INFO] 작업을 시작하지 않았습니다."));
        const QString reason = lines.value(lines.size() - 2);
        QVERIFY2(reason.startsWith(QStringLiteral("[INFO] 좌표계 확인: 도면이 놓이는 곳은 ") + place), qPrintable(reason));
        QVERIFY2(reason.contains(concern), qPrintable(reason));
        const CrsName chosen = crs_name(epsg);
        QVERIFY2(reason.contains(QStringLiteral("선택한 좌표계: ") + chosen), qPrintable(reason));
        if (near.isEmpty())
            QVERIFY2(reason.contains(QStringLiteral("다른 좌표계로 읽어도 시·군·구 가까이 놓이지 않습니다.")), qPrintable(reason));
        else
            QVERIFY2(reason.contains(QStringLiteral("시·군·구 가까이 놓이는 좌표계: ") + near), qPrintable(reason));
        QVERIFY2(reason.endsWith(QStringLiteral("--accept-place).")), qPrintable(reason));
        // Nothing drawn, no failure reported, the earlier package as it was.
        QVERIFY2(!r.out.contains(QStringLiteral("PROGRESS ")) && !r.out.contains(QStringLiteral("[FATAL]")) &&
                     !r.out.contains(QStringLiteral("Traceback")),
                 qPrintable(r.out));
        QCOMPARE(digest(out), before);
        QCOMPARE(workspaces(), QStringList{});
        qInfo("%s: refused, earlier package sha256 %s before and after; %s", QTest::currentDataTag(), before.constData(),
              qPrintable(reason));

        // Accepted: drawn where it lands; what only the package shows is still said after it.
        const Result accepted = rastrel(args + QStringList{QStringLiteral("--accept-place")});
        QVERIFY2(accepted.status == 0, qPrintable(accepted.out + accepted.err));
        QCOMPARE(accepted.last_line(), QStringLiteral("=== 완료 ==="));
        QVERIFY2(!accepted.out.contains(QStringLiteral("[INFO] 좌표계 확인")), qPrintable(accepted.out));
        QCOMPARE(accepted.out.contains(QStringLiteral("[WARN] 결과 위치가 한반도")), epsg == QLatin1String("32652"));
        QVERIFY(digest(out) != before);
        QVERIFY(count(out) > 0);
    }

    // A batch goes on after a drawing refused for its place; its earlier package stays.
    void landing_batch() {
        const QString folder = path(QStringLiteral("landing-batch"));
        QVERIFY(QDir().mkpath(folder));
        const QString wrong = folder + QStringLiteral("/sample.dxf");
        const QString right = folder + QStringLiteral("/kakao.dxf");
        QVERIFY(QFile::copy(plan_, wrong));
        // A small square at Seoul City Hall in EPSG:5181's own metres.
        python(QStringLiteral("import ezdxf, sys\n"
                              "d = ezdxf.new('R2010'); m = d.modelspace()\n"
                              "x, y = 198000, 451800\n"
                              "for a, b in [((x, y), (x + 200, y)), ((x + 200, y), (x + 200, y + 200)), ((x + 200, y + 200), (x, y + 200)), ((x, y + 200), (x, y))]: m.add_line(a, b)\n"
                              "d.saveas(sys.argv[1])\n"),
               {right});
        make_package(folder + QStringLiteral("/sample.mbtiles"));
        const QByteArray before = digest(folder + QStringLiteral("/sample.mbtiles"));
        const Result r = rastrel({QStringLiteral("convert"), wrong, right, QStringLiteral("--epsg"), QStringLiteral("5181"),
                                  QStringLiteral("--qgis-python"), rastrel::testing::qgis_python(RASTREL_QGIS_PYTHON),
                                  QStringLiteral("--minzoom"), QStringLiteral("14"), QStringLiteral("--maxzoom"), QStringLiteral("15")});
        QVERIFY2(r.status == 1, qPrintable(r.out + r.err));
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{QStringLiteral("=== 일괄 변환 결과: 도면 2개 중 1개 완료 ==="),
                              QStringLiteral("  시작하지 않음: sample.dxf"),
                              lines.last()}));
        QVERIFY2(lines.last().startsWith(QStringLiteral("  완료: kakao.dxf (")), qPrintable(lines.last()));
        QVERIFY2(lines.last().contains(QStringLiteral("서울 ")), qPrintable(lines.last()));
        QCOMPARE(digest(folder + QStringLiteral("/sample.mbtiles")), before);
        QVERIFY(count(folder + QStringLiteral("/kakao.mbtiles")) > 0);
    }

    // ------------------------------------------------------------------ the other commands
    void count_tiles_beside_hot_journal() {
        const QString db = path(QStringLiteral("counted.mbtiles"));
        make_package(db, 5);
        leave_sidecar(db, QStringLiteral("journal"));
        const QByteArray file_before = digest(db);
        const QByteArray journal_before = digest(db + QStringLiteral("-journal"));
        const Result r = rastrel({QStringLiteral("count-tiles"), db});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("5\n"));  // the committed state, the dead transaction rolled back
        QCOMPARE(digest(db), file_before);
        QCOMPARE(digest(db + QStringLiteral("-journal")), journal_before);
        QCOMPARE(workspaces(), QStringList{});
    }

    void fix_metadata_minzoom_data() {
        QTest::addColumn<QString>("minzoom");
        QTest::addColumn<QString>("message");
        QTest::newRow("above 19") << "25" << "--minzoom은 0~19 사이여야 합니다: 25";
        QTest::newRow("negative") << "-1" << "--minzoom은 0~19 사이여야 합니다: -1";
        QTest::newRow("above the file's highest zoom") << "15" << "--minzoom 15이(가) 파일의 최대 줌 14보다 큽니다.";
    }

    void fix_metadata_minzoom() {
        QFETCH(QString, minzoom);
        QFETCH(QString, message);
        const QString db = path(QStringLiteral("fix-%1.mbtiles").arg(minzoom));
        make_package(db);
        const QByteArray before = digest(db);
        const Result r = rastrel({QStringLiteral("fix-metadata"), db, QStringLiteral("--minzoom"), minzoom});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, QStringLiteral("rastrel: ") + message + QLatin1Char('\n'));
        QCOMPARE(digest(db), before);
    }
};

QTEST_GUILESS_MAIN(RastrelFaults)
#include "tst_cli_rastrel_faults.moc"
