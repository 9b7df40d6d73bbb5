// The `rastrel` program, run as a user would run it: exit statuses, what reaches standard output
// and standard error, and real conversions under QGIS.

#include "cli.h"
#include "cli_test_support.h"
#include "fake_launcher.h"

#include "rastrel/jobfile.h"
#include "rastrel/mbtiles.h"
#include "rastrel/render.h"
#include "rastrel/settings.h"
#include "rastrel/text.h"
#include "rastrel/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace clitest;

namespace {
// Whether the process with this id still runs.
bool child_running(qint64 pid) {
#ifdef _WIN32
    // The handle asks for SYNCHRONIZE alone, the right needed to wait on the process. A null
    // handle, as for an id that no process has, counts as not running.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    // A process handle becomes signalled when the process ends. Waiting 0 ms therefore only polls:
    // WAIT_TIMEOUT means it has not ended yet. The answer is stored first so that the handle can
    // be closed before returning.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    // Signal 0 delivers nothing and only checks that the process exists. A failure with an errno
    // other than ESRCH, such as EPERM, still means that there is such a process, so it counts as
    // running. A child that has ended but was not yet waited for by its parent also counts as
    // running here.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}
}  // namespace

// The refusal expected in the three rows of usage_and_rejected_input_data where the launcher is
// missing or is a folder.
static const QString LAUNCHER_MSG = rastrel::testing::LAUNCHER_REFUSAL;
using rastrel::testing::FakePlan;
using rastrel::testing::MbtilesBuilder;

// Qt Test runs initTestCase first, then the other slots in the order they are declared. A slot
// with a partner ending in _data runs once per row of that table, and QFETCH reads the row's
// columns by name. The tests share the folder, the home, the fake launcher and the drawing that
// initTestCase sets up. Those that need a launcher with another behaviour, or a folder free of
// other tests' files, make their own.
class RastrelCliTest : public QObject {
    Q_OBJECT

private:
    // Holds the files shared by the tests and is deleted with its contents when the test object is
    // destroyed, so paths into it stay usable through every slot.
    QTemporaryDir tmp_;
    // Given to each rastrel run as HOME. Outside Windows the saved settings are looked up below
    // it, in Documents.
    QString home_;
    QString fake_launcher_;
    QString dxf_;

    // This member hides clitest::rastrel inside the class, so the call has to name the namespace.
    // Names such as rastrel::testing still resolve, because the lookup of a name before :: ignores
    // functions.
    Result rastrel(const QStringList& args, int timeout_ms = 30000, const QString& cwd = QString()) {
        return clitest::rastrel(home_, args, timeout_ms, cwd);
    }

private slots:
    // When a check fails here, Qt Test does not run the test slots, so they can rely on the four
    // members being set.
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        home_ = tmp_.filePath(QStringLiteral("home"));
        // mkpath creates the missing parents too, so this one call makes both the home folder and
        // its Documents folder.
        QVERIFY(QDir().mkpath(home_ + QStringLiteral("/Documents")));
        // A stand-in for QGIS's launcher: prints a few protocol lines and writes a small MBTiles
        // at the job's own path, one tile per zoom level of the job, as many as it announced.
        fake_launcher_ = rastrel::testing::make_fake_launcher(
            tmp_.path(), QStringLiteral("fake-qgis"),
            FakePlan()
                .job_package(QStringLiteral("{job:out_temp}"), MbtilesBuilder().blob_bytes(2000))
                .out(QStringLiteral("PROGRESS 50%"))
                .out(QStringLiteral("DONE")));
        // The base name matters: a conversion without --output writes site.mbtiles beside this
        // drawing, and two tests look for it there.
        dxf_ = tmp_.filePath(QStringLiteral("site.dxf"));
        make_dxf(dxf_);
    }

