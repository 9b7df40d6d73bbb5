// The run command and its worker, with fake QGIS launchers: the checks and their order, the zoom
// write-back, the log of a failed and of a successful run, the posted message boxes, and a burst
// of output taken in whole and in order.

#include "app.h"
#include "fake_launcher.h"
#include "app_test_support.h"
#include "busy_bar.h"
#include "help.h"
#include "zoom_spin_box.h"

#include "rastrel/config.h"
#include "rastrel/jobfile.h"
#include "rastrel/settings.h"
#include "rastrel/text.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace rastrel;
using namespace rastrel::testing;

Q_DECLARE_METATYPE(rastrel::testing::FakePlan)

namespace {

const QString FINAL = QStringLiteral("{job:out_temp}");  // the job's own output, delivered by the engine
const QString TITLE_LINE = QStringLiteral("[INFO] ORVANTA Rastrel for ZR-9");
// The launcher check's line before every run (the fake answers as this QGIS).
const QString CHECK_LINE = QStringLiteral("[INFO] QGIS ") + FAKE_QGIS_VERSION + QStringLiteral(" 확인됨");
const QString CENTRAL = QStringLiteral(
    "중부(Central) / EPSG:5186  | Korea 2000 / Central Belt  | 수도권/충청/전라 내륙 (원점 127°) [기본]");
const QString COMPLETION = QStringLiteral(
    "생성 완료!\n\n- XYZ(ZR-9): JPG / baselayer\n- 텍스트(TEXT/MTEXT) 강제표시 적용\n- 임시파일 충돌 방지(v26)");

// The eight header lines of a run.
QStringList header_lines(const QString& dxf, const QString& out, const QString& label, int epsg,
                         int minz, int maxz) {
    return {QStringLiteral("=== 작업 시작 ==="),
            QStringLiteral("INPUT DXF: ") + dxf,
            QStringLiteral("OUTPUT: ") + out,
            QStringLiteral("CRS 선택: ") + label,
            QStringLiteral("CRS EPSG 코드(프로그램이 사용): EPSG:%1").arg(epsg),
            QStringLiteral("EPSG:%1  ZOOM:%2~%3  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz").arg(epsg).arg(minz).arg(maxz),
            QStringLiteral("BG:#FFF4B0  EXTENT_MARGIN:0.05분"),
            QString()};
}

// A window with an existing DXF chosen (output derived) and the given launcher.
struct RunFixture : Fixture {
    std::unique_ptr<App> app;
    QString dxf;
    QString out;

    explicit RunFixture(const FakePlan& plan = FakePlan().exit(1)) {
        // As the window shows them: the dialog's answer in the platform's own separators.
        dxf = QDir::toNativeSeparators(path(QStringLiteral("maps/site plan.dxf")));
        out = QDir::toNativeSeparators(path(QStringLiteral("maps/site plan.mbtiles")));
        write_file(dxf, "0\nEOF\n");
        app = make_app();
        parts(*app).qgis_edit->setText(make_fake_launcher(path(QString()), QStringLiteral("fake_qgis"), plan));
        dialogs->file_answers.push_back(path(QStringLiteral("maps/site plan.dxf")));
        app->pick_dxf();
    }
    // Runs and waits for the end of the conversion.
    bool run_to_end(int timeout_ms = 60000) {
        app->run();
        return wait_idle(*app, timeout_ms);
    }
};

}  // namespace

class TestAppRun : public QObject {
    Q_OBJECT
private slots:
    void checks_in_order_data();
    void checks_in_order();
    void zoom_write_back_data();
    void zoom_write_back();
    void failed_run_log();
    void successful_run_log();
    void launcher_that_cannot_start();
    void bare_launcher_name_runs_the_checked_file();
    void typed_dxf_after_choice();
    void changes_during_run_do_not_reach_it();
    void second_run_clears_log();
    void burst_taken_whole_and_in_order();
    void window_destroyed_during_run();
    void stop_at_exit_is_bounded();
    void size_question_data();
    void size_question();
    void real_message_boxes_data();
    void real_message_boxes();
    void file_at_the_output_data();
    void file_at_the_output();
    void batch_asks_about_a_file_at_its_output();
    void long_line_without_line_end_data();
    void long_line_without_line_end();
    void drawing_refused_before_qgis_data();
    void drawing_refused_before_qgis();
};

// Each check, alone and together with later faults: only the first fault's message shows, and
// nothing changes.
void TestAppRun::checks_in_order_data() {
    QTest::addColumn<QString>("launcher");  // "ok", "blank", "folder", "missing"
    QTest::addColumn<QString>("dxf");       // "chosen", "empty", "missing", "folder", "typed"
    QTest::addColumn<QString>("minz");
    QTest::addColumn<QString>("maxz");
    QTest::addColumn<QString>("message");  // empty: no message at all
    const QString launcher_msg = rastrel::testing::LAUNCHER_REFUSAL;
    const QString dxf_msg = QStringLiteral("DXF 파일을 선택하세요.");
    const QString dxf_missing = QStringLiteral("DXF 파일을 찾을 수 없습니다: '@PATH@'");
    const QString dxf_folder = QStringLiteral("DXF 경로가 일반 파일이 아닙니다(폴더, 장치 등): '@PATH@'");
    const auto min_msg = [](const QString& shown) {
        return QStringLiteral("최소(왼쪽) 줌레벨에 0~19 사이의 숫자를 입력하세요. (입력값: %1)").arg(shown);
    };
    const auto max_msg = [](const QString& shown) {
        return QStringLiteral("최대(오른쪽) 줌레벨에 0~19 사이의 숫자를 입력하세요. (입력값: %1)").arg(shown);
    };
    const QString order_msg = QStringLiteral("min zoom은 max zoom보다 클 수 없습니다.");
    QTest::newRow("launcher blanks") << "blank" << "chosen" << "6" << "18" << launcher_msg;
    QTest::newRow("launcher folder") << "folder" << "chosen" << "6" << "18" << launcher_msg;
    QTest::newRow("launcher missing") << "missing" << "chosen" << "6" << "18" << launcher_msg;
    QTest::newRow("launcher and dxf missing") << "missing" << "missing" << "x" << "18" << launcher_msg;
    QTest::newRow("dxf empty") << "ok" << "empty" << "6" << "18" << dxf_msg;
    QTest::newRow("dxf missing") << "ok" << "missing" << "12" << "8" << dxf_missing;
    QTest::newRow("dxf folder") << "ok" << "folder" << "6" << "18" << dxf_folder;
    // A typed DXF derives its output path as a chosen one does; the zoom check comes next.
    QTest::newRow("dxf typed, never chosen") << "ok" << "typed" << "abc" << "18" << min_msg("'abc'");
    QTest::newRow("min above max") << "ok" << "chosen" << "12" << "8" << order_msg;
    QTest::newRow("min above max after clamping") << "ok" << "chosen" << "19.5" << "-2" << order_msg;
    // Zoom text that is not a number: the message names the field and shows what it holds.
    QTest::newRow("min letters") << "ok" << "chosen" << "abc" << "18" << min_msg("'abc'");
    QTest::newRow("min empty") << "ok" << "chosen" << "" << "18" << min_msg("비어 있음");
    QTest::newRow("min blanks") << "ok" << "chosen" << "  " << "18" << min_msg("비어 있음");
    QTest::newRow("max letters") << "ok" << "chosen" << "6" << "1a" << max_msg("'1a'");
    QTest::newRow("both letters: min named") << "ok" << "chosen" << "a" << "b" << min_msg("'a'");
    QTest::newRow("letters before order") << "ok" << "chosen" << "12" << "x" << max_msg("'x'");
}

