// What the window tells before the field does: the centre and the place from the drawing's own
// box, the locator picture, the bar's real percentage and the stopped counter, drops, the saved
// choices, the launcher check, a run declined for its size, asking before a long run is stopped,
// and a batch of drawings.

#include "app.h"
#include "app_test_support.h"
#include "fake_launcher.h"

#include "rastrel/config.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QUrl>

#include <cmath>

using namespace rastrel;
using namespace rastrel::testing;

namespace {

const QString TEMP = QStringLiteral("{job:out_temp}");
// The sample drawing's padded box around Seoul City Hall, as the job prints it (QGIS's order:
// xmin, xmax, ymin, ymax).
const QString SEOUL_BOX = QStringLiteral("EXTENT_4326_PAD: 126.969,126.987,37.5598,37.5728 [EPSG:4326]");
// One zoom-6 tile over Korea (column 54, TMS row 39) and one zoom-18 tile: bounds of the
// whole zoom-6 tile, whose centre is 126.5625°E, 38.7889°N.
MbtilesBuilder korea_package() { return rendered_package({{6, 54, 39}, {18, 223546, 161063}}); }

// A window with a drawing chosen and the fake launcher playing `plan`.
struct Window : Fixture {
    std::unique_ptr<App> app;
    QString dxf;
    QString out;
    double now = 1000.0;

