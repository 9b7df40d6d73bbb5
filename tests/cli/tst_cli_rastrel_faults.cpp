// The faults a user's machine brings, one row each, played through `rastrel`: an earlier package
// with a hot journal or a WAL, a repair that fails, a full disk, a killed child, two runs into one
// output, hostile output paths, stop signals and a closed standard output, a stray entity, an
// empty drawing, and the messages that must name the cause. Each row checks the exit status and
// the last line, the earlier package's bytes, that no workspace and no child process remain, and
// that no sidecar is left to pair with the new file. The drawing cases run real QGIS.
#include "rastrel/sqlite_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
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
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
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
        fake_ = fake(QStringLiteral("fake-ok"), QStringLiteral("say('PROGRESS 50%')\npackage(OUT)\nsay('DONE')"));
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
            << "journal" << "package(OUT, zoom=None)\nsay('DONE')" << 1
            << "[FATAL] tiles 데이터가 없습니다." << false;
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
            << "plain" << "sys.stderr.write('Traceback (most recent call last):\\n  File \"x\"\\nValueError: bad\\n')\nsys.exit(1)"
            << 1 << "[FATAL] QGIS 작업이 종료 코드 1(으)로 끝났습니다: ValueError: bad" << false;
        QTest::newRow("full disk while the package is brought beside the output")
            << "journal" << "package(OUT, tiles=40, blob=50000)\nsay('DONE')" << 1 << "[FATAL] " << true;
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

        const QString launcher_path = launcher == QLatin1String("qgis") ? QStringLiteral(RASTREL_QGIS_PYTHON)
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
        if (kind == QLatin1String("nofolder")) out = dir + QStringLiteral("/missing/plan.mbtiles");
        if (kind == QLatin1String("long")) out = dir + QLatin1Char('/') + QString(300, QLatin1Char('a')) + QStringLiteral(".mbtiles");
        const QByteArray dxf_before = read_file(dxf);
        const QStringList entries_before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

        QStringList args{QStringLiteral("convert"), dxf, QStringLiteral("--qgis-python"), launcher};
        if (kind != QLatin1String("derived")) args << QStringLiteral("--output") << out;
        const Result r = rastrel(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("rastrel: ") + message), qPrintable(r.err));
        // Nothing was written: the drawing as it was, no new entry, QGIS never started.
        QCOMPARE(read_file(dxf), dxf_before);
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
        QTest::newRow("stray entity, limit raised: it runs")
            << "stray" << QStringList{"--minzoom", "6", "--maxzoom", "8", "--max-tiles", "1000"} << 0 << "=== 완료 ===";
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
                                             QStringLiteral("--qgis-python"), QStringLiteral(RASTREL_QGIS_PYTHON),
                                             QStringLiteral("--output"), out} +
                                 extra);
        QVERIFY2(r.status == status, qPrintable(r.out + r.err));
        if (last.startsWith(QStringLiteral("[INFO] 예상 타일 수"))) {
            QCOMPARE(r.last_line(), QStringLiteral("[INFO] 작업을 시작하지 않았습니다."));
            QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            const QString reason = lines.value(lines.size() - 2);
            QVERIFY2(reason.startsWith(last), qPrintable(reason));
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