void TestAppRun::checks_in_order() {
    QFETCH(QString, launcher);
    QFETCH(QString, dxf);
    QFETCH(QString, minz);
    QFETCH(QString, maxz);
    QFETCH(QString, message);
    Fixture fx;
    auto app = fx.make_app();
    const QString real_launcher = make_fake_launcher(fx.path(QString()), QStringLiteral("fake"), FakePlan().exit(1));
    const QString real_dxf = fx.path(QStringLiteral("site.dxf"));
    write_file(real_dxf, "0\nEOF\n");
    QDir().mkpath(fx.path(QStringLiteral("folder")));

    if (launcher == QStringLiteral("ok")) parts(*app).qgis_edit->setText(QStringLiteral("  ") + real_launcher + QStringLiteral(" "));
    else if (launcher == QStringLiteral("blank")) parts(*app).qgis_edit->setText(QStringLiteral("   "));
    else if (launcher == QStringLiteral("folder")) parts(*app).qgis_edit->setText(fx.path(QStringLiteral("folder")));
    else parts(*app).qgis_edit->setText(fx.path(QStringLiteral("no/python-qgis.bat")));

    if (dxf == QStringLiteral("chosen")) {
        fx.dialogs->file_answers.push_back(real_dxf);
        app->pick_dxf();
    } else if (dxf == QStringLiteral("missing")) {
        parts(*app).dxf_edit->setText(fx.path(QStringLiteral("gone.dxf")));
    } else if (dxf == QStringLiteral("folder")) {
        parts(*app).dxf_edit->setText(fx.path(QStringLiteral("folder")));
    } else if (dxf == QStringLiteral("typed")) {
        parts(*app).dxf_edit->setText(real_dxf);
    }
    parts(*app).minz_spin->set_text_value(minz);
    parts(*app).maxz_spin->set_text_value(maxz);
    parts(*app).txt->append_line(QStringLiteral("a line of the previous run"));
    const QString log_before = parts(*app).txt->toPlainText();
    const QString out_before = parts(*app).out_edit->text();

    app->run();

    if (message.isEmpty()) {
        QVERIFY(fx.dialogs->boxes.empty());
    } else {
        QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
        QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(fx.dialogs->boxes[0].title, QStringLiteral("오류"));
        const QString shown = dxf == QStringLiteral("missing") ? fx.path(QStringLiteral("gone.dxf"))
                                                               : fx.path(QStringLiteral("folder"));
        QCOMPARE(fx.dialogs->boxes[0].text, QString(message).replace(QStringLiteral("@PATH@"), QDir::toNativeSeparators(shown)));
    }
    // Nothing changed: log, zoom fields as typed, output path, idle, no worker.
    QCOMPARE(parts(*app).txt->toPlainText(), log_before);
    QCOMPARE(parts(*app).minz_spin->text_value(), minz);
    QCOMPARE(parts(*app).maxz_spin->text_value(), maxz);
    QCOMPARE(parts(*app).out_edit->text(), out_before);
    QVERIFY(!parts(*app).busy->is_busy());
    QVERIFY(parts(*app).run_btn->isEnabled());
    QCOMPARE(parts(*app).status_label->text(), QStringLiteral("상태: 대기"));
    QVERIFY(!parts(*app).runner->running());
}

// Accepted zoom fields are clamped, written back, and used by the conversion.
void TestAppRun::zoom_write_back_data() {
    QTest::addColumn<QString>("minz");
    QTest::addColumn<QString>("maxz");
    QTest::addColumn<int>("used_min");
    QTest::addColumn<int>("used_max");
    QTest::newRow("both above") << "25" << "30" << 19 << 19;
    QTest::newRow("min above max before clamping") << "20" << "19" << 19 << 19;
    QTest::newRow("negative") << "-3" << "5" << 0 << 5;
    QTest::newRow("fraction") << "7.9" << "12.2" << 7 << 12;
    QTest::newRow("blanks around") << " 3 " << "4" << 3 << 4;
    QTest::newRow("defaults") << "6" << "18" << 6 << 18;
}