    explicit Window(const FakePlan& plan, const QString& name = QStringLiteral("site.dxf")) {
        dxf = QDir::toNativeSeparators(path(QStringLiteral("maps/") + name));
        out = dxf.left(dxf.size() - 4) + QStringLiteral(".mbtiles");
        write_file(dxf, "0\nEOF\n");
        QDir().mkpath(path(QStringLiteral("Documents")));
        AppOptions o = options();
        o.clock = [this] { return now; };
        app = std::make_unique<App>(o);
        parts(*app).qgis_edit->setText(make_fake_launcher(path(QString()), QStringLiteral("fake_qgis"), plan));
        app->set_dxf(dxf);
    }
    bool run_to_end(int timeout_ms = 60000) {
        app->run();
        return wait_idle(*app, timeout_ms);
    }
    QLabel* label(const char* name) const { return app->findChild<QLabel*>(QString::fromLatin1(name)); }
};

QByteArray png_with_red_square(const QRect& square) {
    QImage image(200, 150, QImage::Format_ARGB32);
    image.fill(QColor(170, 204, 232));
    QPainter p(&image);
    p.fillRect(square, QColor(220, 0, 0));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool is_red(QRgb c) { return qRed(c) > 180 && qGreen(c) < 60 && qBlue(c) < 60; }

// Drags `mime` over `target` and drops it there, as a person would.
bool drop_on(QWidget* target, QMimeData* mime) {
    const QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace

Q_DECLARE_METATYPE(rastrel::testing::FakePlan)

class TestAppTruth : public QObject {
    Q_OBJECT
private slots:
    void centre_and_place_from_the_box_data();
    void centre_and_place_from_the_box();
    void locator_while_drawing_and_in_the_box();
    void locator_outside_the_workspace_is_not_read();
    void bar_shows_percentage_and_counter_stops();
    void drops_data();
    void drops();
    void log_is_read_only();
    void settings_round_trip_without_documents();
    void settings_save_failure_is_logged();
    void settings_file_from_other_editors_data();
    void settings_file_from_other_editors();
    void launcher_check_when_chosen_data();
    void launcher_check_when_chosen();
    void launcher_check_ended_data();
    void launcher_check_ended();
    void launcher_checked_before_run();
    void size_question_with_strays_data();
    void size_question_with_strays();
    void declined_size_question();
    void cancel_while_size_question_open();
    void ask_before_stop_data();
    void ask_before_stop();
    void batch_of_three_one_broken();
    void batch_cancel_skips_the_rest();
};

// Zoom 6-18: the centre and the place come from the job's box, not from the zoom-6 tile's bounds;
// a box outside the peninsula and its waters is flagged in the log and in the box's title.
void TestAppTruth::centre_and_place_from_the_box_data() {
    QTest::addColumn<QString>("box_line");
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<QString>("place_starts");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("asked");  // the landing question came first (and was answered "그대로 진행")
    QTest::newRow("sample as 5186") << SEOUL_BOX << 126.978 << 37.5663 << "위치: 서울 " << "완료" << false;
    QTest::newRow("sample as 5181, 100 km north")
        << "EXTENT_4326_PAD: 126.969,126.987,38.4598,38.4728 [EPSG:4326]" << 126.978 << 38.4663
        << "위치: 경기 연천군에서 42 km 떨어진 곳" << "완료" << true;
    QTest::newRow("sample as 32652, in the sea off Africa")
        << "EXTENT_4326_PAD: 10.35,10.37,0.002,0.014 [EPSG:4326]" << 10.36 << 0.008
        << "위치: 한반도 밖 (가장 가까운 시·군·구: " << "확인 필요" << true;
    QTest::newRow("Yanji, China") << "EXTENT_4326_PAD: 129.50,129.52,42.88,42.90 [EPSG:4326]" << 129.51 << 42.89
                                  << "위치: 한반도 밖 (" << "확인 필요" << true;
}

void TestAppTruth::centre_and_place_from_the_box() {
    QFETCH(QString, box_line);
    QFETCH(double, lon);
    QFETCH(double, lat);
    QFETCH(QString, place_starts);
    QFETCH(QString, title);
    QFETCH(bool, asked);
    Window w(FakePlan()
                 .out(box_line)
                 .out(QStringLiteral("LANDING_CHECK: lonlat=%1,%2").arg(lon).arg(lat))
                 .answer(QStringLiteral("LANDING ANSWER: "))
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("DONE")));
    parts(*w.app).minz_spin->set_text_value(QStringLiteral("6"));
    parts(*w.app).maxz_spin->set_text_value(QStringLiteral("18"));
    w.dialogs->landing_answers.push_back(true);
    QVERIFY(w.run_to_end());
    QCOMPARE(w.dialogs->boxes.front().kind, asked ? QStringLiteral("landing") : QStringLiteral("result"));
    QVERIFY(log_lines(*w.app).contains(QStringLiteral("LANDING ANSWER: go")));
    QCOMPARE(w.dialogs->results.size(), size_t(1));
    const ConversionResult& r = w.dialogs->results[0];
    QVERIFY(r.have_centre && r.have_landing);
    QVERIFY2(std::fabs(r.centre.lon - lon) < 0.01 && std::fabs(r.centre.lat - lat) < 0.01,
             qPrintable(lonlat_text(r.centre)));
    const FakeDialogs::Box& box = w.dialogs->boxes.back();
    QCOMPARE(box.kind, QStringLiteral("result"));
    QCOMPARE(box.title, title);
    QVERIFY2(box.text.contains(QStringLiteral("\n중심 위치: ") + lonlat_text(r.centre)), qPrintable(box.text));
    QVERIFY2(!box.text.contains(QStringLiteral("126.5625")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QLatin1Char('\n') + place_starts), qPrintable(box.text));
    // The log: the centre, the place, the warning only outside, then the end.
    const QStringList lines = log_lines(*w.app);
    const qsizetype at = lines.indexOf(QStringLiteral("  - center: ") + lonlat_text(r.centre));
    QVERIFY2(at > 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.value(at + 1).startsWith(QStringLiteral("  - place: ") + place_starts.mid(4)), qPrintable(lines.value(at + 1)));
    if (title == QStringLiteral("완료")) {
        QCOMPARE(lines.value(at + 2), QStringLiteral("=== 완료 ==="));
    } else {
        QVERIFY2(lines.value(at + 2).startsWith(QStringLiteral("[WARN] 결과 위치가 한반도")), qPrintable(lines.value(at + 2)));
        QVERIFY2(box.text.contains(QStringLiteral("\n⚠ 결과 위치가 한반도")), qPrintable(box.text));
        QCOMPARE(lines.value(at + 3), QStringLiteral("=== 완료 ==="));
    }
    // The metadata's bounds stay those of the tiles, as the repair writes them: the fake's
    // package has its tiles in the grid's south-west corner, far from the box.
    const QStringList rows = metadata_rows(w.out);
    QCOMPARE(rows.value(4), QStringLiteral("bounds=-180.0,-85.0511287798066,-174.375,-84.54136107313408"));
    // The window's place line shows the same place.
    QVERIFY2(w.label("place_label")->text().startsWith(place_starts), qPrintable(w.label("place_label")->text()));
}

// The job's locator picture is shown while the tiles are drawn, and carried into the completion
// box: the same picture, red where the drawing is.
void TestAppTruth::locator_while_drawing_and_in_the_box() {
    const QRect square(120, 40, 8, 8);
    const QString go = QStringLiteral("{job:dxf}.go");
    Window w(FakePlan()
                 .out(SEOUL_BOX)
                 .write_file(QStringLiteral("{workspace}/locator.png"), png_with_red_square(square))
                 .out(QStringLiteral("LOCATOR: {workspace}/locator.png"))
                 .out(QStringLiteral("PROGRESS 10%"))
                 .wait_for(go)
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("DONE")));
    w.app->run();
    QLabel* locator = w.label("locator_label");
    QVERIFY(QTest::qWaitFor([&] { return locator->isVisibleTo(w.app.get()) && !locator->pixmap().isNull(); }, 30000));
    QVERIFY(parts(*w.app).busy->is_busy());
    // Shown at most 96 pixels high in the window.
    const QImage shown = locator->pixmap().toImage();
    QCOMPARE(shown.height(), 96);
    const double scale = 96.0 / 150.0;
    QVERIFY(is_red(shown.pixel(qRound(square.center().x() * scale), qRound(square.center().y() * scale))));
    QVERIFY(!is_red(shown.pixel(10, 10)));
    QVERIFY(w.label("place_label")->text().startsWith(QStringLiteral("위치: 서울 ")));
    write_file(w.dxf + QStringLiteral(".go"), "");
    QVERIFY(wait_idle(*w.app, 30000));
    QCOMPARE(w.dialogs->results.size(), size_t(1));
    const QImage carried = w.dialogs->results[0].locator;
    QCOMPARE(carried.size(), QSize(200, 150));
    QVERIFY(is_red(carried.pixel(square.center())));
    QVERIFY(!is_red(carried.pixel(square.right() + 20, square.center().y())));
    // The workspace (and the picture file in it) is gone.
    // (the launcher check started beside the run removes its own folder when it ends)
    QTRY_COMPARE_WITH_TIMEOUT(QDir(w.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{}, 15000);
}

// A LOCATOR line that names a file outside the run's workspace is not read.
void TestAppTruth::locator_outside_the_workspace_is_not_read() {
    Fixture elsewhere;
    const QString outside = elsewhere.path(QStringLiteral("private.png"));
    write_file(outside, png_with_red_square(QRect(1, 1, 5, 5)));
    Window w(FakePlan()
                 .out(QStringLiteral("LOCATOR: ") + outside)
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("DONE")));
    QVERIFY(w.run_to_end());
    QCOMPARE(w.dialogs->results.size(), size_t(1));
    QVERIFY(w.dialogs->results[0].locator.isNull());
    QVERIFY(!w.label("locator_label")->isVisibleTo(w.app.get()));
}

// The bar shows the job's percentage and the tiles done of the estimate; the time left shows from
// a few percent on; the counter stops when the outcome is in and stays while its box is open.
void TestAppTruth::bar_shows_percentage_and_counter_stops() {
    const QString half = QStringLiteral("{job:dxf}.half");
    const QString go = QStringLiteral("{job:dxf}.go");
    Window w(FakePlan()
                 .out(QStringLiteral("EST_TILES_TOTAL: 200"))
                 .out(QStringLiteral("PROGRESS 0%"))
                 .wait_for(half)
                 .out(QStringLiteral("PROGRESS 50%"))
                 .wait_for(go)
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("PROGRESS 100%"))
                 .out(QStringLiteral("DONE")));
    BusyBar* bar = parts(*w.app).pbar;
    w.app->run();
    QVERIFY(QTest::qWaitFor([&] { return bar->value() == 0; }, 30000));
    QCOMPARE(bar->text(), QStringLiteral("0% (0/200 타일)"));
    QVERIFY(!parts(*w.app).elapsed_label->text().contains(QStringLiteral("남은 시간")));
    w.now += 30.0;  // 30 s for the first half
    write_file(w.dxf + QStringLiteral(".half"), "");
    QVERIFY(QTest::qWaitFor([&] { return bar->value() == 50; }, 30000));
    QCOMPARE(bar->text(), QStringLiteral("50% (100/200 타일)"));
    QCOMPARE(parts(*w.app).elapsed_label->text(), QStringLiteral("경과: 00:30  남은 시간: 약 00:30"));
    QVERIFY(!bar->is_running());  // the block no longer moves

