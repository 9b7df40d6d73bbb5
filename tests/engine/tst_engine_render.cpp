// The render driver and the conversion body, run against the fake launcher: it takes the
// driver's "-u script job" arguments, reads job.json and prints and writes what each case's plan
// says. The real QGIS run is in tst_engine_qgis_e2e.cpp.
#include "engine_test_util.h"
#include "../support/qgis_launcher.h"
#include "fake_launcher.h"
#include "test_programs.h"

#include "rastrel/child_group.h"
#include "rastrel/conversion.h"
#include "rastrel/error.h"
#include "rastrel/job_script.h"
#include "rastrel/jobfile.h"
#include "rastrel/render.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace rastrel;
using rastrel::testing::FakePlan;
using rastrel::testing::MbtilesBuilder;
using rastrel::testing::ProcessResult;
using rastrel::testing::run_process;

Q_DECLARE_METATYPE(FakePlan)

namespace {

const QString STAGE_TILES = QStringLiteral("QGIS 타일 생성(JPG) 중...");
const QString NO_TILES = QStringLiteral("JPG MBTiles 생성 실패(tiles 없음).");

const QString FINAL = QStringLiteral("{job:out_final}");
// Where the job leaves its package; the engine judges it there and delivers it to FINAL.
const QString OUT = QStringLiteral("{job:out_temp}");

// The job's announcement of how many tiles it draws; the package is judged against it.
QString estimate(int n) { return QStringLiteral("EST_TILES_TOTAL: %1").arg(n); }

// `n` tiles of 2000 bytes at zoom 10, as a renderer leaves them.
MbtilesBuilder tiles_of(int n, int blob = 2000) {
    return MbtilesBuilder().tiles(MbtilesBuilder::row_of_tiles(n)).blob_bytes(blob);
}

#ifndef _WIN32
// Does Python's json module write exactly these bytes for the object they hold?
bool python_writes_the_same(const QByteArray& job_text) {
    const ProcessResult r = run_process(
        rastrel::testing::qgis_python(RASTREL_TEST_QGIS_PYTHON),
        {QStringLiteral("-c"),
         QStringLiteral("import json, sys\n"
                        "b = open(sys.argv[1], 'rb').read()\n"
                        "print(json.dumps(json.loads(b.decode('utf-8')), indent=2, ensure_ascii=False) == b.decode('utf-8'))"),
         [&] {
             static QTemporaryDir dir;
             const QString path = dir.filePath(QStringLiteral("job.json"));
             testutil::write_bytes(path, job_text);
             return path;
         }()},
        60000);
    return r.finished && r.status == 0 && r.out.trimmed() == "True";
}
#endif

// What the callbacks received.
struct Recorder {
    QStringList logs;
    QStringList stages;
    TextSink ulog() {
        return [this](const QString& line) { logs << line; };
    }
    TextSink stage() {
        return [this](const QString& text) { stages << text; };
    }
};

// A workspace-free folder for one case: fake launcher, output and temporary root.
struct Case {
    QTemporaryDir dir;
    QString tmp_root = dir.filePath(QStringLiteral("tmp"));
    ConversionRequest request;