void TestAppRun::zoom_write_back() {
    QFETCH(QString, minz);
    QFETCH(QString, maxz);
    QFETCH(int, used_min);
    QFETCH(int, used_max);
    // The fake launcher records the zoom levels of its job.
    RunFixture fx(FakePlan().out(QStringLiteral("ZOOM {job:minz} {job:maxz}")));
    parts(*fx.app).minz_spin->set_text_value(minz);
    parts(*fx.app).maxz_spin->set_text_value(maxz);
    fx.app->run();
    QCOMPARE(parts(*fx.app).minz_spin->text_value(), QString::number(used_min));
    QCOMPARE(parts(*fx.app).maxz_spin->text_value(), QString::number(used_max));
    QVERIFY(wait_idle(*fx.app, 60000));
    const QStringList lines = log_lines(*fx.app);
    QVERIFY(lines.contains(QStringLiteral("EPSG:5186  ZOOM:%1~%2  FORMAT=JPG  TYPE=baselayer  SCHEME=xyz")
                               .arg(used_min).arg(used_max)));
    QVERIFY(lines.contains(QStringLiteral("ZOOM %1 %2").arg(used_min).arg(used_max)));
}

void TestAppRun::failed_run_log() {
    // The child talks, says DONE, exits 0, and leaves no file.
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("QGIS 시작"))
                      .out(QStringLiteral("PROGRESS 50%"))
                      .out(QStringLiteral("  trailing   "))
                      .out(QStringLiteral("DONE")));
    fx.app->run();
    // Right after the command: busy, preparing, counter at zero, the log holding the title only.
    QVERIFY(parts(*fx.app).busy->is_busy());
    QVERIFY(!parts(*fx.app).run_btn->isEnabled());
    QVERIFY(parts(*fx.app).pbar->is_running());
    QCOMPARE(parts(*fx.app).status_label->text(), QStringLiteral("상태: 준비중"));
    QCOMPARE(parts(*fx.app).elapsed_label->text(), QStringLiteral("경과: 00:00"));
    QCOMPARE(parts(*fx.app).txt->toPlainText(), TITLE_LINE + QLatin1Char('\n'));

    QVERIFY(wait_idle(*fx.app, 60000));
    const QString fatal = QStringLiteral("JPG MBTiles 생성 실패(tiles 없음).");
    QStringList expected{TITLE_LINE, CHECK_LINE};
    expected << header_lines(fx.dxf, fx.out, CENTRAL, 5186, 6, 18);
    expected << QStringLiteral("QGIS 시작") << QStringLiteral("PROGRESS 50%") << QStringLiteral("  trailing")
             << QStringLiteral("DONE") << QStringLiteral("[DEBUG] exitcode=0 done=True tiles=0 ok=False")
             << QStringLiteral("[FATAL] ") + fatal;
    QCOMPARE(log_lines(*fx.app), expected);

    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    const FakeDialogs::Box& box = fx.dialogs->boxes[0];
    QCOMPARE(box.kind, QStringLiteral("error"));
    QCOMPARE(box.title, QStringLiteral("실패"));
    QCOMPARE(box.text, fatal);
    // The box comes before the leaving of the busy state, after the last stage reached.
    QVERIFY(box.busy_at_show);
    QCOMPARE(box.status_at_show, QStringLiteral("상태: QGIS 렌더링 50%"));

    QCOMPARE(parts(*fx.app).status_label->text(), QStringLiteral("상태: 대기"));
    // The counter keeps the time the run took (a few seconds at most here).
    QVERIFY2(QRegularExpression(QStringLiteral("^경과: 00:0\\d$")).match(parts(*fx.app).elapsed_label->text()).hasMatch(),
             qPrintable(parts(*fx.app).elapsed_label->text()));
    QVERIFY(parts(*fx.app).run_btn->isEnabled());
    QVERIFY(!parts(*fx.app).pbar->is_running());
    QVERIFY(!parts(*fx.app).tick_timer->isActive());
    QVERIFY(QTest::qWaitFor([&] { return !parts(*fx.app).runner->running(); }, 5000));
    // The render workspace is gone.
    // (the launcher check started beside the run removes its own folder when it ends)
    QTRY_COMPARE_WITH_TIMEOUT(QDir(fx.tmp_root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList(), 15000);
}