    w.now += 10.0;
    QString at_box;
    w.dialogs->on_box = [&] {
        // The completion box is up: the counter has stopped at the run's time.
        at_box = parts(*w.app).elapsed_label->text();
        w.now += 40.0;
        QTest::qWait(1200);
    };
    write_file(w.dxf + QStringLiteral(".go"), "");
    QVERIFY(wait_idle(*w.app, 30000));
    QCOMPARE(at_box, QStringLiteral("경과: 00:40"));
    // The box says the same time as the counter (not the job's own, a second or so here).
    QCOMPARE(w.dialogs->boxes.size(), size_t(1));
    QVERIFY2(w.dialogs->boxes[0].text.contains(QStringLiteral("\n소요 시간: 00:40\n")),
             qPrintable(w.dialogs->boxes[0].text));
    QCOMPARE(parts(*w.app).elapsed_label->text(), QStringLiteral("경과: 00:40"));
    QVERIFY(!parts(*w.app).tick_timer->isActive());
    QCOMPARE(bar->value(), -1);  // at rest
}

void TestAppTruth::drops_data() {
    QTest::addColumn<QString>("target");  // object name, or "window"
    QTest::addColumn<int>("dxfs");        // .dxf files in the drag
    QTest::addColumn<bool>("text");       // a text drag instead of files
    for (const char* target : {"window", "qgis_edit", "dxf_edit", "out_edit", "txt"}) {
        QTest::addRow("one drawing on %s", target) << QString::fromLatin1(target) << 1 << false;
        QTest::addRow("two drawings on %s", target) << QString::fromLatin1(target) << 2 << false;
        QTest::addRow("text on %s", target) << QString::fromLatin1(target) << 0 << true;
    }
}

// A .dxf dropped anywhere picks the drawing; no field takes dropped text.
void TestAppTruth::drops() {
    QFETCH(QString, target);
    QFETCH(int, dxfs);
    QFETCH(bool, text);
    Fixture fx;
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    const QString launcher = QStringLiteral("/usr/bin/python3");
    parts(*app).qgis_edit->setText(launcher);
    const QString log_before = parts(*app).txt->toPlainText();
    QList<QUrl> urls;
    QStringList paths;
    for (int i = 0; i < dxfs; ++i) {
        const QString p = fx.path(QStringLiteral("drop/sheet %1.DXF").arg(i + 1));
        write_file(p, "0\nEOF\n");
        paths << QDir::toNativeSeparators(p);
        urls << QUrl::fromLocalFile(p);
    }
    auto* mime = new QMimeData;
    if (text)
        mime->setText(QStringLiteral("file:///tmp/x.dxf"));
    else
        mime->setUrls(urls);
    QWidget* widget = target == QStringLiteral("window") ? static_cast<QWidget*>(app.get())
                                                          : app->findChild<QWidget*>(target);
    QVERIFY(widget);
    if (target == QStringLiteral("txt")) widget = parts(*app).txt->viewport();
    const bool accepted = drop_on(widget, mime);
    delete mime;

    QCOMPARE(parts(*app).qgis_edit->text(), launcher);
    QCOMPARE(parts(*app).txt->toPlainText(), log_before);
    if (text) {
        QVERIFY(!accepted);
        QCOMPARE(parts(*app).dxf_edit->text(), QString());
        QCOMPARE(app->chosen_dxfs(), QStringList{QString()});
        return;
    }
    QVERIFY(accepted);
    QCOMPARE(app->chosen_dxfs(), paths);
    if (dxfs == 1) {
        QCOMPARE(parts(*app).dxf_edit->text(), paths.front());
        QCOMPARE(parts(*app).out_edit->text(), paths.front().left(paths.front().size() - 4) + QStringLiteral(".mbtiles"));
    } else {
        QCOMPARE(parts(*app).dxf_edit->text(), paths.join(QStringLiteral("; ")));
    }
}