    explicit Case(const FakePlan& plan) {
        request.qgis_python = QStringLiteral("  ") +
                              testing::make_fake_launcher(dir.path(), QStringLiteral("fake_launcher"), plan) +
                              QStringLiteral(" ");
        request.dxf_path = dir.filePath(QStringLiteral("도면 1.dxf"));
        request.out_xyz = dir.filePath(QStringLiteral("도면 1.mbtiles"));
        request.crs_label = CRS_CHOICES[8].label;
        request.epsg = 5174;
        // One zoom level, the level of tiles_of(): a package of n such tiles is what was asked
        // when the job announced n.
        request.minz = 10;
        request.maxz = 10;
    }
    QStringList workspaces() const {
        return QDir(tmp_root).entryList({QStringLiteral("orvanta_qgis_*")},
                                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

// Runs the driver; the error message, or an empty optional when it returned.
std::optional<QString> render(Case& c, Recorder& rec, std::int64_t* tiles = nullptr) {
    try {
        const std::int64_t n = run_qgis_render(c.request, rec.ulog(), rec.stage(), c.tmp_root);
        if (tiles) *tiles = n;
        return std::nullopt;
    } catch (const Error& e) {
        return e.message();
    }
}

QStringList summary_lines(const QStringList& logs) {
    return logs.filter(QRegularExpression(QStringLiteral("^\\[DEBUG\\] ")));
}

}  // namespace

class TstEngineRender : public QObject {
    Q_OBJECT
private slots:
    void launcher_cannot_start_data();
    void launcher_cannot_start();
    void result_judged_by_final_file_data();
    void result_judged_by_final_file();
    void output_lines_and_rules();
    void recorded_qgis_run_through_the_driver();
    void lines_arrive_live_data();
    void lines_arrive_live();
    void stale_final_file_data();
    void stale_final_file();
    void child_sees_private_workspace_and_job_data();
    void child_sees_private_workspace_and_job();
    void size_answer_on_standard_input_data();
    void size_answer_on_standard_input();
    void landing_answer_on_standard_input_data();
    void landing_answer_on_standard_input();
    void unwritable_tmp_root();
    void failing_callback_waits_for_child();
    void job_script_is_the_source_tree();

    void conversion_success_log();
    void conversion_no_tiles_data();
    void conversion_no_tiles();
    void conversion_never_throws_data();
    void conversion_never_throws();
};

// The program carries every file of qgis_job/ (its modules and the table of its lines) as it is
// in the source tree, the launcher's entry first; a module added there without reaching the
// program, or a stale copy, fails here.
void TstEngineRender::job_script_is_the_source_tree() {
    const QDir source(QStringLiteral(RASTREL_JOB_SCRIPT_DIR));
    QStringList on_disk = source.entryList({QStringLiteral("*.py"), QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QVERIFY(on_disk.contains(QStringLiteral("job_lines.json")));
    const auto files = job_script_files(PathStyle::Posix);
    QStringList embedded;
    for (const JobScriptFile& file : files) {
        embedded << file.name;
        QFile original(source.filePath(file.name));
        QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(file.name));
        QCOMPARE(file.bytes, original.readAll());
    }
    QCOMPARE(embedded.front(), JOB_SCRIPT_ENTRY);
    embedded.sort();
    QCOMPARE(embedded, on_disk);
    QVERIFY(on_disk.size() > 1);
    // Windows line ends where the platform's text files have them, nothing else changed.
    const auto windows = job_script_files(PathStyle::Windows);
    QCOMPARE(windows.size(), files.size());
    QByteArray back = windows.front().bytes;
    QCOMPARE(back.replace("\r\n", "\n"), files.front().bytes);
}

void TstEngineRender::launcher_cannot_start_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing launcher") << "missing";
    QTest::newRow("launcher is a folder") << "folder";
#ifndef _WIN32
    QTest::newRow("launcher not executable") << "noexec";
#endif
}

void TstEngineRender::launcher_cannot_start() {
    QFETCH(QString, kind);
    Case c(FakePlan().out(QStringLiteral("never")));
    const QString launcher = c.dir.filePath(QStringLiteral("python-qgis.bat"));
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(launcher));
    if (kind == QLatin1String("noexec")) testutil::write_bytes(launcher, "#!/bin/sh\necho hi\n");
    c.request.qgis_python = launcher;
    Recorder rec;
    const std::optional<QString> error = render(c, rec);
    QVERIFY(error.has_value());
    QVERIFY2(!error->isEmpty() && error->contains(launcher), qPrintable(*error));
    QCOMPARE(rec.stages, QStringList{STAGE_TILES});  // already passed on
    QCOMPARE(rec.logs, QStringList{});               // no summary line
    QVERIFY(QFileInfo(c.tmp_root).isDir());          // the parent stays
    QCOMPARE(c.workspaces(), QStringList{});         // the workspace is gone
}

void TstEngineRender::result_judged_by_final_file_data() {
    QTest::addColumn<FakePlan>("plan");
    QTest::addColumn<QString>("summary");  // empty: no summary line is logged
    QTest::addColumn<QString>("error");    // empty: the run succeeds
    QTest::addColumn<qint64>("tiles");
    QTest::addColumn<qint64>("final_size");  // -1: any
    QTest::newRow("non-zero exit, no DONE, good file")
        << FakePlan().out(estimate(5)).mbtiles(OUT, tiles_of(5)).exit(3)
        << "[DEBUG] exitcode=3 done=False tiles=5 ok=False"
        << QStringLiteral("QGIS 작업이 종료 코드 3(으)로 끝났습니다: EST_TILES_TOTAL: 5") << qint64(5) << qint64(-1);
    QTest::newRow("fatal path, good file")
        << FakePlan().mbtiles(OUT, tiles_of(2)).out(QStringLiteral("[FATAL] boom"))
               .err(QStringLiteral("Traceback (most recent call last):")).exit(2)
        << "[DEBUG] exitcode=2 done=False tiles=2 ok=False" << QStringLiteral("boom") << qint64(2) << qint64(-1);
    // A job that never said "DONE" did not finish its render: its file may hold only part of the
    // tiles and is never delivered; one that said it and then crashed on the way out is complete.
    QTest::newRow("exit 0 without DONE, good file")
        << FakePlan().out(estimate(2)).mbtiles(OUT, tiles_of(2)) << "[DEBUG] exitcode=0 done=False tiles=2 ok=False"
        << QStringLiteral("QGIS 작업이 완료(DONE)를 알리지 않고 끝났습니다.") << qint64(2) << qint64(-1);
    QTest::newRow("DONE, then a crash on the way out")
        << FakePlan().out(estimate(3)).mbtiles(OUT, tiles_of(3)).out(QStringLiteral("DONE")).exit(139)
        << "[DEBUG] exitcode=139 done=True tiles=3 ok=True" << QString() << qint64(3) << qint64(-1);
    QTest::newRow("DONE without a file")
        << FakePlan().out(QStringLiteral("DONE")) << "[DEBUG] exitcode=0 done=True tiles=0 ok=False" << NO_TILES << qint64(0)
        << qint64(-1);
    QTest::newRow("exactly 1024 bytes with a tile")
        << FakePlan().mbtiles(OUT, tiles_of(1, 10).page_size(512)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=1 ok=False" << NO_TILES << qint64(1) << qint64(-1);
    QTest::newRow("not SQLite")
        << FakePlan().write_file(OUT, QByteArray("JFIF").repeated(1024)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=0 ok=False" << NO_TILES << qint64(0) << qint64(-1);
    QTest::newRow("no tiles table")
        << FakePlan().mbtiles(OUT, tiles_of(3).table(QStringLiteral("images"))).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=0 ok=False" << NO_TILES << qint64(0) << qint64(-1);
    QTest::newRow("empty tiles table")
        << FakePlan().mbtiles(OUT, tiles_of(0)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=0 ok=False" << NO_TILES << qint64(0) << qint64(-1);
    QTest::newRow("the job's output is a folder")
        << FakePlan().mkdir(OUT).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=0 ok=False" << NO_TILES << qint64(0) << qint64(-1);
    QTest::newRow("damaged file behind an SQLite header")
        << FakePlan().write_file(OUT, QByteArray("SQLite format 3", 16) + QByteArray(8192, 'Z'))
               .out(QStringLiteral("DONE"))
        << QString() << QStringLiteral("file is not a database") << qint64(0) << qint64(-1);
    // The package is judged against what was asked: as many tiles as the job's last estimate,
    // every requested zoom level.
    const QString kept = QStringLiteral(" 기존 출력 파일은 바뀌지 않았습니다.");
    QTest::newRow("fewer tiles than estimated (a write that failed)")
        << FakePlan().out(estimate(106)).mbtiles(OUT, tiles_of(2)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=2 ok=False"
        << QStringLiteral("결과 패키지의 타일 수 2개가 예상 106개와 다릅니다(타일 일부가 만들어지지 않았습니다).") + kept
        << qint64(2) << qint64(-1);
    QTest::newRow("more tiles than estimated")
        << FakePlan().out(estimate(2)).mbtiles(OUT, tiles_of(3)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=3 ok=False"
        << QStringLiteral("결과 패키지의 타일 수 3개가 예상 2개와 다릅니다(타일 일부가 만들어지지 않았습니다).") + kept
        << qint64(3) << qint64(-1);
    QTest::newRow("the last estimate counts (strays dropped)")
        << FakePlan().out(estimate(599678)).out(estimate(4)).mbtiles(OUT, tiles_of(4)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=4 ok=True" << QString() << qint64(4) << qint64(-1);
    QTest::newRow("a requested zoom level missing")
        << FakePlan().out(estimate(3))
               .mbtiles(OUT, MbtilesBuilder().tiles(MbtilesBuilder::row_of_tiles(3, 11)).blob_bytes(2000))
               .out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=3 ok=False"
        << QStringLiteral("결과 패키지에 요청한 줌 레벨 10이(가) 없습니다(타일 3개, 예상 3개).") + kept << qint64(3)
        << qint64(-1);
    QTest::newRow("no estimate at all")
        << FakePlan().mbtiles(OUT, tiles_of(3)).out(QStringLiteral("DONE"))
        << "[DEBUG] exitcode=0 done=True tiles=3 ok=False"
        << QStringLiteral("QGIS 작업이 예상 타일 수(EST_TILES_TOTAL)를 알리지 않아 결과를 확인할 수 없습니다.") + kept
        << qint64(3) << qint64(-1);
    // A program that never prints one of the job's own lines is not running the job.
    QTest::newRow("launcher that is not QGIS's Python, status 0")
        << FakePlan() << "[DEBUG] exitcode=0 done=False tiles=0 ok=False"
        << QStringLiteral("선택한 실행 파일이 QGIS의 Python이 아닌 것 같습니다: @LAUNCHER@") << qint64(0) << qint64(-1);
    QTest::newRow("launcher that is not QGIS's Python, status 1")
        << FakePlan().err(QStringLiteral("SyntaxError: invalid syntax")).exit(1)
        << "[DEBUG] exitcode=1 done=False tiles=0 ok=False"
        << QStringLiteral("선택한 실행 파일이 QGIS의 Python이 아닌 것 같습니다: @LAUNCHER@") << qint64(0) << qint64(-1);
    // Memory: an allocation that failed names memory, whatever the job printed after it.
    QTest::newRow("MemoryError")
        << FakePlan().out(estimate(3)).err(QStringLiteral("MemoryError")).out(QStringLiteral("[FATAL] unknown")).exit(1)
        << "[DEBUG] exitcode=1 done=False tiles=0 ok=False"
        << QStringLiteral("QGIS 작업이 메모리 한도(@LIMIT@)에 닿아 중단되었습니다(메모리 부족). 최대 줌을 낮추거나 도면을 나누어 변환하세요. 기존 출력 파일은 바뀌지 않았습니다.")
        << qint64(0) << qint64(-1);
    QTest::newRow("std::bad_alloc")
        << FakePlan().out(estimate(3)).err(QStringLiteral("terminate called after throwing an instance of 'std::bad_alloc'")).exit(134)
        << "[DEBUG] exitcode=134 done=False tiles=0 ok=False"
        << QStringLiteral("QGIS 작업이 메모리 한도(@LIMIT@)에 닿아 중단되었습니다(메모리 부족). 최대 줌을 낮추거나 도면을 나누어 변환하세요. 기존 출력 파일은 바뀌지 않았습니다.")
        << qint64(0) << qint64(-1);
#ifndef _WIN32
    QTest::newRow("killed by a signal after writing")
        << FakePlan().mbtiles(OUT, tiles_of(4)).kill_self()
        << "[DEBUG] exitcode=-9 done=False tiles=4 ok=False"
        << QStringLiteral("QGIS 작업이 신호 9(SIGKILL)로 강제 종료되었습니다.") << qint64(4) << qint64(-1);
#endif
}

void TstEngineRender::result_judged_by_final_file() {
    QFETCH(FakePlan, plan);
    QFETCH(QString, summary);
    QFETCH(QString, error);
    QFETCH(qint64, tiles);
    QFETCH(qint64, final_size);
    Case c(plan);
    Recorder rec;
    std::int64_t got = -1;
    const std::optional<QString> failure = render(c, rec, &got);
    QCOMPARE(failure.value_or(QString()),
             QString(error)
                 .replace(QStringLiteral("@LAUNCHER@"), c.request.qgis_python.trimmed())
                 .replace(QStringLiteral("@LIMIT@"), memory_size_text(default_child_memory_limit())));
    if (error.isEmpty()) QCOMPARE(qint64(got), tiles);
    QCOMPARE(summary_lines(rec.logs), summary.isEmpty() ? QStringList{} : QStringList{summary});
    if (!summary.isEmpty()) QCOMPARE(rec.logs.last(), summary);  // the summary comes last
    if (final_size >= 0) QCOMPARE(QFileInfo(c.request.out_xyz).size(), final_size);
    // Only a judged, finished package reaches the output path; nothing else is left beside it.
    QCOMPARE(QFileInfo(c.request.out_xyz).isFile(), error.isEmpty());
    QCOMPARE(QDir(QFileInfo(c.request.out_xyz).absolutePath())
                 .entryList({QStringLiteral(".*.rastrel-*")}, QDir::Files | QDir::Hidden),
             QStringList{});
    QCOMPARE(c.workspaces(), QStringList{});
}

void TstEngineRender::output_lines_and_rules() {
    // Raw bytes: CR LF, lone CR, an empty line, trailing blanks, invalid UTF-8, standard error
    // joined in, the PROGRESS and DONE rules, and a last line without a line end.
    Case c(FakePlan()
               .out(estimate(3))
               .mbtiles(OUT, tiles_of(3))
               .raw("one\r\ntwo\rthree\n\nbad \xff\xfe byte  \t\n")
               .err(QStringLiteral("from stderr"))
               .raw(QStringLiteral("PROGRESS 42%\n PROGRESS 43%\nPROGRESS44%\nPROGRESS 진행 PROGRESS 45% \n").toUtf8())
               .raw("  DONE  \r\nDONE!\n\xed\x95\x9c\xea\xb8")
               .raw("\x80 last"));
    Recorder rec;
    QCOMPARE(render(c, rec), std::nullopt);
    const QString fffd(QChar(0xFFFD));
    const QStringList expected = {
        estimate(3),
        QStringLiteral("one"),
        QStringLiteral("two"),
        QStringLiteral("three"),
        QString(),
        QStringLiteral("bad ") + fffd + fffd + QStringLiteral(" byte"),
        QStringLiteral("from stderr"),
        QStringLiteral("PROGRESS 42%"),
        QStringLiteral(" PROGRESS 43%"),
        QStringLiteral("PROGRESS44%"),
        QStringLiteral("PROGRESS 진행 PROGRESS 45%"),
        QStringLiteral("  DONE"),
        QStringLiteral("DONE!"),
        QStringLiteral("한글 last"),
        QStringLiteral("[DEBUG] exitcode=0 done=True tiles=3 ok=True"),
    };
    QCOMPARE(rec.logs, expected);
    QCOMPARE(rec.stages, (QStringList{STAGE_TILES, QStringLiteral("QGIS 렌더링 42%"),
                                      QStringLiteral("QGIS 렌더링 진행  45%")}));
}

// A real run's recorded output, played by the fake launcher in small reads while it leaves a
// package at the final path: every line is relayed as it was, the progress lines are the stages,
// and the summary sees DONE.
void TstEngineRender::recorded_qgis_run_through_the_driver() {
    Case c(FakePlan()
               .replay(QStringLiteral(RASTREL_TRANSCRIPTS "/qgis_run_small_square.txt"), 13)
               .mbtiles(OUT, tiles_of(8)));
    Recorder rec;
    std::int64_t tiles = 0;
    QCOMPARE(render(c, rec, &tiles), std::nullopt);
    QCOMPARE(tiles, std::int64_t(8));
    QFile file(QStringLiteral(RASTREL_TRANSCRIPTS "/qgis_run_small_square.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList expected = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (expected.last().isEmpty()) expected.removeLast();
    expected << QStringLiteral("[DEBUG] exitcode=0 done=True tiles=8 ok=True");
    QCOMPARE(rec.logs, expected);
    QCOMPARE(rec.stages, (QStringList{STAGE_TILES, QStringLiteral("QGIS 렌더링 12%"), QStringLiteral("QGIS 렌더링 50%"),
                                      QStringLiteral("QGIS 렌더링 62%"), QStringLiteral("QGIS 렌더링 100%")}));
}

void TstEngineRender::lines_arrive_live_data() {
    QTest::addColumn<bool>("worker_thread");
    QTest::newRow("calling thread") << false;
    QTest::newRow("thread without event loop") << true;
}

void TstEngineRender::lines_arrive_live() {
    QFETCH(bool, worker_thread);
    // The fake prints a line and then waits for a marker file that only the log callback
    // creates on seeing that line: the run can only succeed if the line is handed on while the
    // child still runs.
    QTemporaryDir marks;
    const QString marker = marks.filePath(QStringLiteral("seen"));
    Case c(FakePlan()
               .out(estimate(1))
               .out(QStringLiteral("WAITING"))
               .wait_for(marker, 20000, QStringLiteral("GOT MARKER"), QStringLiteral("TIMEOUT"))
               .mbtiles(OUT, tiles_of(1))
               .out(QStringLiteral("DONE")));
    QStringList logs;
    QStringList stages;
    const TextSink ulog = [&](const QString& line) {
        logs << line;
        if (line == QLatin1String("WAITING")) testutil::write_bytes(marker, "x");
    };
    const TextSink stage = [&](const QString& text) { stages << text; };
    std::optional<QString> error;
    std::int64_t tiles = 0;
    const auto run = [&] {
        try {
            tiles = run_qgis_render(c.request, ulog, stage, c.tmp_root);
        } catch (const Error& e) {
            error = e.message();
        }
    };
    if (worker_thread) {
        std::thread worker(run);
        worker.join();
    } else {
        run();
    }
    QCOMPARE(error, std::nullopt);
    QCOMPARE(tiles, std::int64_t(1));
    QCOMPARE(logs, (QStringList{estimate(1), QStringLiteral("WAITING"), QStringLiteral("GOT MARKER"),
                                QStringLiteral("DONE"),
                                QStringLiteral("[DEBUG] exitcode=0 done=True tiles=1 ok=True")}));
}

void TstEngineRender::stale_final_file_data() {
    QTest::addColumn<FakePlan>("plan");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    const QString done = QStringLiteral("DONE");
    QTest::newRow("left untouched") << FakePlan().out(QStringLiteral("[FATAL] DXF를 열 수 없습니다(OGR).")).exit(2)
                                    << false << QStringLiteral("DXF를 열 수 없습니다(OGR).");
    QTest::newRow("untouched, DONE printed") << FakePlan().out(done) << false << NO_TILES;
    QTest::newRow("replaced by a new file") << FakePlan().out(estimate(2)).mbtiles(OUT, tiles_of(2)).out(done) << true << QString();
    // The final path is not this run's file: a child that changes it there has produced nothing.
    QTest::newRow("rewritten in place, no file of its own")
        << FakePlan().sql(FINAL, QStringLiteral("DELETE FROM tiles WHERE tile_column > 874")).out(done) << false
        << NO_TILES;
}

void TstEngineRender::stale_final_file() {
    QFETCH(FakePlan, plan);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    Case c(plan);
    // An earlier run's result lies at the final path.
    QVERIFY(testutil::exec_sql(c.request.out_xyz,
                               testutil::mbtiles_sql({{10, 873, 627}, {10, 874, 627}, {10, 875, 627}}, 2000)));
    const QByteArray before = testutil::read_bytes(c.request.out_xyz);
    const QDateTime modified = QFileInfo(c.request.out_xyz).lastModified();
    Recorder rec;
    std::int64_t tiles = 0;
    const std::optional<QString> failure = render(c, rec, &tiles);
    if (ok) {
        QCOMPARE(failure, std::nullopt);
        QCOMPARE(tiles, std::int64_t(2));
        QCOMPARE(summary_lines(rec.logs).value(0).endsWith(QLatin1String(" tiles=2 ok=True")), true);
    } else {
        QCOMPARE(failure, std::optional<QString>(error));
        // The count is this run's own file's; the old file does not pass for a new result.
        QVERIFY2(summary_lines(rec.logs).value(0).endsWith(QLatin1String(" tiles=0 ok=False")),
                 qPrintable(rec.logs.join(QLatin1Char('\n'))));
        if (!QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("rewritten"))) {
            QCOMPARE(testutil::read_bytes(c.request.out_xyz), before);
            QCOMPARE(QFileInfo(c.request.out_xyz).lastModified(), modified);
        }
    }
}

void TstEngineRender::child_sees_private_workspace_and_job_data() {
    QTest::addColumn<int>("umask");
    QTest::newRow("usual umask") << 022;
    // A umask that takes the owner's write bit: the workspace must still be 0700.
    QTest::newRow("umask without owner write") << 0277;
}

void TstEngineRender::child_sees_private_workspace_and_job() {
    QFETCH(int, umask);
    qputenv("RASTREL_FAKE_MARK", QStringLiteral("인계됨").toLocal8Bit());  // in the system code page
    Case c(FakePlan().report(QStringLiteral("RASTREL_FAKE_MARK")).out(estimate(1)).mbtiles(OUT, tiles_of(1)).out(QStringLiteral("DONE")));
    c.tmp_root = c.dir.filePath(QStringLiteral("새 폴더/a/b"));  // missing, with its parents
    Recorder rec;
#ifndef _WIN32
    const mode_t old_umask = ::umask(static_cast<mode_t>(umask));
    const std::optional<QString> error = render(c, rec);
    ::umask(old_umask);
#else
    Q_UNUSED(umask);
    const std::optional<QString> error = render(c, rec);
#endif
    qunsetenv("RASTREL_FAKE_MARK");
    QCOMPARE(error, std::nullopt);

    const QStringList info_lines = rec.logs.filter(QRegularExpression(QStringLiteral("^INFO ")));
    QCOMPARE(info_lines.size(), 1);
    const QJsonObject info = QJsonDocument::fromJson(info_lines[0].mid(5).toUtf8()).object();
    QVERIFY(!info.isEmpty());

    // The workspace: a fresh private folder directly in the (created) parent, gone afterwards.
    const QString ws = info[QStringLiteral("ws")].toString();
    QCOMPARE(QFileInfo(ws).absolutePath(), QFileInfo(c.tmp_root).absoluteFilePath());
    // The owner's process id is part of the name, so that a later run can tell an abandoned one.
    QVERIFY2(QRegularExpression(QStringLiteral("^orvanta_qgis_p%1_[a-z0-9_]{8}$").arg(QCoreApplication::applicationPid()))
                 .match(QFileInfo(ws).fileName())
                 .hasMatch(),
             qPrintable(ws));
#ifndef _WIN32
    QCOMPARE(info[QStringLiteral("mode")].toString(), QStringLiteral("0o700"));
#endif
    // Beside the job: the child's TMPDIR/TEMP/TMP ("tmp") and XDG_RUNTIME_DIR ("runtime"), so that
    // QGIS's own temporary files go with the workspace.
    QStringList expected_files{QStringLiteral("job.json"), QStringLiteral("runtime"), QStringLiteral("tmp")};
    for (const JobScriptFile& file : job_script_files()) expected_files << file.name;
    expected_files.sort();
    QCOMPARE(info[QStringLiteral("files")].toVariant().toStringList(), expected_files);
    QVERIFY(!QFileInfo::exists(ws));
    QVERIFY(QFileInfo(c.tmp_root).isDir());
    QCOMPARE(c.workspaces(), QStringList{});

    // The command line: "-u", the script, the job, as the platform writes paths.
    const QString script = QDir::toNativeSeparators(QDir(ws).filePath(QStringLiteral("qgis_job.py")));
    const QString job = QDir::toNativeSeparators(QDir(ws).filePath(QStringLiteral("job.json")));
    QCOMPARE(info[QStringLiteral("args")].toVariant().toStringList(),
             (QStringList{QStringLiteral("-u"), script, job}));

    // job.json as the engine writes it, and exactly what Python writes for the same object.
    // The workspace's own files are named as the platform writes paths.
    RenderJob expected = make_render_job(
        c.request, QDir::toNativeSeparators(QDir(ws).filePath(QStringLiteral("render_temp.mbtiles"))));
    expected.max_tiles = DEFAULT_MAX_TILES;  // the size guard's member follows the twelve
    const QByteArray expected_job = render_job_json(expected);
    QCOMPARE(info[QStringLiteral("job_text")].toString().toUtf8(), expected_job);
#ifndef _WIN32
    // (Python is not on the Windows test machine, and the job file has CR LF line ends there.)
    QCOMPARE(python_writes_the_same(info[QStringLiteral("job_text")].toString().toUtf8()), true);
#endif
    QVERIFY(expected_job.contains("\"dxf\": \"" + c.request.dxf_path.toUtf8() + "\""));

    // The job script: the embedded text, UTF-8 without a byte-order mark (on Windows with the
    // CR LF line ends of every text file the engine writes there).
    const QByteArray script_bytes =
        QByteArray::fromHex(info[QStringLiteral("script_hex")].toString().toLatin1());
    QCOMPARE(script_bytes, job_script_files().front().bytes);
    QVERIFY(!script_bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(script_bytes.size() > 1000);

    // Standard input a pipe with nothing in it (it stays open for the size question's answer),
    // the program's own environment and working folder.
    QCOMPARE(info[QStringLiteral("stdin_pipe")].toBool(), true);
    QCOMPARE(info[QStringLiteral("stdin")].toString(), QString());
    QCOMPARE(info[QStringLiteral("env")].toString(), QStringLiteral("인계됨"));
    QCOMPARE(QFileInfo(info[QStringLiteral("cwd")].toString()).canonicalFilePath(),
             QFileInfo(QDir::currentPath()).canonicalFilePath());
}

// The size question's round trip: the job prints SIZE_CHECK and reads one line from its standard
// input; the caller's answer arrives there as the table's word, and the pipe is closed after it.
// Without a limit nothing is asked and the pipe is closed at once: the job reads the end of input
// (a fake left waiting for a line there would hang the run).
void TstEngineRender::size_answer_on_standard_input_data() {
    QTest::addColumn<qint64>("max_tiles");
    QTest::addColumn<QString>("strays");  // the tail of the SIZE_CHECK line
    QTest::addColumn<int>("answer");      // SizeAnswer; -1: no caller's answer (none asked)
    QTest::addColumn<QString>("read");    // the line the fake read from its standard input
    QTest::addColumn<bool>("refused");
    QTest::newRow("all") << qint64(5) << QString() << int(SizeAnswer::All) << "go" << false;
    QTest::newRow("drop strays") << qint64(5) << " strays=1 without=3" << int(SizeAnswer::DropStrays) << "drop"
                                 << false;
    QTest::newRow("refused") << qint64(5) << QString() << int(SizeAnswer::Refuse) << "stop" << true;
    QTest::newRow("drop without strays is refused") << qint64(5) << QString() << int(SizeAnswer::DropStrays)
                                                    << "stop" << true;
    QTest::newRow("no limit: input closed, nothing asked") << qint64(0) << QString() << -1 << "" << false;
}

void TstEngineRender::size_answer_on_standard_input() {
    QFETCH(qint64, max_tiles);
    QFETCH(QString, strays);
    QFETCH(int, answer);
    QFETCH(QString, read);
    QFETCH(bool, refused);
    Case c(FakePlan()
               .out(QStringLiteral("SIZE_CHECK: total=9 limit=5 src=0.0,0.0,10.0,10.0 lonlat=126.9,37.5,127.0,37.6") +
                    strays)
               .answer(QStringLiteral("ANSWER="))
               .answer(QStringLiteral("AFTER="))  // the pipe is closed after the one answer
               .out(estimate(3))
               .mbtiles(OUT, tiles_of(3))
               .out(QStringLiteral("DONE")));
    Recorder rec;
    RunControl control;
    control.max_tiles = max_tiles;
    int asked = 0;
    control.confirm_size = [&](const SizeEstimate& e) {
        ++asked;
        [&] { QCOMPARE(e.total, std::int64_t(9)); }();
        return static_cast<SizeAnswer>(answer);
    };
    std::optional<QString> error;
    try {
        run_qgis_render(c.request, rec.ulog(), rec.stage(), c.tmp_root, control);
    } catch (const Error& e) {
        error = e.message();
    }
    QCOMPARE(asked, answer < 0 ? 0 : 1);
    QVERIFY2(rec.logs.contains(QStringLiteral("ANSWER=") + read), qPrintable(rec.logs.join(QLatin1Char('\n'))));
    QVERIFY2(rec.logs.contains(QStringLiteral("AFTER=")), qPrintable(rec.logs.join(QLatin1Char('\n'))));
    QCOMPARE(error.has_value(), refused);
    if (refused) QVERIFY2(error->startsWith(QStringLiteral("예상 타일 수")), qPrintable(*error));
    QCOMPARE(c.workspaces(), QStringList{});
}

// The landing question's round trip: the job reports where the drawing's centre lands under the
// other systems (LANDING_AS) and under the chosen one (LANDING_CHECK) and reads one line. A place
// near a seat is answered "go" without asking; one that needs checking is put to the caller; the
// pipe stays open after the answer only for the size question. A job that reported a box needing
// checking without asking is put to the caller before delivery. A refusal leaves the earlier
// package as it was.
void TstEngineRender::landing_answer_on_standard_input_data() {
    QTest::addColumn<QString>("centre");     // LANDING_CHECK's lonlat; empty: the job never asks
    QTest::addColumn<QString>("extent");     // the EXTENT_4326_PAD line's numbers
    QTest::addColumn<int>("answer");         // -1: no caller's answer; 0 refuse; 1 accept
    QTest::addColumn<qint64>("max_tiles");   // > 0: a size question follows
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("read");       // the line the fake read as the landing answer
    QTest::addColumn<bool>("refused");
    const QString seoul = QStringLiteral("126.969,126.987,37.5598,37.5728");
    const QString north = QStringLiteral("126.969,126.987,38.4598,38.4728");
    QTest::newRow("near a seat: go, nobody asked") << "126.9781,37.5665" << seoul << 0 << qint64(0) << 0 << "go" << false;
    QTest::newRow("north of the line, accepted") << "126.9781,38.4663" << north << 1 << qint64(0) << 1 << "go" << false;
    QTest::newRow("north of the line, refused") << "126.9781,38.4663" << north << 0 << qint64(0) << 1 << "stop" << true;
    QTest::newRow("north of the line, nobody to ask") << "126.9781,38.4663" << north << -1 << qint64(0) << 0 << "stop" << true;
    QTest::newRow("accepted, then the size question") << "126.9781,38.4663" << north << 1 << qint64(5) << 1 << "go" << false;
    QTest::newRow("refused: no size question after it") << "126.9781,38.4663" << north << 0 << qint64(5) << 1 << "stop" << true;
    QTest::newRow("job never asked, box north: asked before delivery, refused") << QString() << north << 0 << qint64(0) << 1 << QString() << true;
    QTest::newRow("job never asked, box north: accepted") << QString() << north << 1 << qint64(0) << 1 << QString() << false;
    QTest::newRow("job never asked, box near a seat") << QString() << seoul << 0 << qint64(0) << 0 << QString() << false;
}

void TstEngineRender::landing_answer_on_standard_input() {
    QFETCH(QString, centre);
    QFETCH(QString, extent);
    QFETCH(int, answer);
    QFETCH(qint64, max_tiles);
    QFETCH(int, asked);
    QFETCH(QString, read);
    QFETCH(bool, refused);
    FakePlan plan;
    plan.out(QStringLiteral("EXTENT_4326_PAD: ") + extent + QStringLiteral(" [EPSG:4326]"));
    if (!centre.isEmpty()) {
        plan.out(QStringLiteral("LANDING_AS: epsg=5186 lonlat=126.9781,37.5665"))
            .out(QStringLiteral("LANDING_AS: epsg=32652 lonlat=10.36,0.008"))
            .out(QStringLiteral("LANDING_CHECK: lonlat=") + centre)
            .answer(QStringLiteral("LANDING="));
        if (read == QStringLiteral("stop")) plan.out(QStringLiteral("[FATAL] 도면 위치(좌표계)가 확인되지 않아 타일 생성을 시작하지 않았습니다.")).exit(2);
    }
    if (max_tiles > 0)
        plan.out(QStringLiteral("SIZE_CHECK: total=9 limit=5 src=0.0,0.0,10.0,10.0 lonlat=126.9,38.4,127.0,38.5"))
            .answer(QStringLiteral("SIZE="));
    // The pipe is closed after the last answer (a job that never asks never reads it).
    if (!centre.isEmpty()) plan.answer(QStringLiteral("AFTER="));
    plan.out(estimate(3))
        .mbtiles(OUT, tiles_of(3))
        .out(QStringLiteral("DONE"));
    Case c(plan);
    QVERIFY(testutil::exec_sql(c.request.out_xyz, testutil::mbtiles_sql({{10, 873, 627}}, 2000)));
    const QByteArray before = testutil::read_bytes(c.request.out_xyz);
    Recorder rec;
    RunControl control;
    control.max_tiles = max_tiles;
    control.confirm_size = [](const SizeEstimate&) { return SizeAnswer::All; };
    control.check_landing = true;
    int questions = 0;
    LandingCheck seen;
    if (answer >= 0) {
        control.confirm_landing = [&](const LandingCheck& check) {
            ++questions;
            seen = check;
            return answer == 1;
        };
    }
    std::optional<QString> error;
    try {
        run_qgis_render(c.request, rec.ulog(), rec.stage(), c.tmp_root, control);
    } catch (const Error& e) {
        error = e.message();
    }
    const QString log = rec.logs.join(QLatin1Char('\n'));
    QCOMPARE(questions, asked);
    if (!read.isEmpty()) QVERIFY2(rec.logs.contains(QStringLiteral("LANDING=") + read), qPrintable(log));
    if (max_tiles > 0 && !refused) QVERIFY2(rec.logs.contains(QStringLiteral("SIZE=go")), qPrintable(log));
    if (!refused && !centre.isEmpty()) QVERIFY2(rec.logs.contains(QStringLiteral("AFTER=")), qPrintable(log));
    if (asked && !centre.isEmpty()) {
        // The question carries the chosen system and the other systems' places.
        QCOMPARE(seen.epsg, 5174);
        QCOMPARE(seen.crs_label, CRS_CHOICES[8].label);
        QCOMPARE(seen.others.size(), size_t(2));
        QCOMPARE(seen.others[0].epsg, 5186);
        QVERIFY(!rastrel::needs_checking(seen.others[0].landing));
        QVERIFY(rastrel::needs_checking(seen.others[1].landing));
    }
    QCOMPARE(error.has_value(), refused);
    if (refused) {
        QVERIFY2(error->startsWith(QStringLiteral("좌표계 확인: 도면이 놓이는 곳은 경기 연천군에서 42 km 떨어진 곳")), qPrintable(*error));
        QCOMPARE(testutil::read_bytes(c.request.out_xyz), before);
    } else {
        QVERIFY(testutil::read_bytes(c.request.out_xyz) != before);
    }
    QCOMPARE(c.workspaces(), QStringList{});
}

void TstEngineRender::unwritable_tmp_root() {
    Case c(FakePlan().mbtiles(OUT, tiles_of(1)));
    // A file stands where the parent folder should be.
    c.tmp_root = c.dir.filePath(QStringLiteral("blocked/tmp"));
    testutil::write_bytes(c.dir.filePath(QStringLiteral("blocked")), "not a folder");
    Recorder rec;
    const std::optional<QString> error = render(c, rec);
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(c.tmp_root), qPrintable(*error));
    QCOMPARE(rec.stages, QStringList{});  // failed before the stage text
    QCOMPARE(rec.logs, QStringList{});
    QVERIFY(!QFileInfo::exists(c.request.out_xyz));  // the child never ran
}

void TstEngineRender::failing_callback_waits_for_child() {
    // A log sink that throws ends the driver, but the child is waited for, never killed.
    QTemporaryDir marks;
    const QString finished = marks.filePath(QStringLiteral("finished"));
    Case c(FakePlan().out(QStringLiteral("first")).sleep(1000).write_file(finished, "x"));
    Recorder rec;
    const TextSink throwing = [](const QString&) { throw std::runtime_error("sink broken"); };
    try {
        run_qgis_render(c.request, throwing, rec.stage(), c.tmp_root);
        QFAIL("the sink's error did not reach the caller");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("sink broken"));
    }
    QVERIFY(QFileInfo::exists(finished));
    QCOMPARE(c.workspaces(), QStringList{});
}

void TstEngineRender::conversion_success_log() {
    Case c(FakePlan().out(estimate(5)).out(QStringLiteral("PROGRESS 50%")).mbtiles(OUT, tiles_of(5)).out(QStringLiteral("DONE")));
    c.request.qgis_python = c.request.qgis_python.trimmed();

    Recorder rec;
    const ConversionOutcome outcome = run_conversion(c.request, rec.ulog(), rec.stage(), c.tmp_root);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(outcome.tiles, std::int64_t(5));
    QCOMPARE(outcome.error, QString());
    QVERIFY(outcome.have_report);
    QVERIFY(outcome.report.inside_area);
    QCOMPARE(outcome.warning, QString());
    QCOMPARE(outcome.report.per_zoom.size(), size_t(1));
    QCOMPARE(outcome.report.per_zoom[0].zoom, 10);
    QCOMPARE(outcome.report.per_zoom[0].tiles, std::int64_t(5));
    QVERIFY(outcome.duration_ms >= 0);
    const QStringList expected = {
        QStringLiteral("=== 작업 시작 ==="),
        QStringLiteral("INPUT DXF: ") + c.request.dxf_path,
        QStringLiteral("OUTPUT: ") + c.request.out_xyz,
        QStringLiteral("CRS 선택: 중부(Central) / EPSG:5174  | Korean 1985 / Modified Central  | "
                       "가장 흔한 구 좌표계(수도권 지적도 등)"),
        QStringLiteral("CRS EPSG 코드(프로그램이 사용): EPSG:5174"),
        QStringLiteral("EPSG:5174  ZOOM:10~10  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz"),
        QStringLiteral("BG:#FFF4B0  EXTENT_MARGIN:0.05분"),
        QString(),
        estimate(5),
        QStringLiteral("PROGRESS 50%"),
        QStringLiteral("DONE"),
        QStringLiteral("[DEBUG] exitcode=0 done=True tiles=5 ok=True"),
        QStringLiteral("[AUTO FIX] metadata updated."),
        QStringLiteral("  - tiles: 5"),
        QStringLiteral("  - type/scheme/format: baselayer/xyz/jpg"),
        // Zoom 10, columns 873..877, TMS row 627: near Seoul, so no warning follows.
        QStringLiteral("  - center: 127.7930°E, 37.5793°N"),
        QStringLiteral("  - place: 강원 홍천군 부근 (16 km)"),
        QStringLiteral("=== 완료 ==="),
    };
    QCOMPARE(rec.logs, expected);
    QCOMPARE(rec.stages, (QStringList{QStringLiteral("QGIS JPG MBTiles 생성 중..."), STAGE_TILES,
                                      QStringLiteral("QGIS 렌더링 50%"),
                                      QStringLiteral("metadata 보정 중..."), QStringLiteral("완료")}));
    // The repair ran on the output with the requested lowest zoom.
    QCOMPARE(outcome.metadata.size(), size_t(9));
    QCOMPARE(metadata_value(outcome.metadata, QStringLiteral("minzoom")), QStringLiteral("10"));
    QCOMPARE(metadata_value(outcome.metadata, QStringLiteral("name")), QStringLiteral("도면 1"));
    QCOMPARE(testutil::query(c.request.out_xyz, QStringLiteral("SELECT COUNT(*) FROM metadata")),
             QList<QStringList>{QStringList{QStringLiteral("9")}});
}

void TstEngineRender::conversion_no_tiles_data() {
    QTest::addColumn<FakePlan>("plan");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("repair_reached");
    QTest::newRow("render leaves no tiles") << FakePlan().out(QStringLiteral("DONE")) << NO_TILES << false;
    QTest::newRow("repair fails on the output")
        << FakePlan().out(estimate(2)).mbtiles(OUT, tiles_of(2)).sql(OUT, QStringLiteral("UPDATE tiles SET tile_row = 'abc'"))
               .out(QStringLiteral("DONE"))
        << QStringLiteral("tiles의 tile_row 값이 정수가 아닙니다: 'abc'") << true;
    // Zoom levels that cannot be read: the package is refused before the repair.
    QTest::newRow("zoom levels unreadable")
        << FakePlan().out(estimate(2)).mbtiles(OUT, tiles_of(2).null_zoom()).out(QStringLiteral("DONE"))
        << QStringLiteral("결과 패키지를 읽을 수 없습니다: tiles의 zoom_level 값이 정수가 아닙니다: NULL. 기존 출력 파일은 바뀌지 않았습니다.")
        << false;
}

void TstEngineRender::conversion_no_tiles() {
    QFETCH(FakePlan, plan);
    QFETCH(QString, error);
    QFETCH(bool, repair_reached);
    Case c(plan);
    Recorder rec;
    const ConversionOutcome outcome = run_conversion(c.request, rec.ulog(), rec.stage(), c.tmp_root);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, error);
    QCOMPARE(rec.logs.last(), QStringLiteral("[FATAL] ") + error);
    QVERIFY(rec.logs.at(rec.logs.size() - 2).startsWith(QLatin1String("[DEBUG] exitcode=0 done=True")));
    QVERIFY(rec.logs.filter(QStringLiteral("[AUTO FIX]")).isEmpty());
    QVERIFY(!rec.stages.contains(QStringLiteral("완료")));
    QCOMPARE(rec.stages.contains(QStringLiteral("metadata 보정 중...")), repair_reached);
}

void TstEngineRender::conversion_never_throws_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("last_log");
    QTest::newRow("error with an empty message") << 0 << QString() << QStringLiteral("[FATAL] ");
    QTest::newRow("standard exception") << 1 << QStringLiteral("out of range") << QStringLiteral("[FATAL] out of range");
    QTest::newRow("anything else") << 2 << QStringLiteral("알 수 없는 오류")
                                   << QStringLiteral("[FATAL] 알 수 없는 오류");
}

void TstEngineRender::conversion_never_throws() {
    QFETCH(int, kind);
    QFETCH(QString, error);
    QFETCH(QString, last_log);
    Case c(FakePlan().mbtiles(OUT, tiles_of(1)));
    Recorder rec;
    // The first stage text fails in the chosen way.
    const TextSink stage = [kind](const QString&) {
        if (kind == 0) throw Error(QString());
        if (kind == 1) throw std::out_of_range("out of range");
        throw 42;
    };
    const ConversionOutcome outcome = run_conversion(c.request, rec.ulog(), stage, c.tmp_root);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, error);
    QCOMPARE(rec.logs.size(), 9);  // eight header lines and the fatal line
    QCOMPARE(rec.logs.last(), last_log);

    // A log sink that always throws cannot make the failure escape either.
    const ConversionOutcome silent = run_conversion(
        c.request, [](const QString&) { throw std::runtime_error("sink broken"); }, stage, c.tmp_root);
    QVERIFY(!silent.ok);
    QCOMPARE(silent.error, QStringLiteral("sink broken"));
}

QTEST_GUILESS_MAIN(TstEngineRender)
#include "tst_engine_render.moc"