void TestAppRun::successful_run_log() {
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("EST_TILES_TOTAL: 3"))
                      .out(QStringLiteral("PROGRESS 10%"))
                      .mbtiles(FINAL, rendered_package({{1, 1, 0}, {2, 2, 1}, {2, 3, 1}}))
                      .out(QStringLiteral("PROGRESS 100%"))
                      .out(QStringLiteral("DONE"))
                      .exit(0));
    parts(*fx.app).crs_combo->setCurrentIndex(0);
    parts(*fx.app).minz_spin->set_text_value(QStringLiteral("1"));
    parts(*fx.app).maxz_spin->set_text_value(QStringLiteral("2"));
    QVERIFY(fx.run_to_end());

    const QString utm = QStringLiteral("UTM 52N / EPSG:32652  | WGS 84 / UTM zone 52N");
    QStringList expected{TITLE_LINE, CHECK_LINE};
    expected << header_lines(fx.dxf, fx.out, utm, 32652, 1, 2);
    expected << QStringLiteral("EST_TILES_TOTAL: 3") << QStringLiteral("PROGRESS 10%")
             << QStringLiteral("PROGRESS 100%") << QStringLiteral("DONE")
             << QStringLiteral("[DEBUG] exitcode=0 done=True tiles=3 ok=True")
             << QStringLiteral("[AUTO FIX] metadata updated.") << QStringLiteral("  - tiles: 3")
             << QStringLiteral("  - type/scheme/format: baselayer/xyz/jpg")
             // The fake tiles lie in the southern ocean: the run succeeds, with the warning.
             << QStringLiteral("  - center: 90.0000°E, 42.5256°S")
             << QStringLiteral("  - place: 한반도 밖 (가장 가까운 시·군·구: 제주 서귀포시, 9213 km)")
             << QStringLiteral("[WARN] 결과 위치가 한반도 주변(경도 124~132°, 위도 33~43°)을 벗어났습니다. "
                               "선택한 좌표계: UTM 52N / EPSG:32652, 결과 중심: 90.0000°E, 42.5256°S. "
                               "DXF 좌표계 선택이 맞는지 확인하세요.")
             << QStringLiteral("=== 완료 ===");
    QCOMPARE(log_lines(*fx.app), expected);

    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    const FakeDialogs::Box& box = fx.dialogs->boxes[0];
    // The completion box: the five lines, then the path, tiles per zoom, duration, centre and the
    // warning that the package landed far from Korea.
    QCOMPARE(box.kind, QStringLiteral("result"));
    // Far from Korea: the title asks the user to check.
    QCOMPARE(box.title, QStringLiteral("확인 필요"));
    QVERIFY2(box.text.startsWith(COMPLETION + QStringLiteral("\n\n출력 파일: ") + fx.out +
                                 QStringLiteral("\n타일 수: 3 (z1: 1, z2: 2)\n소요 시간: 00:")),
             qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral(
                 "\n중심 위치: 90.0000°E, 42.5256°S\n위치: 한반도 밖 (가장 가까운 시·군·구: 제주 서귀포시, 9213 km)"
                 "\n\n⚠ 결과 위치가 한반도 주변(경도 124~132°, 위도 33~43°)을 "
                 "벗어났습니다. 선택한 좌표계: UTM 52N / EPSG:32652, 결과 중심: 90.0000°E, 42.5256°S. "
                 "DXF 좌표계 선택이 맞는지 확인하세요.")),
             qPrintable(box.text));
    QCOMPARE(fx.dialogs->results.size(), size_t(1));
    QCOMPARE(fx.dialogs->results[0].out_path, fx.out);
    QVERIFY(box.busy_at_show);
    QCOMPARE(box.status_at_show, QStringLiteral("상태: 완료"));
    QCOMPARE(parts(*fx.app).status_label->text(), QStringLiteral("상태: 대기"));
    QVERIFY(parts(*fx.app).run_btn->isEnabled());

    // The file's metadata was rewritten with the requested lowest zoom.
    const QStringList rows = metadata_rows(fx.out);
    QCOMPARE(rows.size(), 9);
    QCOMPARE(rows.value(0), QStringLiteral("name=site plan"));
    QCOMPARE(rows.value(2), QStringLiteral("minzoom=1"));
    QCOMPARE(rows.value(3), QStringLiteral("maxzoom=2"));
    QCOMPARE(rows.value(5), QStringLiteral("type=baselayer"));
}

void TestAppRun::launcher_that_cannot_start() {
    // A regular file that is not a program: the platform's start error ends the run. (Windows
    // would run any .bat through cmd.exe; there it is an .exe whose bytes are no program.)
    RunFixture fx;
#ifdef _WIN32
    const QString not_a_program = fx.path(QStringLiteral("python-qgis.exe"));
#else
    const QString not_a_program = fx.path(QStringLiteral("python-qgis.bat"));
#endif
    write_file(not_a_program, "not a program");
    QFile::setPermissions(not_a_program, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    parts(*fx.app).qgis_edit->setText(not_a_program);
    QVERIFY(fx.run_to_end());
    const QStringList lines = log_lines(*fx.app);
    // The launcher check before the run finds it: the failure names the launcher, and the run
    // never starts.
    QCOMPARE(lines.size(), 2);
    // (the launcher named as the platform writes paths)
    QVERIFY2(lines.last().startsWith(QStringLiteral("[FATAL] QGIS Python이 아닙니다: ") +
                                     QDir::toNativeSeparators(not_a_program) +
                                     QStringLiteral(" (실행할 수 없습니다: ")),
             qPrintable(lines.last()));
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    QCOMPARE(fx.dialogs->boxes[0].title, QStringLiteral("실패"));
    QCOMPARE(QStringLiteral("[FATAL] ") + fx.dialogs->boxes[0].text, lines.last());
    QCOMPARE(fx.dialogs->boxes[0].status_at_show, QStringLiteral("상태: QGIS 확인 중..."));
}

// A launcher typed as a bare name is the file of that name in the working folder, the one the
// check looked at, never a program of that name found on PATH.
void TestAppRun::bare_launcher_name_runs_the_checked_file() {
    RunFixture fx;
    // On Windows the fake is python3.bat: the name typed is the file's own.
    const QString made = make_fake_launcher(fx.path(QStringLiteral("cwd")), QStringLiteral("python3"),
                       FakePlan()
                           .out(QStringLiteral("the checked file ran"))
                           .job_package(FINAL, rendered_package())
                           .out(QStringLiteral("DONE")));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fx.path(QStringLiteral("cwd"))));
    parts(*fx.app).qgis_edit->setText(QFileInfo(made).fileName());
    const bool ended = fx.run_to_end();
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(ended);
    const QStringList lines = log_lines(*fx.app);
    QVERIFY2(lines.contains(QStringLiteral("the checked file ran")), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));
}

// A DXF typed by hand after an earlier choice: the output field follows it before the run, the
// conversion reads the typed file and writes the typed drawing's own package; the chosen
// drawing's earlier package stays byte for byte.
void TestAppRun::typed_dxf_after_choice() {
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("JOB {job:dxf} -> {job:out_final}"))
                      .job_package(FINAL, rendered_package())
                      .out(QStringLiteral("DONE")));
    const QByteArray earlier = write_earlier_package(fx.out);
    const QString typed = QDir::toNativeSeparators(fx.path(QStringLiteral("other/typed.dxf")));
    const QString typed_out = QDir::toNativeSeparators(fx.path(QStringLiteral("other/typed.mbtiles")));
    write_file(typed, "0\nEOF\n");
    parts(*fx.app).dxf_edit->setText(QStringLiteral(" ") + typed + QStringLiteral(" "));
    QCOMPARE(parts(*fx.app).out_edit->text(), typed_out);
    QVERIFY(fx.run_to_end());
    const QStringList lines = log_lines(*fx.app);
    QCOMPARE(lines.value(1), CHECK_LINE);
    QCOMPARE(lines.mid(2, 8), header_lines(typed, typed_out, CENTRAL, 5186, 6, 18));
    QVERIFY2(lines.contains(QStringLiteral("JOB ") + typed + QStringLiteral(" -> ") + typed_out), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));
    QCOMPARE(metadata_rows(typed_out).size(), 9);
    QCOMPARE(read_file(fx.out), earlier);
}