void TestAppTruth::log_is_read_only() {
    Fixture fx;
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    LogPane* pane = parts(*app).txt;
    QVERIFY(pane->isReadOnly());
    const QString before = pane->toPlainText();
    pane->setFocus();
    QTest::keyClicks(pane, QStringLiteral("typed"));
    QTest::keyClick(pane, Qt::Key_Backspace);
    QTest::keyClick(pane, Qt::Key_Delete);
    QCOMPARE(pane->toPlainText(), before);
    // The program still writes to it.
    pane->append_line(QStringLiteral("a line"));
    QVERIFY(pane->toPlainText().endsWith(QStringLiteral("a line\n")));
}

// The launcher, the coordinate system, the zoom range and both folders come back at the next
// start; a missing Documents folder is made.
void TestAppTruth::settings_round_trip_without_documents() {
    Fixture fx;
    QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("Documents"))));
    const QString launcher = make_fake_launcher(fx.path(QStringLiteral("qgis/bin")), QStringLiteral("python-qgis"),
                                                FakePlan().job_package(TEMP, korea_package()).out(QStringLiteral("DONE")));
    const QString dxf = fx.path(QStringLiteral("maps/site.dxf"));
    write_file(dxf, "0\nEOF\n");
    {
        App app(fx.options());
        fx.dialogs->file_answers.push_back(launcher);
        app.pick_qgis();
        fx.dialogs->file_answers.push_back(dxf);
        app.pick_dxf();
        parts(app).crs_combo->setCurrentIndex(parts(app).crs_combo->findData(5181));
        parts(app).minz_spin->set_text_value(QStringLiteral("12"));
        parts(app).maxz_spin->set_text_value(QStringLiteral("17"));
        app.run();
        QVERIFY(wait_idle(app, 60000));
        QVERIFY(QTest::qWaitFor([&] { return !parts(app).qgis_edit->text().isEmpty() && app.findChild<QLabel*>(QStringLiteral("qgis_check_label"))->text().contains(QStringLiteral("확인됨")); }, 30000));
        QVERIFY(!log_lines(app).join(QLatin1Char('\n')).contains(QStringLiteral("설정을 저장하지 못했습니다")));
    }
    QVERIFY(QFileInfo(fx.config_path()).isFile());
    App again(fx.options());
    QCOMPARE(parts(again).qgis_edit->text(), QDir::toNativeSeparators(launcher));
    QCOMPARE(parts(again).crs_combo->currentData().toInt(), 5181);
    QCOMPARE(parts(again).minz_spin->text_value(), QStringLiteral("12"));
    QCOMPARE(parts(again).maxz_spin->text_value(), QStringLiteral("17"));
    fx.dialogs->file_asks.clear();
    again.pick_dxf();
    again.pick_qgis();
    QCOMPARE(fx.dialogs->file_asks.size(), size_t(2));
    QCOMPARE(fx.dialogs->file_asks[0].dir, fx.path(QStringLiteral("maps")));
    QCOMPARE(fx.dialogs->file_asks[1].dir, fx.path(QStringLiteral("qgis/bin")));
}

void TestAppTruth::settings_save_failure_is_logged() {
    Fixture fx;
    write_file(fx.path(QStringLiteral("Documents")), "a file where the folder should be");
    const QString launcher = make_fake_launcher(fx.path(QStringLiteral("bin")), QStringLiteral("fake"), FakePlan());
    App app(fx.options());
    fx.dialogs->file_answers.push_back(launcher);
    app.pick_qgis();
    QCOMPARE(parts(app).qgis_edit->text(), QDir::toNativeSeparators(launcher));
    const QStringList lines = log_lines(app);
    QVERIFY2(lines.value(lines.size() - 1).startsWith(QStringLiteral("[WARN] 설정을 저장하지 못했습니다: ") +
                                                      QDir::toNativeSeparators(fx.config_path()) + QStringLiteral(" (")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(read_file(fx.path(QStringLiteral("Documents"))), QByteArray("a file where the folder should be"));
}

// A settings file written by other editors: with a byte-order mark its launcher and choices are
// honoured and a save keeps every member; one that cannot be read is named in the log at start,
// and the first save keeps it aside byte for byte instead of writing over it.
void TestAppTruth::settings_file_from_other_editors_data() {
    QTest::addColumn<QByteArray>("head");  // before the JSON
    QTest::addColumn<QByteArray>("tail");  // after it
    QTest::addColumn<bool>("readable");
    QTest::newRow("UTF-8 BOM (PowerShell 5)") << QByteArray("\xEF\xBB\xBF") << QByteArray() << true;
    QTest::newRow("cut short") << QByteArray() << QByteArray("{\"x\":") << false;
}

void TestAppTruth::settings_file_from_other_editors() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(bool, readable);
    Fixture fx;
    const QString launcher = QDir::toNativeSeparators(
        make_fake_launcher(fx.path(QStringLiteral("qgis/bin")), QStringLiteral("python-qgis"), FakePlan()));
    QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("qgis_python"), launcher},
                                                {QStringLiteral("epsg"), 5181},
                                                {QStringLiteral("theme"), QStringLiteral("dark")}})
                          .toJson();
    if (!tail.isEmpty()) json.chop(json.size() - json.lastIndexOf(',') - 1);
    const QByteArray bytes = head + json + tail;
    write_file(fx.config_path(), bytes);
    App app(fx.options());
    const QString warning = QStringLiteral("[WARN] 설정 파일을 읽을 수 없습니다(JSON 객체가 아닙니다): ") +
                            QDir::toNativeSeparators(fx.config_path());
    const QStringList start = log_lines(app);
    QCOMPARE(start.value(1).startsWith(warning), !readable);
    QCOMPARE(parts(app).qgis_edit->text(), readable ? launcher : DEFAULT_QGIS_PY);
    QCOMPARE(parts(app).crs_combo->currentData().toInt(), readable ? 5181 : DEFAULT_EPSG);
    // A save: the drawing's folder.
    const QString dxf = fx.path(QStringLiteral("maps/site.dxf"));
    write_file(dxf, "0\nEOF\n");
    fx.dialogs->file_answers.push_back(dxf);
    app.pick_dxf();
    const QByteArray saved = read_file(fx.config_path());
    const QJsonObject now = QJsonDocument::fromJson(saved).object();
    QCOMPARE(now.value(QStringLiteral("dxf_dir")).toString(), fx.path(QStringLiteral("maps")));
    const QStringList files = QDir(fx.path(QStringLiteral("Documents"))).entryList(QDir::Files | QDir::Hidden);
    if (readable) {
        QCOMPARE(now.value(QStringLiteral("qgis_python")).toString(), launcher);
        QCOMPARE(now.value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
        QCOMPARE(now.value(QStringLiteral("epsg")).toInt(), 5181);
        QCOMPARE(files, QStringList{QStringLiteral("orvanta_rastrel_config.json")});
        return;
    }
    QCOMPARE(files.size(), 2);
    const QString aside = fx.path(QStringLiteral("Documents/") + files.value(1));
    QVERIFY2(files.value(1).startsWith(QStringLiteral("orvanta_rastrel_config.json.unreadable-")), qPrintable(files.join(',')));
    QCOMPARE(read_file(aside), bytes);
    QVERIFY(log_lines(app).contains(QStringLiteral("[WARN] 읽을 수 없는 설정 파일을 '%1'(으)로 옮겨 두고 설정을 새로 저장했습니다.")
                                        .arg(QDir::toNativeSeparators(aside))));
}