    // One row per command line, with the exit status and a part of the text expected on each
    // stream. Usage errors and refused input give status 2, while the version and the help give 0
    // and write to standard output.
    void usage_and_rejected_input_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out_has");
        QTest::addColumn<QString>("err_has");
        // usage_and_rejected_input replaces these markers with the paths of the shared drawing and
        // the fake launcher before it runs the program.
        const QString dxf = QStringLiteral("@DXF@");
        const QString fake = QStringLiteral("@FAKE@");
        QTest::newRow("no command") << QStringList{} << 2 << "" << "명령을 지정하세요.";
        QTest::newRow("unknown command") << QStringList{"render"} << 2 << "" << "알 수 없는 명령: render";
        // Only the text before the number is checked here; version_is_the_project_version compares
        // the whole line.
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << "rastrel (ORVANTA Rastrel for ZR-9) " << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "사용법: rastrel <명령>" << "";
        QTest::newRow("convert help") << QStringList{"convert", "--help"} << 0
                                      << "사용법: rastrel convert DXF" << "";
        QTest::newRow("fix-metadata help") << QStringList{"fix-metadata", "--help"} << 0
                                           << "사용법: rastrel fix-metadata" << "";
        QTest::newRow("count-tiles help") << QStringList{"count-tiles", "--help"} << 0
                                          << "사용법: rastrel count-tiles" << "";
        QTest::newRow("crs help") << QStringList{"crs", "--help"} << 0 << "사용법: rastrel crs" << "";
        QTest::newRow("convert without DXF") << QStringList{"convert"} << 2 << ""
                                             << "변환할 DXF 파일을 하나 지정하세요.";
        QTest::newRow("unknown option") << QStringList{"convert", dxf, "--dpi", "300"} << 2 << ""
                                        << "알 수 없는 옵션: --dpi";
        QTest::newRow("option without value") << QStringList{"convert", dxf, "--epsg"} << 2 << ""
                                              << "--epsg 옵션에 값이 없습니다.";
        // The drawing and the launcher of this row are valid, so the EPSG code is the one reason
        // for refusal. The expected text goes on to a second line that lists the codes in the
        // order of the choices.
        QTest::newRow("refused EPSG") << QStringList{"convert", dxf, "--epsg", "4326", "--qgis-python", fake}
                                      << 2 << ""
                                      << "지원하지 않는 EPSG 코드입니다: 4326\n사용할 수 있는 코드: "
                                         "32652, 5179, 5185, 5186, 5187, 5188, 5181, 5173, 5174, 5175, 5176";
        QTest::newRow("EPSG not a number") << QStringList{"convert", dxf, "--epsg", "central"} << 2 << ""
                                           << "지원하지 않는 EPSG 코드입니다: central";
        QTest::newRow("missing launcher")
            << QStringList{"convert", dxf, "--qgis-python", "/nonexistent/python-qgis.bat"} << 2 << ""
            << LAUNCHER_MSG;
        // A path that merely exists is not enough: a folder gets the same refusal as a launcher
        // that is missing.
        QTest::newRow("launcher is a folder") << QStringList{"convert", dxf, "--qgis-python", "/tmp"}
                                              << 2 << "" << LAUNCHER_MSG;
        // The message shows the absolute path with the platform's separators, so the expected text
        // is built the same way. On Windows that adds a drive letter to the path given in the
        // arguments.
        QTest::newRow("missing DXF") << QStringList{"convert", "/nonexistent/a.dxf", "--qgis-python", fake}
                                     << 2 << ""
                                     << QStringLiteral("rastrel: DXF 파일을 찾을 수 없습니다: '%1'")
                                            .arg(QDir::toNativeSeparators(QFileInfo(QStringLiteral("/nonexistent/a.dxf")).absoluteFilePath()));
        // Both paths are wrong here and the launcher's message is expected, which pins the order
        // of the two checks.
        QTest::newRow("launcher checked before DXF")
            << QStringList{"convert", "/nonexistent/a.dxf", "--qgis-python", "/nonexistent/q"} << 2 << ""
            << LAUNCHER_MSG;
        // Both levels are usable on their own, but 16 is greater than 14. Such a pair is refused
        // instead of being swapped.
        QTest::newRow("swapped zoom levels")
            << QStringList{"convert", dxf, "--qgis-python", fake, "--minzoom", "16", "--maxzoom", "14"}
            << 2 << "" << "min zoom은 max zoom보다 클 수 없습니다.";
        QTest::newRow("zoom not a number")
            << QStringList{"convert", dxf, "--qgis-python", fake, "--minzoom", "abc"} << 2 << ""
            << "줌레벨은 숫자여야 합니다: abc";
        // The file exists but is a drawing, not an MBTiles file. The answer still concerns the
        // option, so a missing --minzoom is reported before the file's content matters.
        QTest::newRow("fix-metadata without minzoom") << QStringList{"fix-metadata", dxf} << 2 << ""
                                                      << "--minzoom 옵션이 필요합니다.";
        QTest::newRow("count-tiles without file") << QStringList{"count-tiles"} << 2 << ""
                                                  << "MBTiles 파일을 하나 지정하세요.";
    }

    void usage_and_rejected_input() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out_has);
        QFETCH(QString, err_has);
        // replaceInStrings changes the text inside each element, so a marker is found wherever it
        // stands in the arguments, and rows without markers pass through unchanged.
        args.replaceInStrings(QStringLiteral("@DXF@"), dxf_);
        args.replaceInStrings(QStringLiteral("@FAKE@"), fake_launcher_);
        const QString out_path = tmp_.filePath(QStringLiteral("site.mbtiles"));
        // None of the rows gives --output, so a conversion started by mistake would write here.
        // Without this removal, a file left by an earlier row would make the check at the end fail
        // for the wrong row.
        QFile::remove(out_path);
        const Result r = rastrel(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.out.contains(out_has), qPrintable(r.out));
        QVERIFY2(r.err.contains(err_has), qPrintable(r.err));
        // The rows with status 0 only print the help or the version, so the check is limited to
        // the refused ones.
        if (status != 0) QVERIFY2(!QFileInfo::exists(out_path), "a rejected input must not convert");
    }

    // The help is built from the option definitions the parser takes: every option of a command
    // (and --help, -h) stands in its help with the first line of its description, and every
    // option the help names is one the command takes (never "알 수 없는 옵션").
    void help_lists_every_option_data() {
        QTest::addColumn<QString>("command");  // empty: the program's own options
        QTest::newRow("program") << QString();
        for (const rastrel::cli::CommandDef& c : rastrel::cli::command_defs())
            QTest::newRow(qPrintable(c.name)) << c.name;
    }

    // Checks both directions: first from the definitions to the help text, then from the help text
    // back to what the parser accepts.
    void help_lists_every_option() {
        QFETCH(QString, command);
        const QStringList before = command.isEmpty() ? QStringList{} : QStringList{command};
        std::vector<rastrel::cli::OptionDef> defs = rastrel::cli::program_option_defs();
        for (const rastrel::cli::CommandDef& c : rastrel::cli::command_defs()) {
            if (c.name != command) continue;
            // A command takes --help (-h) beside its own options.
            const auto help = std::find_if(defs.begin(), defs.end(), [](const auto& o) { return o.name == QLatin1String("help"); });
            QVERIFY(help != defs.end());
            // The definition is copied before defs is assigned the command's own options. That
            // assignment invalidates the iterator, so reading through it afterwards would be
            // undefined.
            const rastrel::cli::OptionDef help_def = *help;
            defs = c.options;
            defs.push_back(help_def);
        }
        const Result help = rastrel(before + QStringList{QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        QVERIFY(help.err.isEmpty());
        const QStringList lines = help.out_lines();
        for (const rastrel::cli::OptionDef& o : defs) {
            QVERIFY2(!o.description.isEmpty(), qPrintable(o.name));
            // Builds the left column as the help prints it. An option named help with the short
            // name h and no value gives "-h, --help"; one that takes a value has the value's name
            // after a space.
            QString form = QStringLiteral("--") + o.name + (o.value.isEmpty() ? QString() : QLatin1Char(' ') + o.value);
            if (!o.short_name.isEmpty()) form = QLatin1Char('-') + o.short_name + QStringLiteral(", ") + form;
            // The pattern wants two spaces, the option's form, at least one space, and then the
            // first line of the description up to the line's end. Both parts are escaped so that
            // brackets or dots in them are matched literally. Passing both to one arg call keeps a
            // percent sign followed by a digit in the first from being taken as a place marker for
            // the second.
            const QRegularExpression row(QStringLiteral("^  %1 +%2$").arg(QRegularExpression::escape(form),
                                                                          QRegularExpression::escape(o.description.section(QLatin1Char('\n'), 0, 0))));
            QVERIFY2(lines.indexOf(row) >= 0, qPrintable(form + QStringLiteral(" is not listed:\n") + help.out));
        }
        // Whatever "--name" the help mentions is taken: a value option without its value is
        // asked for it, a flag is known.
        const QRegularExpression named(QStringLiteral("(?<![\\w-])--([a-z][a-z-]*)"));
        QStringList mentioned;
        for (auto it = named.globalMatch(help.out); it.hasNext();) mentioned << it.next().captured(1);
        mentioned.removeDuplicates();
        // With no names found, the loop below would pass without having checked anything.
        QVERIFY(!mentioned.isEmpty());
        for (const QString& name : mentioned) {
            // The option is given without a value and without the command's file, so many of these
            // runs are refused for other reasons. That is why the status is left unchecked and
            // only the "unknown" wording, which unknown options and unknown commands share, must
            // be absent.
            const Result r = rastrel(before + QStringList{QStringLiteral("--") + name});
            QVERIFY2(!r.err.contains(QStringLiteral("알 수 없는")), qPrintable(name + QStringLiteral(": ") + r.err));
        }
    }

    void crs_lists_the_eleven_choices_in_order() {
        const Result r = rastrel({QStringLiteral("crs")});
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out_lines();
        // The count is compared first because QStringList::at needs a valid index; a short listing
        // fails here instead of in the loop.
        QCOMPARE(lines.size(), int(rastrel::CRS_CHOICES.size()));
        for (size_t i = 0; i < rastrel::CRS_CHOICES.size(); ++i) {
            const auto& c = rastrel::CRS_CHOICES[i];
            // The star marks EPSG:5186 and the other lines have a space in its place, so the
            // columns stay aligned. The code is padded on the left to five characters: 5186 gives
            // "*  5186  " before its label, and 32652 gives "  32652  ".
            const QString mark = c.epsg == 5186 ? QStringLiteral("*") : QStringLiteral(" ");
            QCOMPARE(lines.at(int(i)), QStringLiteral("%1 %2  %3").arg(mark).arg(c.epsg, 5).arg(c.label));
        }
    }

    // The out column has two uses. For status 0 and 1 it is the whole standard output; for status
    // 2 it is the beginning of standard error, with @PATH@ replaced by the file's path.
    void count_tiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::newRow("three tiles") << "tiles" << 0 << "3\n";
        // A file that is plainly not a database counts as having no tiles and succeeds, unlike the
        // next row, where the header promises a database and the rest cannot be read.
        QTest::newRow("not SQLite") << "text" << 0 << "0\n";
        QTest::newRow("damaged behind the header") << "damaged" << 1 << "";
        // A file that cannot be read is named with its cause (usage status 2), never counted as 0.
        QTest::newRow("missing file") << "missing" << 2 << "rastrel: 파일이 없습니다: '@PATH@'";
        QTest::newRow("a folder") << "folder" << 2 << "rastrel: 폴더입니다. MBTiles 파일을 지정하세요: '@PATH@'";
#ifndef _WIN32
        // These two rows need mkfifo and Unix permissions, so they exist only outside Windows.
        QTest::newRow("a named pipe") << "fifo" << 2 << "rastrel: 일반 파일이 아닙니다(장치, 파이프 등): '@PATH@'";
        // The text stops at the opening bracket. The comparison uses startsWith, so whatever the
        // message puts inside the brackets is left unchecked.
        QTest::newRow("no read permission") << "unreadable" << 2 << "rastrel: 파일을 읽을 수 없습니다(";
#endif
    }

    void count_tiles() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, out);
        // The kind is part of the file name, so the rows do not touch each other's files. For the
        // kind "missing" nothing below creates the file.
        const QString path = tmp_.filePath(QStringLiteral("count-%1.mbtiles").arg(kind));
        if (kind == QLatin1String("tiles")) make_mbtiles(path, {{10, 1, 1}, {11, 2, 2}, {11, 3, 2}});
        if (kind == QLatin1String("text")) write_file(path, "not a database at all");
        // The length 16 takes in the literal's closing null byte, which belongs to the SQLite
        // header string; without the length it would be dropped. The 4,000 bytes after it are no
        // valid database content, so the file is recognised as SQLite but fails when read.
        if (kind == QLatin1String("damaged")) write_file(path, QByteArray("SQLite format 3", 16) + QByteArray(4000, '\x7f'));
        if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(path));