void TestAppRun::changes_during_run_do_not_reach_it() {
    // The fake waits for the test's signal, then reports what its job says.
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("waiting"))
                      .wait_for(QStringLiteral("{job:dxf}.go"))
                      .out(QStringLiteral("JOB {job:epsg} {job:minz} {job:maxz} {job:dxf}"))
                      .job_package(FINAL, rendered_package({{3, 4, 2}}))
                      .out(QStringLiteral("DONE")));
    fx.app->run();
    QVERIFY(QTest::qWaitFor([&] { return log_lines(*fx.app).contains(QStringLiteral("waiting")); }, 30000));

    // Everything but the run button stays usable and may be changed.
    parts(*fx.app).crs_combo->setCurrentIndex(8);
    parts(*fx.app).minz_spin->set_text_value(QStringLiteral("2"));
    parts(*fx.app).maxz_spin->set_text_value(QStringLiteral("3"));
    parts(*fx.app).dxf_edit->setText(fx.path(QStringLiteral("other.dxf")));
    fx.dialogs->file_answers.push_back(QStringLiteral("/new/python3"));
    QTest::mouseClick(parts(*fx.app).qgis_btn, Qt::LeftButton);
    const QString new_launcher = QDir::toNativeSeparators(QStringLiteral("/new/python3"));
    QCOMPARE(parts(*fx.app).qgis_edit->text(), new_launcher);
    QCOMPARE(load_saved_launcher(fx.config_path()), new_launcher);
    // A second press of the run command does nothing.
    fx.app->run();
    QVERIFY(fx.dialogs->boxes.empty());

    write_file(fx.dxf + QStringLiteral(".go"), "");
    QVERIFY(wait_idle(*fx.app, 60000));
    const QStringList lines = log_lines(*fx.app);
    QCOMPARE(lines.value(1), CHECK_LINE);
    QCOMPARE(lines.mid(2, 8), header_lines(fx.dxf, fx.out, CENTRAL, 5186, 6, 18));
    QVERIFY(lines.contains(QStringLiteral("JOB 5186 6 18 ") + fx.dxf));
    QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));
    QCOMPARE(metadata_rows(fx.out).value(2), QStringLiteral("minzoom=6"));
    // The form keeps what was typed during the run.
    QCOMPARE(parts(*fx.app).minz_spin->text_value(), QStringLiteral("2"));
    QCOMPARE(parts(*fx.app).crs_combo->currentIndex(), 8);
}

void TestAppRun::second_run_clears_log() {
    RunFixture fx(FakePlan().out(QStringLiteral("first")));
    QVERIFY(fx.run_to_end());
    QVERIFY(log_lines(*fx.app).contains(QStringLiteral("first")));
    parts(*fx.app).qgis_edit->setText(make_fake_launcher(fx.path(QString()), QStringLiteral("fake2"), FakePlan().out(QStringLiteral("second"))));
    QVERIFY(fx.run_to_end());
    const QStringList lines = log_lines(*fx.app);
    QCOMPARE(lines.first(), TITLE_LINE);
    QCOMPARE(lines.count(TITLE_LINE), 1);
    QVERIFY(!lines.contains(QStringLiteral("first")));
    QVERIFY(lines.contains(QStringLiteral("second")));
    QCOMPARE(fx.dialogs->boxes.size(), size_t(2));
}

// 100,000 lines in one burst: the pane holds every one, in order, and the window kept serving its
// event loop while they came in (the pane was seen part-filled, the bar moved).
void TestAppRun::burst_taken_whole_and_in_order() {
    const int n = 100000;
    RunFixture fx(FakePlan()
                      .numbered(QStringLiteral("burst line "), n, 6)
                      .job_package(FINAL, rendered_package())
                      .out(QStringLiteral("DONE")));
    fx.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.app.get()));

    QList<int> seen_counts;
    QList<int> bar_positions;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        seen_counts << parts(*fx.app).txt->blockCount();
        bar_positions << parts(*fx.app).pbar->position();
    });
    sampler.start(20);
    QVERIFY(fx.run_to_end(120000));
    sampler.stop();

    const QStringList lines = log_lines(*fx.app);
    // The result lines end with the centre and, for the fake's tile far from Korea, the warning.
    // A short log is shown whole: it names the way the run ended.
    if (lines.size() < 100)
        qWarning().noquote() << "log:" << lines.join(QStringLiteral(" | "));
    // (the title, the launcher check, the header, the lines, the job's estimate line, then the
    // result lines with the place)
    QCOMPARE(lines.size(), 2 + 8 + n + 2 + 8);
    for (int i = 0; i < n; ++i) {
        if (lines[10 + i] != QStringLiteral("burst line %1").arg(i, 6, 10, QLatin1Char('0')))
            QFAIL(qPrintable(QStringLiteral("line %1 is '%2'").arg(i).arg(lines[10 + i])));
    }
    QCOMPARE(lines.last(), QStringLiteral("=== 완료 ==="));

    bool part_filled = false;
    for (int c : seen_counts)
        if (c > 20 && c < n) part_filled = true;
    QVERIFY2(part_filled, "the pane was never seen between the first and the last line");
    QVERIFY(std::adjacent_find(bar_positions.begin(), bar_positions.end(), std::not_equal_to<>()) != bar_positions.end());
}