void TestAppTruth::launcher_check_when_chosen_data() {
    QTest::addColumn<QString>("kind");  // "fake qgis", "/bin/true", "plain python"
    QTest::addColumn<bool>("ok");
    QTest::newRow("a QGIS Python") << "fake qgis" << true;
#ifndef _WIN32
    QTest::newRow("/bin/true") << "/bin/true" << false;
#endif
    QTest::newRow("a Python without QGIS") << "plain python" << false;
}

// Chosen with "찾기", the launcher is checked at once: QGIS's version in the log and beside the
// field, or a message that names the launcher.
void TestAppTruth::launcher_check_when_chosen() {
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    Fixture fx;
    auto app = fx.make_app();
    QString launcher = kind;
    if (kind == QStringLiteral("fake qgis"))
        launcher = make_fake_launcher(fx.path(QString()), QStringLiteral("fake"), FakePlan());
    else if (kind == QStringLiteral("plain python"))
        launcher = make_fake_launcher(fx.path(QString()), QStringLiteral("python"),
                                      FakePlan().check({QStringLiteral("RASTREL_QGIS_MISSING: ModuleNotFoundError: No module named 'qgis'")}, 3));
    launcher = QDir::toNativeSeparators(launcher);
    fx.dialogs->file_answers.push_back(launcher);
    app->pick_qgis();
    QLabel* label = app->findChild<QLabel*>(QStringLiteral("qgis_check_label"));
    QCOMPARE(label->text(), QStringLiteral("QGIS 확인 중..."));
    QVERIFY(QTest::qWaitFor([&] { return label->text() != QStringLiteral("QGIS 확인 중..."); }, 30000));
    const QStringList lines = log_lines(*app);
    if (ok) {
        QCOMPARE(label->text(), QStringLiteral("✔ QGIS ") + FAKE_QGIS_VERSION + QStringLiteral(" 확인됨"));
        QCOMPARE(lines.last(), QStringLiteral("[INFO] QGIS ") + FAKE_QGIS_VERSION + QStringLiteral(" 확인됨"));
        QVERIFY(fx.dialogs->boxes.empty());
    } else {
        QCOMPARE(label->text(), QStringLiteral("✖ QGIS Python이 아닙니다"));
        QVERIFY2(lines.last().startsWith(QStringLiteral("[WARN] QGIS Python이 아닙니다: ") + launcher + QStringLiteral(" (")),
                 qPrintable(lines.last()));
        QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
        QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("error"));
        QVERIFY(fx.dialogs->boxes[0].text.contains(launcher));
    }
    // The choice is kept either way: the user may know better.
    QCOMPARE(parts(*app).qgis_edit->text(), launcher);
}

void TestAppTruth::launcher_check_ended_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("another launcher chosen") << false;
    QTest::newRow("window closed") << true;
}