#ifndef _WIN32
        // Opening a pipe for reading normally blocks until someone opens it for writing, and
        // nobody does here. A program that opened it before checking its kind would hang until the
        // 10-second limit of the runs below.
        if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == QLatin1String("unreadable")) {
            // Root bypasses the permission bits, so the file would be readable and the row would
            // fail without cause.
            if (::geteuid() == 0) QSKIP("root reads a file without read permission");
            make_mbtiles(path, {{10, 1, 1}});
            // Permissions are taken away only after the package is written. Deleting the file
            // later needs rights on the folder, not on the file, so the temporary folder can still
            // be cleaned up.
            QFile::setPermissions(path, QFile::WriteOwner);
        }
#endif
        const Result r = rastrel({QStringLiteral("count-tiles"), path}, 10000);
        QCOMPARE(r.status, status);
        if (status == 2) {
            QCOMPARE(r.out, QString());
            QVERIFY2(r.err.startsWith(QString(out).replace(QStringLiteral("@PATH@"), QDir::toNativeSeparators(path))),
                     qPrintable(r.err));
            // The same check guards fix-metadata: a pipe never blocks it.
            const Result fix = rastrel({QStringLiteral("fix-metadata"), path, QStringLiteral("--minzoom"), QStringLiteral("0")}, 10000);
            QCOMPARE(fix.status, 2);
            QCOMPARE(fix.err, r.err);
            return;
        }
        QCOMPARE(r.out, out);
        if (status == 1) QVERIFY2(r.err.startsWith(QStringLiteral("[FATAL] ")), qPrintable(r.err));
    }

    void fix_metadata_prints_the_nine_rows() {
        // The extra dot shows how the name is made: only the last suffix is dropped, so
        // "plan.rev.mbtiles" becomes "plan.rev". That also replaces the name "old" which
        // make_mbtiles stored.
        const QString path = tmp_.filePath(QStringLiteral("plan.rev.mbtiles"));
        // zoom 1, column 1, TMS row 0: the south-east quarter of the world.
        make_mbtiles(path, {{1, 1, 0}});
        // The only tile is at zoom 1 while --minzoom is 0. The expected minzoom=0 therefore comes
        // from the option, and maxzoom=1 agrees with the tile.
        const Result r = rastrel({QStringLiteral("fix-metadata"), path, QStringLiteral("--minzoom"), QStringLiteral("0")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out_lines(),
                 (QStringList{"name=plan.rev", "format=jpg", "minzoom=0", "maxzoom=1",
                              "bounds=0.0,-85.0511287798066,180.0,0.0", "type=baselayer", "version=1.1",
                              "scheme=xyz", "description=ORVANTA Rastrel (QGIS official) fixed metadata"}));
    }

    void fix_metadata_failure_exits_1() {
        const QString path = tmp_.filePath(QStringLiteral("empty.mbtiles"));
        // A well-formed package with no tile rows. There is nothing to derive bounds or a highest
        // zoom from, so the command fails at run time with status 1, not with the usage status 2.
        make_mbtiles(path, {});
        const Result r = rastrel({QStringLiteral("fix-metadata"), path, QStringLiteral("--minzoom"), QStringLiteral("6")});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QStringLiteral("[FATAL] tiles 데이터가 없습니다.\n"));
    }

    // Zoom levels are clamped exactly as the window does, and the log lines are the window's.
    void convert_clamps_zoom_and_prints_the_log_lines() {
        const QString out = tmp_.filePath(QStringLiteral("clamped.mbtiles"));
        // Both levels lie above the highest one allowed, so 25 and 30 both become 19. The job then
        // covers a single level, and the fake launcher, which writes one tile per level, announces
        // one tile.
        const Result r = rastrel({QStringLiteral("convert"), dxf_, QStringLiteral("--qgis-python"), fake_launcher_,
                                  QStringLiteral("--minzoom"), QStringLiteral("25"), QStringLiteral("--maxzoom"),
                                  QStringLiteral("30"), QStringLiteral("--epsg"), QStringLiteral("5179"),
                                  QStringLiteral("--output"), out});
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out_lines();
        // Index 1 is EPSG:5179, the second entry of the choices, so this line depends on their
        // order.
        const QString label5179 = rastrel::CRS_CHOICES[1].label;
        const QStringList expected_head{
            "[INFO] ORVANTA Rastrel for ZR-9",
            "=== 작업 시작 ===",
            "INPUT DXF: " + QDir::toNativeSeparators(dxf_),
            "OUTPUT: " + QDir::toNativeSeparators(out),
            "CRS 선택: " + label5179,
            "CRS EPSG 코드(프로그램이 사용): EPSG:5179",
            "EPSG:5179  ZOOM:19~19  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz",
            "BG:#FFF4B0  EXTENT_MARGIN:0.05분",
            "",
            "EST_TILES_TOTAL: 1",
            "PROGRESS 50%",
            "DONE",
        };
        QCOMPARE(lines.mid(0, expected_head.size()), expected_head);
        // Lines between the fixed head and the last seven are not compared, apart from this one.
        // For the centre checked below: zoom 19 has 524,288 columns, each about 0.00069° wide, so
        // the middle of column 0 lies near -179.99966°, printed as 179.9997°W.
        QVERIFY2(lines.contains(QStringLiteral("[DEBUG] exitcode=0 done=True tiles=1 ok=True")), qPrintable(r.out));
        // The fake's one tile (column 0, TMS row 0) is the world's south-west corner: rastrel
        // prints the centre and the warning as the window logs them.
        QCOMPARE(lines.mid(lines.size() - 7),
                 (QStringList{"[AUTO FIX] metadata updated.", "  - tiles: 1",
                              "  - type/scheme/format: baselayer/xyz/jpg",
                              "  - center: 179.9997°W, 85.0511°S",
                              "  - place: 한반도 밖 (가장 가까운 시·군·구: 제주 서귀포시, 13368 km)",
                              "[WARN] 결과 위치가 한반도 주변(경도 124~132°, 위도 33~43°)을 벗어났습니다. "
                              "선택한 좌표계: 통합(UTM-K) / EPSG:5179, 결과 중심: 179.9997°W, 85.0511°S. "
                              "DXF 좌표계 선택이 맞는지 확인하세요.",
                              "=== 완료 ==="}));
        // Stage texts go to standard error, one per line when it is not a terminal.
        QVERIFY2(r.err.contains(QStringLiteral("상태: QGIS 렌더링 50%\n")), qPrintable(r.err));
        // Completion must be the last thing on standard error, so an error message after it would
        // fail the test.
        QVERIFY2(r.err.endsWith(QStringLiteral("상태: 완료\n")), qPrintable(r.err));
    }

    // The saved launcher (the window's setting) is the default for --qgis-python.
    void convert_uses_the_saved_launcher() {
#ifdef _WIN32
        // Windows finds the profile through the user's account, not the environment: the test
        // uses the profile's own settings file and puts back what was there.
        const QString config = rastrel::CONFIG_PATH;
#else
        const QString config = home_ + QStringLiteral("/Documents/orvanta_rastrel_config.json");
#endif
        const bool had = QFileInfo::exists(config);
        const QByteArray before = read_file(config);
        // The guard also runs when a QCOMPARE or QVERIFY below returns early, so a failing test
        // still puts the settings back. Otherwise the saved launcher would stay for later runs. It
        // captures by reference, which works because the variables it uses are declared before it
        // and so outlive it.
        const auto restore = qScopeGuard([&] {
            if (had) write_file(config, before);
            else QFile::remove(config);
        });
        QDir().mkpath(QFileInfo(config).absolutePath());
        QByteArray launcher = QDir::toNativeSeparators(fake_launcher_).toUtf8();
        launcher.replace("\\", "\\\\");  // as JSON writes a backslash
        write_file(config, QByteArray("{\n  \"qgis_python\": \"") + launcher + "\"\n}");
        const QString out = tmp_.filePath(QStringLiteral("saved.mbtiles"));
        const Result r = rastrel({QStringLiteral("convert"), dxf_, QStringLiteral("--output"), out});
        QCOMPARE(r.status, 0);
        // Without zoom options the defaults apply. The fake launcher writes one tile per level, so
        // 13 tiles stand for 13 levels.
        QVERIFY(r.out.contains(QStringLiteral("EST_TILES_TOTAL: 13")));
    }

    // Relative paths name files of the working folder: the launcher checked there is the one run
    // (not a program of that name found on PATH), and the log shows absolute paths.
    void convert_relative_paths() {
        const QString out = tmp_.filePath(QStringLiteral("site.mbtiles"));
        QFile::remove(out);
        // The drawing and the launcher are given as bare file names, and the last argument makes
        // the shared folder the working folder. Without --output the package goes beside the
        // drawing, and levels 3 and 4 give the two tiles checked below.
        const Result r = rastrel({QStringLiteral("convert"), QStringLiteral("site.dxf"), QStringLiteral("--qgis-python"),
                                  QFileInfo(fake_launcher_).fileName(), QStringLiteral("--minzoom"), QStringLiteral("3"),
                                  QStringLiteral("--maxzoom"), QStringLiteral("4")},
                                 30000, tmp_.path());
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        const QStringList lines = r.out_lines();
        // Positions 2 and 3 are the input and output lines of the fixed head that
        // convert_clamps_zoom_and_prints_the_log_lines compares in full.
        QCOMPARE(lines.at(2), QStringLiteral("INPUT DXF: ") + QDir::toNativeSeparators(dxf_));
        QCOMPARE(lines.at(3), QStringLiteral("OUTPUT: ") + QDir::toNativeSeparators(out));
        QVERIFY2(lines.contains(QStringLiteral("[DEBUG] exitcode=0 done=True tiles=2 ok=True")), qPrintable(r.out));
        QFile::remove(out);
    }

    // A file at the output path that is not an MBTiles package is never replaced without a word:
    // refused before QGIS starts (status 2, the file named with what it is, its bytes kept),
    // unless --replace-other is given. An earlier package is replaced as before.
    void file_at_the_output_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replace_other");
        QTest::addColumn<QString>("what");  // empty: converted (status 0)
        QTest::newRow("JPEG renamed .mbtiles") << "jpeg" << false << "JPEG 그림";
        QTest::newRow("JPEG, --replace-other") << "jpeg" << true << "";
        QTest::newRow("another DXF given as --output") << "dxf" << false << "DXF 도면";
        QTest::newRow("empty file") << "empty" << false << "빈 파일, 0바이트";
        QTest::newRow("SQLite without tiles") << "sqlite" << false << "tiles 테이블이 없는 SQLite 데이터베이스";
        QTest::newRow("SQLite without tiles, --replace-other") << "sqlite" << true << "";
        QTest::newRow("earlier package") << "package" << false << "";
    }

    // Puts a file of the given kind at the output path, converts, and then follows one of two
    // paths: a refusal that leaves everything untouched, or a replacement by a new package.
    void file_at_the_output() {
        QFETCH(QString, kind);
        QFETCH(bool, replace_other);
        QFETCH(QString, what);
        QTemporaryDir dir;
        // Writing this file is the launcher's first step, so its presence shows whether the
        // launcher was started at all.
        const QString marker = dir.filePath(QStringLiteral("job-started"));
        const QString launcher = rastrel::testing::make_fake_launcher(
            dir.path(), QStringLiteral("marking-qgis"),
            FakePlan()
                .write_file(marker, "started")
                .job_package(QStringLiteral("{job:out_temp}"), MbtilesBuilder().blob_bytes(2000))
                .out(QStringLiteral("DONE")));
        QString out = dir.filePath(QStringLiteral("site.mbtiles"));
        if (kind == QLatin1String("dxf")) {
            // This kind uses another output name and a copy of the shared drawing, so the output
            // is a real DXF but not the input file itself.
            out = dir.filePath(QStringLiteral("other.dxf"));
            write_file(out, read_file(dxf_));
        }
        if (kind == QLatin1String("jpeg"))
            write_file(out, QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(5000, 'p'));
        if (kind == QLatin1String("empty")) write_file(out, QByteArray());
        if (kind == QLatin1String("sqlite")) {
            // The builder writes its rows to a table called survey, which gives a valid SQLite
            // file without a tiles table.
            const QString error = MbtilesBuilder().table(QStringLiteral("survey")).tiles({{3, 1, 1}}).write(out);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        if (kind == QLatin1String("package")) make_mbtiles(out, {{3, 1, 1}});
        const QByteArray before = read_file(out);
        QStringList args{QStringLiteral("convert"), dxf_, QStringLiteral("--qgis-python"), launcher,
                         QStringLiteral("--minzoom"), QStringLiteral("3"), QStringLiteral("--maxzoom"),
                         QStringLiteral("4"), QStringLiteral("--output"), out};
        if (replace_other) args << QStringLiteral("--replace-other");
        const Result r = rastrel(args);
        // No hidden file with rastrel in its name may remain, whether the run was refused or
        // succeeded, so this comes before the two paths part. Dot files are listed only with the
        // Hidden flag.
        const QStringList beside = QDir(dir.path()).entryList({QStringLiteral(".*rastrel*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(beside, QStringList());
        if (!what.isEmpty()) {
            QCOMPARE(r.status, 2);
            QCOMPARE(r.out, QString());
            QCOMPARE(r.err, QStringLiteral("rastrel: 출력 경로에 MBTiles 패키지가 아닌 파일이 있습니다(%1): '%2'\n"
                                           "rastrel: 그 파일은 그대로 두었습니다. 변환 결과로 바꾸려면 --replace-other 옵션을 주세요.\n")
                                .arg(what, QDir::toNativeSeparators(out)));
            QCOMPARE(read_file(out), before);
            QVERIFY2(!QFileInfo::exists(marker), "QGIS must not start");
            return;
        }
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY(QFileInfo::exists(marker));
        const QByteArray after = read_file(out);
        // The earlier content was a package in one row, so the header check alone would not prove
        // a replacement; the bytes must differ as well.
        QVERIFY(after != before);
        QVERIFY(after.startsWith(QByteArray("SQLite format 3", 16)));
        QVERIFY2(r.out.contains(QStringLiteral("[DEBUG] exitcode=0 done=True tiles=2 ok=True")), qPrintable(r.out));
    }

    // A child that prints megabytes without a line end: every line rastrel prints is bounded,
    // the cut line says how many bytes were left out, and the run is judged as before.
    void long_line_without_line_end_data() {
        QTest::addColumn<QByteArray>("head");  // before the long run of bytes, on its line
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("job_goes_on");  // a line end, then the job's package and DONE
        QTest::addColumn<QString>("last_line");  // @X4K@: 4,096 x; empty: "=== 완료 ==="
        const QString ended = QStringLiteral("[FATAL] QGIS 작업이 종료 코드 1(으)로 끝났습니다: @X4K@");
        QTest::newRow("1 MB, then the job goes on") << QByteArray() << qint64(1) << true << QString();
        QTest::newRow("1 MB, then the child ends") << QByteArray() << qint64(1) << false << ended;
        QTest::newRow("10 MB, then the child ends") << QByteArray() << qint64(10) << false << ended;
        QTest::newRow("a 10 MB [FATAL] line") << QByteArray("[FATAL] ") << qint64(10) << false
                                              << QStringLiteral("[FATAL] @X4K@");
        QTest::newRow("a 1 MB PROGRESS line") << QByteArray("PROGRESS ") << qint64(1) << true << QString();
    }

    void long_line_without_line_end() {
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QFETCH(bool, job_goes_on);
        QFETCH(QString, last_line);
        // The size column is in MiB: 1 gives 1,048,576 bytes.
        const qint64 bytes = size * 1024 * 1024;
        QTemporaryDir dir;
        // The head and the filling are written without a line end, so they form one line. If the
        // job does not go on, the child exits with 2 after a [FATAL] head and with 1 otherwise;
        // rastrel is expected to return 1 for both.
        FakePlan plan = FakePlan().out(QStringLiteral("PROGRESS 10%")).raw(head).fill(bytes);
        if (job_goes_on)
            plan.raw("\n").job_package(QStringLiteral("{job:out_temp}"), MbtilesBuilder().blob_bytes(2000)).out(QStringLiteral("DONE"));
        else
            plan.exit(head.startsWith("[FATAL]") ? 2 : 1);
        const QString launcher = rastrel::testing::make_fake_launcher(dir.path(), QStringLiteral("chatty"), plan);
        const QString out = dir.filePath(QStringLiteral("site.mbtiles"));
        // An earlier package lies at the output so that the end of the test can tell a replaced
        // file from one that was kept.
        make_mbtiles(out, {{3, 1, 1}});
        const QByteArray before = read_file(out);
        const Result r = rastrel({QStringLiteral("convert"), dxf_, QStringLiteral("--qgis-python"), launcher,
                                  QStringLiteral("--minzoom"), QStringLiteral("3"), QStringLiteral("--maxzoom"),
                                  QStringLiteral("4"), QStringLiteral("--output"), out},
                                 120000);
        QCOMPARE(r.status, job_goes_on ? 0 : 1);
        const QStringList lines = r.out_lines();
        // The long line in the log: its first 64 KiB and the count of the rest.
        const QString kept = QString::fromLatin1(head) +
                             QString(rastrel::MAX_CHILD_LINE_BYTES - head.size(), QLatin1Char('x'));
        // The note counts the head too, as it takes up part of the kept bytes. For "PROGRESS " and
        // 1 MB: 1,048,576 + 9 - 65,536 = 983,049 bytes left out.
        QVERIFY(lines.contains(kept + rastrel::cut_note(bytes + head.size() - rastrel::MAX_CHILD_LINE_BYTES)));
        // The extra 100 characters leave room for the note after the cut. Standard error has the
        // much tighter limit of 400 on the next line.
        for (const QString& line : lines) QVERIFY(line.size() < rastrel::MAX_CHILD_LINE_BYTES + 100);
        for (const QString& line : r.err.split(QLatin1Char('\n'))) QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        if (head.startsWith("PROGRESS"))
            QVERIFY2(r.err.contains(QStringLiteral("바이트를 생략했습니다]\n")), qPrintable(r.err.left(2000)));
        if (job_goes_on) {
            QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));
            QVERIFY(read_file(out) != before);
            return;
        }
        // The message names the child's own words, cut again, counting everything left out.
        const QString x4k(rastrel::MAX_SHOWN_LINE_BYTES, QLatin1Char('x'));
        // The count starts from everything the child wrote, not from the 64 KiB kept in the log:
        // for 1 MB it is 1,048,576 - 4,096 = 1,044,480. The head is not part of this count,
        // because the shown text has it in full or not at all.
        QCOMPARE(lines.last(), QString(last_line).replace(QStringLiteral("@X4K@"), x4k) +
                                   rastrel::cut_note(bytes - rastrel::MAX_SHOWN_LINE_BYTES));
        QCOMPARE(read_file(out), before);
    }

    // A child that prints DONE and never ends is ended after the grace time; its package, whole,
    // is delivered as any other (a line says what happened).
    void child_that_never_ends_after_done() {
#ifdef _WIN32
        // Under Wine the run ended with status 0 but without its lines after DONE in two of four
        // runs (the child's job object ended while its pipe was read); not yet understood.
        QSKIP("the child ended after DONE is checked on Linux only for now");
#endif
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(QStringLiteral("child.pid"));
        // The child records its process id first, delivers its package and DONE, and then sleeps
        // for ten minutes. The run below is limited to one minute, so it can finish in time only
        // if rastrel does not wait for the child to end by itself.
        const QString launcher = rastrel::testing::make_fake_launcher(
            dir.path(), QStringLiteral("lingering"),
            FakePlan()
                .write_pid(pid_file)
                .job_package(QStringLiteral("{job:out_temp}"), MbtilesBuilder().blob_bytes(2000))
                .out(QStringLiteral("DONE"))
                .sleep(600000));
        const QString out = dir.filePath(QStringLiteral("site.mbtiles"));
        make_mbtiles(out, {{3, 1, 1}});
        const QByteArray before = read_file(out);
        const Result r = rastrel({QStringLiteral("convert"), dxf_, QStringLiteral("--qgis-python"), launcher,
                                  QStringLiteral("--minzoom"), QStringLiteral("3"), QStringLiteral("--maxzoom"),
                                  QStringLiteral("4"), QStringLiteral("--output"), out},
                                 60000);
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        const QStringList lines = r.out_lines();
        QVERIFY2(lines.contains(QStringLiteral("[WARN] QGIS 작업이 완료(DONE)를 알린 뒤 %1초 안에 끝나지 않아 종료했습니다. "
                                               "만들어진 패키지를 확인합니다.")
                                    .arg(rastrel::DONE_GRACE_MS / 1000)),
                 qPrintable(r.out));
        QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));
        QVERIFY(read_file(out) != before);
        // The earlier package held one tile; the new one holds one each for levels 3 and 4, so the
        // count tells them apart.
        QCOMPARE(rastrel::count_tiles(out), std::int64_t(2));
        const qint64 pid = read_file(pid_file).toLongLong();
        // toLongLong returns 0 for a missing or unreadable id. On Unix, kill with id 0 addresses
        // the caller's own process group, so the check below would report a running child.
        QVERIFY(pid > 0);
        QVERIFY2(!child_running(pid), "the child must be gone");
    }

    // Drawings no QGIS reads are refused before QGIS starts, each with its own cause (status 2);
    // the earlier package stays as it was.
    void drawing_refused_before_qgis_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");  // @PATH@: the drawing
        QTest::newRow("empty file") << QByteArray()
                                    << "DXF 파일이 비어 있습니다(0바이트). 도면을 다시 저장하거나 다른 파일을 선택하세요: '@PATH@'";
        // The length is given because the bytes contain nulls, at which a plain literal would be
        // cut short. The same holds for the next row.
        QTest::newRow("a DWG renamed .dxf") << QByteArray("AC1032\x00\x00\x00\x00\x00\x00\x1f", 13)
                                            << "DXF가 아니라 DWG 파일입니다(AC1032). CAD 프로그램에서 DXF로 저장한 뒤 변환하세요: '@PATH@'";
        QTest::newRow("a binary DXF") << QByteArray("AutoCAD Binary DXF\r\n\x1a\x00", 22) + QByteArray(64, '\0')
                                      << "바이너리 DXF라서 읽지 않았습니다. CAD 프로그램에서 ASCII DXF로 다시 저장한 뒤 변환하세요: @PATH@";
    }

    void drawing_refused_before_qgis() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("job-started"));
        const QString launcher = rastrel::testing::make_fake_launcher(
            dir.path(), QStringLiteral("marking-qgis"),
            FakePlan().write_file(marker, "started").job_package(QStringLiteral("{job:out_temp}"), MbtilesBuilder()).out(QStringLiteral("DONE")));
        // The name has Hangul and a space, so the run also checks that such a path gets through
        // the arguments and into the message unchanged.
        const QString drawing = dir.filePath(QStringLiteral("현장 도면.dxf"));
        write_file(drawing, bytes);
        const QString out = dir.filePath(QStringLiteral("현장 도면.mbtiles"));
        make_mbtiles(out, {{3, 1, 1}});
        const QByteArray before = read_file(out);
        // No --output is given, so the package made above stands at the default path beside the
        // drawing and would be replaced if the job ran.
        const Result r = rastrel({QStringLiteral("convert"), drawing, QStringLiteral("--qgis-python"), launcher});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QStringLiteral("rastrel: ") + QString(message).replace(QStringLiteral("@PATH@"), QDir::toNativeSeparators(drawing)) +
                            QLatin1Char('\n'));
        QVERIFY2(!QFileInfo::exists(marker), "QGIS must not start");
        QCOMPARE(read_file(out), before);
    }

    // The helper never reads a hung rastrel as a result: a program still running when the time is
    // up is killed and reported as not finished.
    void helper_fails_on_a_time_out() {
        // Calls run_process directly, because clitest::rastrel would fail this very test on a
        // time-out. The program sleeps 20 s and the limit is 500 ms, so returning within 10 s
        // shows that the helper did not wait for its normal end. The output "partial" must not
        // turn the result into a finished one.
        const QString sleeper = rastrel::testing::make_fake_launcher(
            tmp_.path(), QStringLiteral("sleeper"), FakePlan().out(QStringLiteral("partial")).sleep(20000));
        QElapsedTimer waited;
        waited.start();
        const rastrel::testing::ProcessResult r = rastrel::testing::run_process(sleeper, {}, 500);
        QVERIFY(!r.finished);
        QCOMPARE(r.status, -2);
        QVERIFY(waited.elapsed() < 10000);
    }

    void version_is_the_project_version() {
        const Result r = rastrel({QStringLiteral("--version")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("rastrel (ORVANTA Rastrel for ZR-9) %1\n").arg(QString::fromLatin1(rastrel::VERSION)));
        // The line above ties the printed version to the library's constant; this one ties that
        // constant to the version the build passes in, so neither can drift alone.
        QCOMPARE(QString::fromLatin1(rastrel::VERSION), QStringLiteral(RASTREL_PROJECT_VERSION));
    }
};

// Provides main with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RastrelCliTest)
#include "tst_cli_rastrel.moc"