// The window goes away while its worker still relays lines: the conversion is stopped on the way
// (its child ended, its workspace removed, nothing delivered) and nothing of it reaches the
// destroyed window.
void TestAppRun::window_destroyed_during_run() {
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("waiting"))
                      .wait_for(QStringLiteral("{job:dxf}.go"))
                      .numbered(QStringLiteral("after "), 2000)
                      .job_package(FINAL, rendered_package())
                      .out(QStringLiteral("DONE")));
    fx.app->run();
    QVERIFY(QTest::qWaitFor([&] { return log_lines(*fx.app).contains(QStringLiteral("waiting")); }, 30000));
    ConversionRunner* runner = parts(*fx.app).runner;
    QVERIFY(runner->running());
    const std::weak_ptr<const void> worker = runner->worker_lifetime();
    fx.app.reset();
    // Destroying the window waited for the stopped worker.
    QVERIFY(worker.expired());
    write_file(fx.dxf + QStringLiteral(".go"), "");
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(fx.out));
    // (the launcher check started beside the run removes its own folder when it ends)
    QTRY_COMPARE_WITH_TIMEOUT(QDir(fx.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{}, 15000);
    QVERIFY(fx.dialogs->boxes.empty());
}

// Above the tile limit the job asks before its tiles; the window puts the question, with the count,
// the rough size and the extent, and the answer decides whether the run goes on.
// The program's end asks the window to stop its run and waits no longer than it is told: with no
// time at all the worker is still ending the run; given time, it has ended it (child gone,
// workspace removed, nothing delivered), and nothing of the stopped run reaches the window.
void TestAppRun::stop_at_exit_is_bounded() {
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("waiting"))
                      .wait_for(QStringLiteral("{job:dxf}.go"))
                      .job_package(FINAL, rendered_package())
                      .out(QStringLiteral("DONE")));
    fx.app->run();
    QVERIFY(QTest::qWaitFor([&] { return log_lines(*fx.app).contains(QStringLiteral("waiting")); }, 30000));
    const QStringList lines_before = log_lines(*fx.app);
    ConversionRunner* runner = parts(*fx.app).runner;
    QVERIFY(!fx.app->stop_conversion_at_exit(0));
    QVERIFY(runner->running());
    QVERIFY(fx.app->stop_conversion_at_exit(30000));
    QVERIFY(!runner->running());
    QTRY_COMPARE_WITH_TIMEOUT(QDir(fx.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{}, 15000);
    write_file(fx.dxf + QStringLiteral(".go"), "");
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(fx.out));
    QCOMPARE(log_lines(*fx.app), lines_before);
    QVERIFY(fx.dialogs->boxes.empty());
}

void TestAppRun::size_question_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes: the run goes on") << true;
    QTest::newRow("no: refused with the extent") << false;
}

void TestAppRun::size_question() {
    QFETCH(bool, answer);
    RunFixture fx(FakePlan()
                      .out(QStringLiteral("SIZE_CHECK: total=2500000 limit=1000000 src=0.0,0.0,198236.0,551995.0 "
                                          "lonlat=124.736144,32.573093,126.982044,37.568325"))
                      .answer()
                      .job_package(FINAL, rendered_package())
                      .out(QStringLiteral("DONE")));
    fx.dialogs->ask_answers.push_back(answer);
    QVERIFY(fx.run_to_end());
    QCOMPARE(fx.dialogs->boxes.size(), size_t(2));
    const FakeDialogs::Box& ask = fx.dialogs->boxes[0];
    QCOMPARE(ask.kind, QStringLiteral("ask"));
    QVERIFY2(ask.text.startsWith(QStringLiteral("예상 타일 수가 2,500,000개로 한도 1,000,000개를 넘습니다.\n예상 크기: 약 ")),
             qPrintable(ask.text));
    QVERIFY(ask.text.contains(QStringLiteral("도면 범위 EPSG:5186 X 0.00 ~ 198236.00")));
    QVERIFY(ask.text.endsWith(QStringLiteral("계속할까요?")));
    const FakeDialogs::Box& end = fx.dialogs->boxes[1];
    if (answer) {
        QCOMPARE(end.title, QStringLiteral("확인 필요"));  // the fake's tile lies far from Korea
        QCOMPARE(metadata_rows(fx.out).size(), 9);
    } else {
        // Not started: nothing failed (see tst_app_truth for the log).
        QCOMPARE(end.kind, QStringLiteral("info"));
        QCOMPARE(end.title, QStringLiteral("안내"));
        QVERIFY2(end.text.startsWith(QStringLiteral("작업을 시작하지 않았습니다.\n\n예상 타일 수 2,500,000개(")), qPrintable(end.text));
        QVERIFY(!QFileInfo::exists(fx.out));
    }
}

// The window's own message boxes (modal, with their own event loop) over a run's end, also while
// the help window is open: the box shows the run's last word, the window leaves the busy state no
// later than when it is closed, the log holds every line of the run, and the help stays open.
void TestAppRun::real_message_boxes_data() {
    QTest::addColumn<FakePlan>("ending");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("last_line");
    QTest::addColumn<bool>("help_open");
    const FakePlan ok = FakePlan().job_package(FINAL, rendered_package()).out(QStringLiteral("DONE"));
    const FakePlan failure = FakePlan().out(QStringLiteral("DONE"));
    const QString fatal = QStringLiteral("[FATAL] JPG MBTiles 생성 실패(tiles 없음).");
    // The fake's tile lies far from Korea: the completion box asks the user to check.
    QTest::newRow("success") << ok << "확인 필요" << "=== 완료 ===" << false;
    QTest::newRow("failure") << failure << "실패" << fatal << false;
    QTest::newRow("success over the help window") << ok << "확인 필요" << "=== 완료 ===" << true;
    QTest::newRow("failure over the help window") << failure << "실패" << fatal << true;
}