// A check still under way when another launcher is chosen, or when the window goes, ends there
// and then, with the Python its launcher started: nothing of it runs on, and a stopped check
// says nothing.
void TestAppTruth::launcher_check_ended() {
    QFETCH(bool, close);
    Fixture fx;
    auto app = fx.make_app();
    const QString pid_file = fx.path(QStringLiteral("check.pid"));
    fx.dialogs->file_answers.push_back(QDir::toNativeSeparators(make_fake_launcher(
        fx.path(QString()), QStringLiteral("slow"), FakePlan().slow_check(pid_file, 120000))));
    app->pick_qgis();
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pid_file).size() > 0; }, 30000));
    const qint64 child = read_file(pid_file).toLongLong();
    QVERIFY(child > 0 && process_alive(child));
    if (close) {
        app.reset();
        QVERIFY(!process_alive(child));
        return;
    }
    const QString fast = QDir::toNativeSeparators(
        make_fake_launcher(fx.path(QString()), QStringLiteral("fast"), FakePlan()));
    fx.dialogs->file_answers.push_back(fast);
    app->pick_qgis();
    QVERIFY(!process_alive(child));
    QLabel* label = app->findChild<QLabel*>(QStringLiteral("qgis_check_label"));
    QVERIFY(QTest::qWaitFor([&] { return label->text() != QStringLiteral("QGIS 확인 중..."); }, 30000));
    QCOMPARE(label->text(), QStringLiteral("✔ QGIS ") + FAKE_QGIS_VERSION + QStringLiteral(" 확인됨"));
    QTest::qWait(200);  // the stopped check's answer, had it been posted, is in by now
    const QStringList lines = log_lines(*app);
    QCOMPARE(lines.filter(QStringLiteral("QGIS Python이 아닙니다")), QStringList{});
    QCOMPARE(lines.filter(QStringLiteral(" 확인됨")).size(), 1);
    QVERIFY(fx.dialogs->boxes.empty());
}

// Typed rather than chosen, a launcher that is not a QGIS Python is caught before the run: the
// failure names it, and no job starts.
void TestAppTruth::launcher_checked_before_run() {
#ifdef _WIN32
    QSKIP("/bin/true is a POSIX program");
#else
    Window w{FakePlan()};
    parts(*w.app).qgis_edit->setText(QStringLiteral("/bin/true"));
    QVERIFY(w.run_to_end());
    QCOMPARE(w.dialogs->boxes.size(), size_t(1));
    QCOMPARE(w.dialogs->boxes[0].title, QStringLiteral("실패"));
    QVERIFY2(w.dialogs->boxes[0].text.startsWith(QStringLiteral("QGIS Python이 아닙니다: /bin/true (")),
             qPrintable(w.dialogs->boxes[0].text));
    const QStringList lines = log_lines(*w.app);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.last(), QStringLiteral("[FATAL] ") + w.dialogs->boxes[0].text);
    QVERIFY(!QFileInfo::exists(w.out));
    // (the launcher check started beside the run removes its own folder when it ends)
    QTRY_COMPARE_WITH_TIMEOUT(QDir(w.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{}, 15000);
#endif
}

// "No" to the size question: an information line and box, no "실패", none of the job's own
// report of the refusal nor Python's traceback; the earlier package stays.
// Strays in the size question: three answers, "취소" not starting the run.
void TestAppTruth::size_question_with_strays_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("runs");
    QTest::newRow("떨어진 요소 제외 후 진행") << int(SizeAnswer::DropStrays) << true;
    QTest::newRow("모두 포함") << int(SizeAnswer::All) << true;
    QTest::newRow("취소") << int(SizeAnswer::Refuse) << false;
}

void TestAppTruth::size_question_with_strays() {
    QFETCH(int, answer);
    QFETCH(bool, runs);
    Window w(FakePlan()
                 .out(QStringLiteral("STRAY: kind=POINT at=0.0,0.0 layer=기준점"))
                 .out(QStringLiteral("SIZE_CHECK: total=599678 limit=144000 src=0.0,0.0,198236.0,551995.0 "
                                     "lonlat=124.736144,32.573093,126.982044,37.568325 strays=1 without=4"))
                 .answer()
                 .out(SEOUL_BOX)
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("DONE")));
    const QByteArray earlier = write_earlier_package(w.out);
    w.dialogs->size_answers.push_back(static_cast<SizeAnswer>(answer));
    QVERIFY(w.run_to_end());
    QCOMPARE(w.dialogs->size_strays, std::vector<std::int64_t>{1});
    QCOMPARE(w.dialogs->boxes.front().kind, QStringLiteral("size"));
    QVERIFY2(w.dialogs->boxes.front().text.contains(QStringLiteral("POINT (0.00, 0.00)")),
             qPrintable(w.dialogs->boxes.front().text));
    QCOMPARE(w.dialogs->results.size(), size_t(runs ? 1 : 0));
    if (!runs) QCOMPARE(read_file(w.out), earlier);
}

void TestAppTruth::declined_size_question() {
    Window w(FakePlan()
                 .out(QStringLiteral("SIZE_CHECK: total=2500000 limit=1000000 src=0.0,0.0,198236.0,551995.0 "
                                     "lonlat=124.736144,32.573093,126.982044,37.568325"))
                 .answer()
                 .out(QStringLiteral("[FATAL] 예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다."))
                 .err(QStringLiteral("Traceback (most recent call last):"))
                 .err(QStringLiteral("RuntimeError: 예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다."))
                 .exit(2));
    const QByteArray earlier = write_earlier_package(w.out);
    w.dialogs->ask_answers.push_back(false);
    QVERIFY(w.run_to_end());
    QCOMPARE(w.dialogs->boxes.size(), size_t(2));
    QCOMPARE(w.dialogs->boxes[0].kind, QStringLiteral("ask"));
    const FakeDialogs::Box& box = w.dialogs->boxes[1];
    QCOMPARE(box.kind, QStringLiteral("info"));
    QCOMPARE(box.title, QStringLiteral("안내"));
    QVERIFY2(box.text.startsWith(QStringLiteral("작업을 시작하지 않았습니다.\n\n예상 타일 수 2,500,000개(")), qPrintable(box.text));
    const QStringList lines = log_lines(*w.app);
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY2(!all.contains(QStringLiteral("Traceback")) && !all.contains(QStringLiteral("[FATAL]")) &&
                 !all.contains(QStringLiteral("실패")),
             qPrintable(all));
    QCOMPARE(lines.last(), QStringLiteral("[INFO] 작업을 시작하지 않았습니다."));
    QVERIFY(lines.value(lines.size() - 2).startsWith(QStringLiteral("[INFO] 예상 타일 수 2,500,000개(")));
    QCOMPARE(read_file(w.out), earlier);
}