void TestAppRun::real_message_boxes() {
    QFETCH(FakePlan, ending);
    QFETCH(QString, title);
    QFETCH(QString, last_line);
    QFETCH(bool, help_open);
    Fixture fx;
    write_file(fx.path(QStringLiteral("appdir/about.txt")), "help");
    AppOptions options = fx.options();
    options.dialogs = nullptr;
    App app(options);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    const QString dxf = fx.path(QStringLiteral("site.dxf"));
    write_file(dxf, "0\nEOF\n");
    parts(app).qgis_edit->setText(make_fake_launcher(fx.path(QString()), QStringLiteral("fake"),
                                              FakePlan().numbered(QStringLiteral("line "), 500).then(ending)));
    parts(app).dxf_edit->setText(dxf);
    parts(app).out_edit->setText(fx.path(QStringLiteral("site.mbtiles")));

    QStringList seen;  // title, then the log's last line while the box is up
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // A failure's QMessageBox, or the completion box with the result.
        QWidget* modal = QApplication::activeModalWidget();
        QDialog* box = qobject_cast<QMessageBox*>(modal);
        if (!box) box = qobject_cast<ResultDialog*>(modal);
        if (!box || !box->isVisible()) return;
        seen << box->windowTitle() << log_lines(app).value(log_lines(app).size() - 1);
        box->accept();
    });
    closer.start(20);
    app.run();
    // The help window can be opened during a run; the box comes up over it.
    QPointer<HelpWindow> help;
    if (help_open) {
        app.show_help();
        help = app.findChild<HelpWindow*>();
        QVERIFY(help);
    }
    QVERIFY(QTest::qWaitFor([&] { return !parts(app).busy->is_busy() && !seen.isEmpty() && QApplication::activeModalWidget() == help.data(); }, 60000));
    closer.stop();
    if (help) {
        QVERIFY(help->isVisible());
        help->close();
    }
    QCOMPARE(seen, (QStringList{title, last_line}));
    const QStringList lines = log_lines(app);
    // The title, the launcher check, the header, the lines, the job's estimate line; after
    // success three result lines, the centre, the place, the warning (the fake's tile lies far
    // from Korea) and "=== 완료 ===".
    QCOMPARE(lines.size(), 2 + 8 + 500 + 2 + (title == QStringLiteral("확인 필요") ? 8 : 1));
    QCOMPARE(lines.value(10), QStringLiteral("line 0"));
    QCOMPARE(lines.value(509), QStringLiteral("line 499"));
    QCOMPARE(lines.last(), last_line);
    QCOMPARE(parts(app).status_label->text(), QStringLiteral("상태: 대기"));
    QVERIFY(parts(app).run_btn->isEnabled());
}

// A file at the output path that is not an MBTiles package: the window asks before QGIS starts,
// "아니요" (the default) keeps the file as it was and starts nothing; "예" replaces it. An
// earlier package is replaced without a question, as before.
void TestAppRun::file_at_the_output_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("answer");  // -1: the default (no answer given), 0 no, 1 yes
    QTest::addColumn<QString>("what");  // empty: no question
    QTest::newRow("JPEG, the default keeps it") << "jpeg" << -1 << "JPEG 그림";
    QTest::newRow("JPEG, no") << "jpeg" << 0 << "JPEG 그림";
    QTest::newRow("JPEG, yes") << "jpeg" << 1 << "JPEG 그림";
    QTest::newRow("another DXF") << "dxf" << -1 << "DXF 도면";
    QTest::newRow("empty file") << "empty" << -1 << "빈 파일, 0바이트";
    QTest::newRow("SQLite without tiles, yes") << "sqlite" << 1 << "tiles 테이블이 없는 SQLite 데이터베이스";
    QTest::newRow("earlier package") << "package" << -1 << "";
}

void TestAppRun::file_at_the_output() {
    QFETCH(QString, kind);
    QFETCH(int, answer);
    QFETCH(QString, what);
    QTemporaryDir marks;
    const QString marker = marks.filePath(QStringLiteral("job-started"));
    RunFixture fx(FakePlan().write_file(marker, "started").job_package(FINAL, rendered_package()).out(QStringLiteral("DONE")));
    if (kind == QLatin1String("jpeg"))
        write_file(fx.out, QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(5000, 'p'));
    if (kind == QLatin1String("dxf")) write_file(fx.out, "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n");
    if (kind == QLatin1String("empty")) write_file(fx.out, QByteArray());
    if (kind == QLatin1String("sqlite"))
        QCOMPARE(MbtilesBuilder().table(QStringLiteral("survey")).tiles({{3, 1, 1}}).write(fx.out), QString());
    if (kind == QLatin1String("package")) QCOMPARE(rendered_package({{2, 1, 1}}).write(fx.out), QString());
    const QByteArray before = read_file(fx.out);
    if (answer >= 0) fx.dialogs->ask_answers.push_back(answer == 1);
    QVERIFY(fx.run_to_end());
    const bool converted = what.isEmpty() || answer == 1;
    if (!what.isEmpty()) {
        QVERIFY(!fx.dialogs->boxes.empty());
        const FakeDialogs::Box& ask = fx.dialogs->boxes.front();
        QCOMPARE(ask.kind, QStringLiteral("ask"));
        const QString message = QStringLiteral("출력 경로에 MBTiles 패키지가 아닌 파일이 있습니다(%1): '%2'").arg(what, fx.out);
        QCOMPARE(ask.text, message + QStringLiteral("\n\n이 파일을 변환 결과로 바꿀까요?\n"
                                                    "'아니요'를 누르면 변환하지 않고 그 파일을 그대로 둡니다."));
        QVERIFY(!ask.busy_at_show);
        if (!converted) {
            QCOMPARE(fx.dialogs->boxes.size(), size_t(1));  // no failure box beside the question
            QVERIFY(log_lines(*fx.app).contains(QStringLiteral("[INFO] ") + message +
                                                QStringLiteral(" - 그대로 두고 변환하지 않았습니다.")));
        }
    }
    if (!converted) {
        QCOMPARE(read_file(fx.out), before);
        QVERIFY2(!QFileInfo::exists(marker), "QGIS must not start");
        return;
    }
    QVERIFY(QFileInfo::exists(marker));
    QCOMPARE(fx.dialogs->boxes.back().kind, QStringLiteral("result"));
    QCOMPARE(fx.dialogs->boxes.size(), size_t(what.isEmpty() ? 1 : 2));
    QVERIFY(read_file(fx.out) != before);
    QCOMPARE(metadata_rows(fx.out).size(), 9);
}

// In a batch each drawing's turn asks about its own output; "아니요" leaves that file and the
// summary names why the drawing was not converted; the others go on.
void TestAppRun::batch_asks_about_a_file_at_its_output() {
    Fixture fx;
    QStringList drawings;
    for (const char* name : {"a.dxf", "b.dxf"}) {
        const QString p = QDir::toNativeSeparators(fx.path(QStringLiteral("sheets/") + QString::fromLatin1(name)));
        write_file(p, "0\nEOF\n");
        drawings << p;
    }
    const QString photo = QDir::toNativeSeparators(fx.path(QStringLiteral("sheets/a.mbtiles")));
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + QByteArray(5000, 'p');
    write_file(photo, jpeg);
    auto app = fx.make_app();
    parts(*app).qgis_edit->setText(make_fake_launcher(
        fx.path(QString()), QStringLiteral("fake"),
        FakePlan().job_package(FINAL, rendered_package()).out(QStringLiteral("DONE"))));
    app->set_dxfs(drawings);
    app->run();
    QVERIFY(wait_idle(*app, 60000));
    QCOMPARE(fx.dialogs->boxes.size(), size_t(2));
    QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("ask"));
    const QString message = QStringLiteral("출력 경로에 MBTiles 패키지가 아닌 파일이 있습니다(JPEG 그림): '%1'").arg(photo);
    QVERIFY(fx.dialogs->boxes[0].text.startsWith(message + QStringLiteral("\n\n")));
    const QStringList rows = fx.dialogs->boxes[1].text.split(QLatin1Char('\n'));
    QCOMPARE(rows.value(0), QStringLiteral("도면 2개 중 1개 완료, 1개 실패"));
    QCOMPARE(rows.value(2), QStringLiteral("✖ a.dxf: 실패 - ") + message);
    QVERIFY2(rows.value(3).startsWith(QStringLiteral("✔ b.dxf: 완료")), qPrintable(rows.value(3)));
    QCOMPARE(read_file(photo), jpeg);
    QCOMPARE(metadata_rows(fx.path(QStringLiteral("sheets/b.mbtiles"))).size(), 9);
}

// A child that prints megabytes without a line end: the log holds the line's first 64 KiB and
// the count of the rest, the failure box the first 4 KiB; the window keeps taking events, so
// "취소" ends a child that then hangs.
void TestAppRun::long_line_without_line_end_data() {
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<bool>("hangs");  // else it ends with status 1
    QTest::newRow("1 MB, then the child ends") << 1 << false;
    QTest::newRow("10 MB, then the child hangs") << 10 << true;
}

void TestAppRun::long_line_without_line_end() {
    QFETCH(int, megabytes);
    QFETCH(bool, hangs);
    const qint64 bytes = qint64(megabytes) * 1024 * 1024;
    FakePlan plan = FakePlan().out(QStringLiteral("PROGRESS 10%")).fill(bytes);
    if (hangs)
        plan.raw("\n").sleep(600000);
    else
        plan.exit(1);
    RunFixture fx(plan);
    const QByteArray earlier = write_earlier_package(fx.out);
    fx.dialogs->stop_answers.push_back(true);
    const QString cut = QString(MAX_CHILD_LINE_BYTES, QLatin1Char('x')) + cut_note(bytes - MAX_CHILD_LINE_BYTES);
    fx.app->run();
    if (hangs) {
        QVERIFY(QTest::qWaitFor([&] { return log_lines(*fx.app).contains(cut); }, 60000));
        QVERIFY(parts(*fx.app).busy->is_busy());
        fx.app->cancel();
    }
    QVERIFY(wait_idle(*fx.app, 60000));
    const QStringList lines = log_lines(*fx.app);
    QVERIFY(lines.contains(cut));
    for (const QString& line : lines) QVERIFY(line.size() <= cut.size());
    QCOMPARE(read_file(fx.out), earlier);
    if (hangs) {
        QVERIFY(fx.dialogs->boxes.empty() || fx.dialogs->boxes.back().kind != QStringLiteral("error"));
        return;
    }
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    const FakeDialogs::Box& box = fx.dialogs->boxes[0];
    QCOMPARE(box.kind, QStringLiteral("error"));
    QCOMPARE(box.text, QStringLiteral("QGIS 작업이 종료 코드 1(으)로 끝났습니다: ") +
                           QString(MAX_SHOWN_LINE_BYTES, QLatin1Char('x')) + cut_note(bytes - MAX_SHOWN_LINE_BYTES));
}

// Drawings no QGIS reads are named in the error box before QGIS starts.
void TestAppRun::drawing_refused_before_qgis_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("starts");
    QTest::newRow("empty file") << QByteArray() << "DXF 파일이 비어 있습니다(0바이트).";
    QTest::newRow("a DWG renamed .dxf") << QByteArray("AC1018\x00\x00\x00\x00\x00\x00", 12) << "DXF가 아니라 DWG 파일입니다(AC1018).";
    QTest::newRow("a binary DXF") << QByteArray("AutoCAD Binary DXF\r\n\x1a\x00", 22) << "바이너리 DXF라서 읽지 않았습니다.";
}

void TestAppRun::drawing_refused_before_qgis() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, starts);
    QTemporaryDir marks;
    const QString marker = marks.filePath(QStringLiteral("job-started"));
    RunFixture fx(FakePlan().write_file(marker, "started").job_package(FINAL, rendered_package()).out(QStringLiteral("DONE")));
    write_file(fx.dxf, bytes);
    const QByteArray earlier = write_earlier_package(fx.out);
    QVERIFY(fx.run_to_end());
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("error"));
    QVERIFY2(fx.dialogs->boxes[0].text.startsWith(starts), qPrintable(fx.dialogs->boxes[0].text));
    QVERIFY(fx.dialogs->boxes[0].text.contains(fx.dxf));
    QVERIFY2(!QFileInfo::exists(marker), "QGIS must not start");
    QCOMPARE(read_file(fx.out), earlier);
}

QTEST_MAIN(TestAppRun)
#include "tst_app_run.moc"