// "취소" while the size question is open: the run takes "no" at once, whatever the question is
// answered afterwards; nothing is drawn, the earlier package stays, no workspace is left.
void TestAppTruth::cancel_while_size_question_open() {
    Window w(FakePlan()
                 .out(QStringLiteral("SIZE_CHECK: total=2500000 limit=1000000 src=0.0,0.0,198236.0,551995.0 "
                                     "lonlat=124.736144,32.573093,126.982044,37.568325"))
                 .answer(QStringLiteral("ANSWER: "))
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("DONE")));
    const QByteArray earlier = write_earlier_package(w.out);
    w.dialogs->size_answers.push_back(SizeAnswer::All);
    w.dialogs->on_size_question = [&] { w.app->cancel(); };
    QVERIFY(w.run_to_end());
    const QStringList lines = log_lines(*w.app);
    QVERIFY2(lines.contains(cancelled_log_line()), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(!lines.contains(QStringLiteral("ANSWER: go")) && !lines.contains(QStringLiteral("DONE")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(w.dialogs->results.empty());
    QCOMPARE(read_file(w.out), earlier);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(w.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{}, 15000);
}

void TestAppTruth::ask_before_stop_data() {
    QTest::addColumn<QString>("how");     // "cancel" or "close"
    QTest::addColumn<double>("elapsed");  // seconds the run has gone on
    QTest::addColumn<int>("answer");      // -1: no question expected; 0: "계속"; 1: "중단"
    for (const char* how : {"cancel", "close"}) {
        QTest::addRow("%s after 2 s: at once", how) << QString::fromLatin1(how) << 2.0 << -1;
        QTest::addRow("%s after 20 min, 계속", how) << QString::fromLatin1(how) << 1200.0 << 0;
        QTest::addRow("%s after 20 min, 중단", how) << QString::fromLatin1(how) << 1200.0 << 1;
    }
}

// "취소" and closing the window ask first once a run has gone on for a few seconds; "계속" (the
// default) leaves it running, "중단" stops it; the earlier package stays.
void TestAppTruth::ask_before_stop() {
    QFETCH(QString, how);
    QFETCH(double, elapsed);
    QFETCH(int, answer);
    Window w(FakePlan()
                 .out(QStringLiteral("PROGRESS 90%"))
                 .wait_for(QStringLiteral("{job:dxf}.go"))
                 .job_package(TEMP, korea_package())
                 .out(QStringLiteral("DONE")));
    const QByteArray earlier = write_earlier_package(w.out);
    w.app->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    w.app->run();
    QVERIFY(QTest::qWaitFor([&] { return log_lines(*w.app).contains(QStringLiteral("PROGRESS 90%")); }, 30000));
    w.now += elapsed;
    if (answer >= 0) w.dialogs->stop_answers.push_back(answer == 1);
    if (how == QStringLiteral("cancel"))
        parts(*w.app).cancel_btn->click();
    else
        w.app->close();
    const bool asked = !w.dialogs->boxes.empty() && w.dialogs->boxes[0].kind == QStringLiteral("ask_stop");
    QCOMPARE(asked, answer >= 0);
    if (asked) {
        QCOMPARE(w.dialogs->boxes[0].title, how == QStringLiteral("cancel") ? QStringLiteral("취소") : QStringLiteral("종료"));
        QVERIFY(w.dialogs->boxes[0].busy_at_show);
    }
    if (answer == 0) {
        // Still running, still open.
        QVERIFY(parts(*w.app).busy->is_busy());
        QVERIFY(w.app->isVisible());
        write_file(w.dxf + QStringLiteral(".go"), "");
        QVERIFY(wait_idle(*w.app, 30000));
        QCOMPARE(w.dialogs->results.size(), size_t(1));
        return;
    }
    if (how == QStringLiteral("cancel")) {
        QVERIFY(wait_idle(*w.app, 30000));
        QVERIFY(log_lines(*w.app).contains(cancelled_log_line()));
    } else {
        QVERIFY(!w.app->isVisible());
        ConversionRunner* runner = parts(*w.app).runner;
        QVERIFY(runner->running());
        const std::weak_ptr<const void> worker = runner->worker_lifetime();
        w.app.reset();  // the window goes, and its run with it
        QVERIFY(worker.expired());  // its worker has returned: nothing of the run is left behind
    }
    QCOMPARE(read_file(w.out), earlier);
    // (the launcher check started beside the run removes its own folder when it ends)
    QTRY_COMPARE_WITH_TIMEOUT(QDir(w.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{}, 15000);
}

// Three drawings at once, the second broken: each runs with the same settings to its own package;
// the summary names each one's fate, the broken one with its cause.
void TestAppTruth::batch_of_three_one_broken() {
    Fixture fx;
    QDir().mkpath(fx.path(QStringLiteral("Documents")));
    QStringList drawings;
    for (const char* name : {"a.dxf", "b.dxf", "c.dxf"}) {
        const QString p = QDir::toNativeSeparators(fx.path(QStringLiteral("sheets/") + QString::fromLatin1(name)));
        write_file(p, "0\nEOF\n");
        drawings << p;
    }
    // The fake draws a drawing only when a marker beside it says it is whole.
    write_file(drawings[0] + QStringLiteral(".whole"), "");
    write_file(drawings[2] + QStringLiteral(".whole"), "");
    const QString launcher = make_fake_launcher(
        fx.path(QString()), QStringLiteral("fake"),
        FakePlan()
            .out(SEOUL_BOX)
            .out(QStringLiteral("EPSG:{job:epsg}  ZOOM:{job:minz}~{job:maxz}"))
            .job_package(TEMP, korea_package())
            .wait_for(QStringLiteral("{job:dxf}.whole"), 10, QStringLiteral("DONE"),
                      QStringLiteral("[FATAL] DXF를 읽을 수 없습니다: 도면이 깨졌습니다.")));
    auto app = fx.make_app();
    parts(*app).qgis_edit->setText(launcher);
    fx.dialogs->files_answers.push_back(drawings);
    app->pick_dxf();
    QCOMPARE(app->chosen_dxfs(), drawings);
    parts(*app).crs_combo->setCurrentIndex(parts(*app).crs_combo->findData(5187));
    parts(*app).minz_spin->set_text_value(QStringLiteral("15"));
    parts(*app).maxz_spin->set_text_value(QStringLiteral("16"));
    app->run();
    QVERIFY(wait_idle(*app, 90000));

    // One box: the summary (no completion or failure box per drawing).
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    const FakeDialogs::Box& box = fx.dialogs->boxes[0];
    QCOMPARE(box.kind, QStringLiteral("info"));
    QCOMPARE(box.title, QStringLiteral("일괄 변환 결과"));
    const QStringList rows = box.text.split(QLatin1Char('\n'));
    QCOMPARE(rows.value(0), QStringLiteral("도면 3개 중 2개 완료, 1개 실패"));
    QVERIFY2(rows.value(2).startsWith(QStringLiteral("✔ a.dxf: 완료 (2 타일, 서울 ")), qPrintable(rows.value(2)));
    QCOMPARE(rows.value(3), QStringLiteral("✖ b.dxf: 실패 - DXF를 읽을 수 없습니다: 도면이 깨졌습니다."));
    QVERIFY2(rows.value(4).startsWith(QStringLiteral("✔ c.dxf: 완료 (2 타일, ")), qPrintable(rows.value(4)));
    // Two packages, each beside its drawing, with the same settings; none for the broken one.
    for (int i : {0, 2}) {
        const QString out = drawings[i].left(drawings[i].size() - 4) + QStringLiteral(".mbtiles");
        QVERIFY2(metadata_rows(out).contains(QStringLiteral("minzoom=15")), qPrintable(out));
        QVERIFY(metadata_rows(out).contains(QStringLiteral("maxzoom=16")));
    }
    QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("sheets/b.mbtiles"))));
    const QStringList lines = log_lines(*app);
    QCOMPARE(lines.count(QStringLiteral("EPSG:5187  ZOOM:15~16")), 3);
    QVERIFY(lines.contains(QStringLiteral("=== [2/3] ") + drawings[1] + QStringLiteral(" ===")));
    QCOMPARE(lines.count(QStringLiteral("=== 완료 ===")), 2);
    QCOMPARE(parts(*app).status_label->text(), QStringLiteral("상태: 대기"));
    QCOMPARE(QDir(fx.tmp_root()).entryList({QStringLiteral("orvanta_qgis_*")}, QDir::Dirs), QStringList{});
}

// "취소" during a batch stops the current drawing and skips the rest.
void TestAppTruth::batch_cancel_skips_the_rest() {
    Fixture fx;
    QStringList drawings;
    for (const char* name : {"a.dxf", "b.dxf", "c.dxf"}) {
        const QString p = QDir::toNativeSeparators(fx.path(QStringLiteral("sheets/") + QString::fromLatin1(name)));
        write_file(p, "0\nEOF\n");
        drawings << p;
    }
    const QString launcher = make_fake_launcher(fx.path(QString()), QStringLiteral("fake"),
                                                FakePlan()
                                                    .out(QStringLiteral("working on {job:dxf}"))
                                                    .wait_for(QStringLiteral("{job:dxf}.go"))
                                                    .job_package(TEMP, korea_package())
                                                    .out(QStringLiteral("DONE")));
    write_file(drawings[0] + QStringLiteral(".go"), "");
    auto app = fx.make_app();
    parts(*app).qgis_edit->setText(launcher);
    app->set_dxfs(drawings);
    app->run();
    QVERIFY(QTest::qWaitFor([&] { return log_lines(*app).contains(QStringLiteral("working on ") + drawings[1]); }, 60000));
    app->cancel();
    QVERIFY(wait_idle(*app, 30000));
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    const QStringList rows = fx.dialogs->boxes[0].text.split(QLatin1Char('\n'));
    QCOMPARE(rows.value(0), QStringLiteral("도면 3개 중 1개 완료, 2개 건너뜀/취소"));
    QVERIFY(rows.value(2).startsWith(QStringLiteral("✔ a.dxf: 완료")));
    QCOMPARE(rows.value(3), QStringLiteral("– b.dxf: 취소됨"));
    QCOMPARE(rows.value(4), QStringLiteral("– c.dxf: 건너뜀"));
    QVERIFY(QFileInfo::exists(fx.path(QStringLiteral("sheets/a.mbtiles"))));
    QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("sheets/b.mbtiles"))));
    QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("sheets/c.mbtiles"))));
    QVERIFY(!log_lines(*app).contains(QStringLiteral("working on ") + drawings[2]));
}

QTEST_MAIN(TestAppTruth)
#include "tst_app_truth.moc"
