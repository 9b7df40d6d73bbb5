// The main window: its texts and initial state, the saved settings, the two pickers, the zoom
// fields and the log pane.

#include "app.h"
#include "app_test_support.h"
#include "busy_bar.h"
#include "window_settings.h"
#include "zoom_spin_box.h"

#include "rastrel/paths.h"
#include "rastrel/settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTextCursor>
#include <QUrl>

using namespace rastrel;
using namespace rastrel::testing;

namespace {
// "All" shows every file: "*.*" on Windows, "*" elsewhere (where "*.*" needs a dot in the name).
#ifdef _WIN32
const QString ALL_FILES = QStringLiteral("All (*.*)");
#else
const QString ALL_FILES = QStringLiteral("All (*)");
#endif
}  // namespace

// Qt Test runs the private slots as tests, in the order declared here. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot it is named after, which then runs
// once per row and reads its columns with QFETCH. The window tests each build their own Fixture,
// which supplies the settings path and the scripted dialog answers. The cases without a settings
// file count on a new Fixture starting without one. window_fixed_values and zoom_arrows need no
// window.
class TestAppWindow : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void initial_state();
    void window_fixed_values();
    void crs_list();
    void link_opens_home_page();

    void settings_at_start_data();
    void settings_at_start();
    void pick_qgis_saves_launcher_and_keeps_the_rest();
    void typed_launcher_not_saved();
    void cancelled_dialogs_change_nothing();

    void pick_dxf_derives_output_data();
    void pick_dxf_derives_output();
    void typed_dxf_sets_output_data();
    void typed_dxf_sets_output();

    void zoom_field_keeps_text_data();
    void zoom_field_keeps_text();
    void zoom_arrows_data();
    void zoom_arrows();

    void log_lines_data();
    void log_lines();
    void log_follows_end();
};

// Every fixed text of the window, found by the widget's object name.
void TestAppWindow::texts_data() {
    // Column names and types must match the QFETCH calls in texts(): a fetch under another name or
    // type fails at run time, not when compiling.
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    QTest::newRow("title") << "title_label" << "ORVANTA Rastrel for ZR-9";
    QTest::newRow("link") << "link_label" << HOME_LINK_TEXT;
    QTest::newRow("help") << "help_btn" << "?";
    QTest::newRow("status") << "status_label" << "상태: 대기";
    QTest::newRow("elapsed") << "elapsed_label" << "경과: 00:00";
    QTest::newRow("section 1") << "section_qgis" << "1) QGIS Python";
    // The hint is joined from a fixed prefix and the constant path, so a change to
    // QGIS_PY_HINT_PATH needs no change here.
    QTest::newRow("hint") << "qgis_hint" << QStringLiteral("※ 참고 경로: ") + QGIS_PY_HINT_PATH;
    QTest::newRow("browse") << "qgis_btn" << "찾기";
    QTest::newRow("section 2") << "section_dxf" << "2) 입력 DXF";
    QTest::newRow("choose dxf") << "dxf_btn" << "DXF 선택";
    QTest::newRow("section 3") << "section_out" << "3) 출력 MBTiles (DXF 파일 있는 곳에 자동 생성)";
    QTest::newRow("output label") << "out_label" << "XYZ (ZR-9 / JPG / baselayer):";
    QTest::newRow("section 4") << "section_settings" << "4) 필수 설정";
    QTest::newRow("crs caption") << "crs_caption" << "DXF 좌표계:";
    QTest::newRow("zoom caption") << "zoom_caption" << "줌레벨:";
    QTest::newRow("tilde") << "zoom_tilde" << "~";
    QTest::newRow("zoom max") << "zoom_max_hint" << "(최대 19)";
    QTest::newRow("fixed values")
        << "fixed_values" << "※ 고정값: 타일=JPG, 배경색=#FFF4B0, Extent 여유=0.05분, 텍스트(TEXT/MTEXT) 강제표시=ON";
    QTest::newRow("run") << "run_btn" << "MBTiles 생성 시작";
    QTest::newRow("cancel") << "cancel_btn" << "취소";
    QTest::newRow("quit") << "quit_btn" << "종료";
}

void TestAppWindow::texts() {
    QFETCH(QString, object);
    QFETCH(QString, text);
    // Declared before the window, so it is destroyed after it. The other window tests keep the
    // same order.
    Fixture fx;
    auto app = fx.make_app();
    // The search goes through all descendants by object name, so moving a widget to another layout
    // or group box does not break a row, while renaming the object does.
    QObject* w = app->findChild<QObject*>(object);
    QVERIFY2(w, qPrintable(object));
    // Stays empty when the object is neither a label, a push button nor a group box, so a row that
    // expects some text then fails at the comparison below.
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
    else if (auto* button = qobject_cast<QPushButton*>(w)) shown = button->text();
    else if (auto* box = qobject_cast<QGroupBox*>(w)) shown = box->title();
    QCOMPARE(shown, text);
}

void TestAppWindow::window_fixed_values() {
    QCOMPARE(WIN_SIZE, QStringLiteral("920x700"));
    // The size is kept as text and parsed: "920x700" must give 920 and 700, the same numbers that
    // initial_state expects of the real window.
    const WindowSize size = parse_win_size(WIN_SIZE);
    QCOMPARE(size.width, 920);
    QCOMPARE(size.height, 700);
    QCOMPARE(completion_message(),
             QStringLiteral("생성 완료!\n\n- XYZ(ZR-9): JPG / baselayer\n- 텍스트(TEXT/MTEXT) 강제표시 적용\n"
                            "- 임시파일 충돌 방지(v26)"));
}

void TestAppWindow::initial_state() {
    Fixture fx;
    auto app = fx.make_app();
    QCOMPARE(app->windowTitle(), QStringLiteral("ORVANTA Rastrel for ZR-9"));
    QCOMPARE(app->size(), QSize(920, 700));
    QCOMPARE(app->minimumSize(), QSize(860, 640));
    // QWIDGETSIZE_MAX is Qt's value for "no maximum", so the window may grow freely and be
    // maximized.
    QCOMPARE(app->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    // No settings file: the platform's default launcher.
    QCOMPARE(parts(*app).qgis_edit->text(), DEFAULT_QGIS_PY);
    QCOMPARE(parts(*app).dxf_edit->text(), QString());
    // "취소" waits for a run.
    QVERIFY(!parts(*app).cancel_btn->isEnabled());
    QCOMPARE(parts(*app).out_edit->text(), QString());
    // The output path is derived from the DXF field, so the user cannot type here, while the two
    // input fields below stay editable.
    QVERIFY(parts(*app).out_edit->isReadOnly());
    QVERIFY(!parts(*app).qgis_edit->isReadOnly());
    QVERIFY(!parts(*app).dxf_edit->isReadOnly());
    QVERIFY(!parts(*app).crs_combo->isEditable());
    // These are texts, not numbers: a zoom field holds what was typed, which need not be a number
    // at all.
    QCOMPARE(parts(*app).minz_spin->text_value(), QStringLiteral("6"));
    QCOMPARE(parts(*app).maxz_spin->text_value(), QStringLiteral("18"));

    QVERIFY(!parts(*app).busy->is_busy());
    QCOMPARE(parts(*app).busy->start_time(), 0.0);
    QVERIFY(!parts(*app).tick_timer->isActive());
    QVERIFY(parts(*app).run_btn->isEnabled());
    QVERIFY(!parts(*app).pbar->is_running());

    // The text ends in a newline because each appended line brings its own. The log tests below
    // build their expected text on this first line.
    QCOMPARE(parts(*app).txt->toPlainText(), QStringLiteral("[INFO] ORVANTA Rastrel for ZR-9\n"));
    QVERIFY(parts(*app).txt->isReadOnly());  // read, selected and copied; never typed into
    QCOMPARE(parts(*app).txt->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(parts(*app).txt->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // Only the log pane takes extra height.
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // Heights are taken after the window is exposed, when the layout has given the widgets their
    // real sizes. Read earlier, they would not be a usable base for the comparison.
    const int log_height = parts(*app).txt->height();
    const int bar_height = parts(*app).pbar->height();
    const int edit_height = parts(*app).qgis_edit->height();
    app->resize(1200, 900);
    QTest::qWait(50);
    // The window grew from 700 to 900, and the whole difference of 200 must land in the log. A
    // stretch given to another row would take a share of it and fail here.
    QCOMPARE(parts(*app).txt->height(), log_height + 200);
    QCOMPARE(parts(*app).pbar->height(), bar_height);
    QCOMPARE(parts(*app).qgis_edit->height(), edit_height);
    // The window cannot be made smaller than its minimum.
    app->resize(500, 400);
    QTest::qWait(50);
    QCOMPARE(app->size(), QSize(860, 640));
}

void TestAppWindow::crs_list() {
    Fixture fx;
    auto app = fx.make_app();
    QCOMPARE(parts(*app).crs_combo->count(), 11);
    // The order matters as well as the set: a code is matched to the list entry at the same index,
    // and the default is selected by position.
    const int expected_codes[] = {32652, 5179, 5185, 5186, 5187, 5188, 5181, 5173, 5174, 5175, 5176};
    for (int i = 0; i < 11; ++i) {
        const QString label = parts(*app).crs_combo->itemText(i);
        // The blank after the code is part of the match, so a longer code that merely begins with
        // the same digits would not pass.
        QVERIFY2(label.contains(QStringLiteral("EPSG:%1 ").arg(expected_codes[i])), qPrintable(label));
        QCOMPARE(label, CRS_CHOICES[static_cast<size_t>(i)].label);
    }
    // Index 3 counts from zero and is the fourth entry, 5186, whose label ends in the mark for the
    // default.
    QCOMPARE(parts(*app).crs_combo->currentIndex(), 3);
    QCOMPARE(parts(*app).crs_combo->currentText(),
             QStringLiteral("중부(Central) / EPSG:5186  | Korea 2000 / Central Belt  | 수도권/충청/전라 내륙 (원점 127°) [기본]"));
}

void TestAppWindow::link_opens_home_page() {
    Fixture fx;
    AppOptions options = fx.options();
    // The lambda below refers to this list, so it must outlive the window. The replaced open_url
    // records the address instead of starting a browser.
    QList<QUrl> opened;
    options.open_url = [&](const QUrl& url) { opened.append(url); };
    App app(options);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QCOMPARE(parts(app).link_label->cursor().shape(), Qt::PointingHandCursor);
    // A right click must open nothing. It comes first, so the comparison after the left click also
    // proves that one click opens exactly one page.
    QTest::mouseClick(parts(app).link_label, Qt::RightButton);
    QCOMPARE(opened.size(), 0);
    QTest::mouseClick(parts(app).link_label, Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl(HOME_LINK_URL)});
}

// What the launcher field shows for a given settings file.
void TestAppWindow::settings_at_start_data() {
    // Tells a missing file from an empty one: the first and last rows both have empty content and
    // differ only in this flag.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("launcher");
    const QString def = DEFAULT_QGIS_PY;
    QTest::newRow("no file") << false << QByteArray() << def;
    QTest::newRow("saved path") << true << QByteArray("{\n  \"qgis_python\": \"/opt/q/python-qgis.bat\"\n}")
                                << "/opt/q/python-qgis.bat";
    QTest::newRow("korean folder") << true << QByteArray("{\"qgis_python\": \"/홈/큐지스/python3\"}")
                                   << "/홈/큐지스/python3";
    QTest::newRow("other members") << true << QByteArray("{\"x\": 1, \"qgis_python\": \"/a/b\"}") << "/a/b";
    QTest::newRow("member absent") << true << QByteArray("{\"x\": 1}") << def;
    // A member that is present but empty or null gives an empty field. The default launcher is for
    // a missing member or a file that cannot be used, not for an empty value.
    QTest::newRow("empty string") << true << QByteArray("{\"qgis_python\": \"\"}") << "";
    QTest::newRow("null") << true << QByteArray("{\"qgis_python\": null}") << "";
    // From here to "json null" the content is valid JSON whose top level is not an object. Such a
    // file counts as having no settings, even when it holds a path.
    QTest::newRow("array") << true << QByteArray("[\"/a/b\"]") << def;
    QTest::newRow("string") << true << QByteArray("\"/a/b\"") << def;
    QTest::newRow("number") << true << QByteArray("42") << def;
    QTest::newRow("true") << true << QByteArray("true") << def;
    QTest::newRow("false") << true << QByteArray("false") << def;
    QTest::newRow("json null") << true << QByteArray("null") << def;
    // PowerShell 5 and old Notepad write one: the file is read past it.
    QTest::newRow("byte-order mark") << true << QByteArray("\xEF\xBB\xBF{\"qgis_python\": \"/a/b\"}") << QStringLiteral("/a/b");
    QTest::newRow("not json") << true << QByteArray("{qgis_python: /a/b") << def;
    // The byte C7 opens a two-byte UTF-8 sequence, but D1 is not a continuation byte. The whole
    // file is then refused and the default shown, rather than a path with replacement characters.
    QTest::newRow("not utf-8") << true << QByteArray("{\"qgis_python\": \"/a/\xC7\xD1\"}") << def;
    QTest::newRow("empty file") << true << QByteArray() << def;
}

void TestAppWindow::settings_at_start() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, launcher);
    Fixture fx;
    // Written before the window is made, because the launcher field is filled while the window is
    // being built.
    if (exists) write_file(fx.config_path(), content);
    auto app = fx.make_app();
    QCOMPARE(parts(*app).qgis_edit->text(), launcher);
    // Reading never touches the file.
    if (exists) QCOMPARE(read_file(fx.config_path()), content);
    else QVERIFY(!QFileInfo::exists(fx.config_path()));
}

void TestAppWindow::pick_qgis_saves_launcher_and_keeps_the_rest() {
    Fixture fx;
    // Starts with an unknown member ahead of the launcher, so that both its survival and its place
    // in the file can be checked after the save.
    write_file(fx.config_path(), "{\"other\": true, \"qgis_python\": \"/old\"}");
    auto app = fx.make_app();
    QCOMPARE(parts(*app).qgis_edit->text(), QStringLiteral("/old"));
    const QString chosen = QStringLiteral("/opt/QGIS 한글/bin/python-qgis.bat");
    // The answer has to be queued before the click: the scripted dialog takes it during the call,
    // and no real dialog opens.
    fx.dialogs->file_answers.push_back(chosen);
    QTest::mouseClick(parts(*app).qgis_btn, Qt::LeftButton);

    QCOMPARE(fx.dialogs->file_asks.size(), size_t(1));
    QCOMPARE(fx.dialogs->file_asks[0].title, QStringLiteral("python-qgis.bat 선택"));
    QCOMPARE(fx.dialogs->file_asks[0].filters, (QStringList{QStringLiteral("BAT (*.bat)"), ALL_FILES}));
    // Shown and saved as the platform writes paths; on Windows the settings file has CR LF lines.
    const QString shown = QDir::toNativeSeparators(chosen);
    QCOMPARE(parts(*app).qgis_edit->text(), shown);
    // A member this version does not know stays; the coordinate system and the dialog's folder
    // are kept beside the launcher. On Windows the settings file has CR LF lines.
    const QByteArray saved = read_file(fx.config_path());
    const QJsonObject members = QJsonDocument::fromJson(saved).object();
    // QJsonObject returns its keys sorted, so this proves which members exist but says nothing of
    // their order in the file.
    QCOMPARE(members.keys(), (QStringList{"epsg", "other", "qgis_dir", "qgis_python"}));
    QCOMPARE(members.value(QStringLiteral("other")).toBool(), true);
    QCOMPARE(members.value(QStringLiteral("qgis_python")).toString(), shown);
    // Nobody touched the coordinate system here, so the saved code is that of the default entry,
    // 5186.
    QCOMPARE(members.value(QStringLiteral("epsg")).toInt(), 5186);
    // The folder is saved with "/" as Qt writes it, unlike the launcher, which is saved with the
    // platform's separators. absolutePath() adds a drive on Windows.
    QCOMPARE(members.value(QStringLiteral("qgis_dir")).toString(), QFileInfo(chosen).absolutePath());
    // Compares raw bytes, since parsing would hide the layout: two blanks of indent, the old
    // members in their old order, and new ones not placed ahead of them.
    QVERIFY(saved.startsWith("{\n  \"other\": true,\n  \"qgis_python\": ") ||
            saved.startsWith("{\r\n  \"other\": true,\r\n  \"qgis_python\": "));
#ifdef _WIN32
    QVERIFY(saved.contains("\r\n") && !saved.contains("\"\n"));
#endif

    // The next start shows the chosen path.
    auto again = fx.make_app();
    QCOMPARE(parts(*again).qgis_edit->text(), shown);
}

void TestAppWindow::typed_launcher_not_saved() {
    Fixture fx;
    auto app = fx.make_app();
    fx.dialogs->file_answers.push_back(QStringLiteral("/chosen/python3"));
    app->pick_qgis();
    // Taken after the dialog has saved and before any typing, so a later difference can only come
    // from the typed text or from closing the window.
    const QByteArray saved = read_file(fx.config_path());
    parts(*app).qgis_edit->clear();
    QTest::keyClicks(parts(*app).qgis_edit, QStringLiteral("/typed/python3"));
    QCOMPARE(parts(*app).qgis_edit->text(), QStringLiteral("/typed/python3"));
    // Destroys the window before the file is read again, so a save made on closing would be caught
    // too.
    app.reset();
    QCOMPARE(read_file(fx.config_path()), saved);
    auto again = fx.make_app();
    QCOMPARE(parts(*again).qgis_edit->text(), QDir::toNativeSeparators(QStringLiteral("/chosen/python3")));
}

void TestAppWindow::cancelled_dialogs_change_nothing() {
    Fixture fx;
    const QByteArray config("{\"qgis_python\": \"/keep\", \"extra\": 1}");
    write_file(fx.config_path(), config);
    auto app = fx.make_app();
    // A single answer is queued for three dialogs. The first pick_dxf uses it up, which leaves the
    // two later calls with none.
    fx.dialogs->file_answers = {QStringLiteral("/maps/site.dxf")};
    app->pick_dxf();
    const QString dxf = QDir::toNativeSeparators(QStringLiteral("/maps/site.dxf"));
    const QString out = QDir::toNativeSeparators(QStringLiteral("/maps/site.mbtiles"));
    QCOMPARE(parts(*app).out_edit->text(), out);
    // The choice saved its folder beside the launcher; the unknown member stays.
    const QByteArray after_choice = read_file(fx.config_path());
    const QJsonObject members = QJsonDocument::fromJson(after_choice).object();
    QCOMPARE(members.value(QStringLiteral("dxf_dir")).toString(), QFileInfo(QStringLiteral("/maps/site.dxf")).absolutePath());
    QCOMPARE(members.value(QStringLiteral("extra")).toInt(), 1);
    QCOMPARE(members.value(QStringLiteral("qgis_python")).toString(), QStringLiteral("/keep"));

    // Both dialogs cancelled (an empty answer).
    app->pick_qgis();
    app->pick_dxf();
    // One choice and two cancelled dialogs. The count shows that the last two calls really asked,
    // so the unchanged fields below are not just the result of nothing having happened.
    QCOMPARE(fx.dialogs->file_asks.size(), size_t(3));
    QCOMPARE(parts(*app).qgis_edit->text(), QStringLiteral("/keep"));
    QCOMPARE(parts(*app).dxf_edit->text(), dxf);
    QCOMPARE(parts(*app).out_edit->text(), out);
    // Compared byte for byte: a cancelled dialog must not even write the same members again in
    // another layout.
    QCOMPARE(read_file(fx.config_path()), after_choice);
}

void TestAppWindow::pick_dxf_derives_output_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << "/maps/site.dxf" << "/maps/site.mbtiles";
    QTest::newRow("no extension") << "/maps/plan" << "/maps/plan.mbtiles";
    // Only the last extension is replaced: "site.old.dxf" loses ".dxf" and keeps ".old". A name
    // without an extension simply gets ".mbtiles" added.
    QTest::newRow("two dots") << "/maps/site.old.dxf" << "/maps/site.old.mbtiles";
    QTest::newRow("upper case") << "/maps/PLAN.DXF" << "/maps/PLAN.mbtiles";
    QTest::newRow("trailing dot") << "/maps/plan." << "/maps/plan.mbtiles";
    // A leading dot belongs to the name and does not start an extension, so ".dxf" is kept whole
    // and becomes ".dxf.mbtiles", not ".mbtiles".
    QTest::newRow("dot name") << "/maps/.dxf" << "/maps/.dxf.mbtiles";
    // The rule does not look at the type. The dialog's second filter lets any file be chosen, and
    // its extension is replaced in the same way.
    QTest::newRow("other type") << "/maps/notes.txt" << "/maps/notes.mbtiles";
    QTest::newRow("root") << "/site.dxf" << "/site.mbtiles";
    QTest::newRow("korean") << "/도면/현장 배치도.dxf" << "/도면/현장 배치도.mbtiles";
}

void TestAppWindow::pick_dxf_derives_output() {
    QFETCH(QString, chosen);
    QFETCH(QString, out);
    Fixture fx;
    auto app = fx.make_app();
    fx.dialogs->file_answers.push_back(chosen);
    QTest::mouseClick(parts(*app).dxf_btn, Qt::LeftButton);
    QCOMPARE(fx.dialogs->file_asks.size(), size_t(1));
    QCOMPARE(fx.dialogs->file_asks[0].title, QString());
    QCOMPARE(fx.dialogs->file_asks[0].filters, (QStringList{QStringLiteral("DXF (*.dxf)"), ALL_FILES}));
    // The dialog answers with "/"; the fields show the platform's separators.
    QCOMPARE(parts(*app).dxf_edit->text(), QDir::toNativeSeparators(chosen));
    QCOMPARE(parts(*app).out_edit->text(), QDir::toNativeSeparators(out));
}

// The output field follows the DXF field as it is typed, by the dialog's rule, whether or not a
// drawing was chosen before: a typed drawing never writes into another drawing's package.
void TestAppWindow::typed_dxf_sets_output_data() {
    QTest::addColumn<QString>("chosen");  // through the dialog first; empty: none
    QTest::addColumn<QString>("typed");   // then typed into the cleared field
    QTest::addColumn<QString>("out");
    QTest::newRow("typed, nothing chosen") << "" << "/maps/typed.dxf" << "/maps/typed.mbtiles";
    // The output must move from sample_seoul.mbtiles to close_test.mbtiles. If it kept the chosen
    // name, the run would write over the package of the first drawing.
    QTest::newRow("typed after a choice") << "/maps/sample_seoul.dxf" << "/maps/close_test.dxf"
                                          << "/maps/close_test.mbtiles";
    QTest::newRow("other folder") << "/maps/chosen.dxf" << "/elsewhere/other.dxf" << "/elsewhere/other.mbtiles";
    // Blanks at both ends are dropped for the output only; the DXF field keeps them, as the test
    // checks. The blank inside "a b" is part of the name and stays.
    QTest::newRow("blanks around") << "" << "  /maps/a b.DXF  " << "/maps/a b.mbtiles";
    QTest::newRow("no extension") << "" << "/maps/plan" << "/maps/plan.mbtiles";
    // A name without a folder stays without one: no current directory is put in front of it.
    QTest::newRow("bare name") << "" << "site.dxf" << "site.mbtiles";
    // Nothing is typed in this row, so clear() alone has to empty the output. A handler that
    // reacted just to key presses would leave the old path behind.
    QTest::newRow("cleared after a choice") << "/maps/chosen.dxf" << "" << "";
    QTest::newRow("blanks only") << "/maps/chosen.dxf" << "   " << "";
}

void TestAppWindow::typed_dxf_sets_output() {
    QFETCH(QString, chosen);
    QFETCH(QString, typed);
    QFETCH(QString, out);
    Fixture fx;
    auto app = fx.make_app();
    if (!chosen.isEmpty()) {
        fx.dialogs->file_answers.push_back(chosen);
        app->pick_dxf();
        // Makes sure that the choice really filled the output, so the typed text is tested against
        // an old value and not against an empty field.
        QCOMPARE(parts(*app).out_edit->text(), QDir::toNativeSeparators(derive_output_path(chosen, NATIVE_PATH_STYLE)));
    }
    // Typed as a user of the platform types paths.
    const QString keys = QDir::toNativeSeparators(typed);
    // Key clicks insert at the cursor, so without this the typed path would be joined to the
    // chosen one.
    parts(*app).dxf_edit->clear();
    QTest::keyClicks(parts(*app).dxf_edit, keys);
    QCOMPARE(parts(*app).dxf_edit->text(), keys);
    QCOMPARE(parts(*app).out_edit->text(), QDir::toNativeSeparators(out));
}

// A zoom field keeps whatever is typed; it is read only when a run starts.
void TestAppWindow::zoom_field_keeps_text_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("above range") << "25";
    QTest::newRow("fraction") << "7.9";
    QTest::newRow("negative") << "-3";
    QTest::newRow("letters") << "abc";
    QTest::newRow("mixed") << "1a";
}

void TestAppWindow::zoom_field_keeps_text() {
    QFETCH(QString, typed);
    Fixture fx;
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    parts(*app).minz_spin->setFocus();
    // Selecting everything and deleting it removes the initial "6"; otherwise "25" could end up as
    // "625".
    parts(*app).minz_spin->selectAll();
    QTest::keyClick(parts(*app).minz_spin, Qt::Key_Delete);
    QTest::keyClicks(parts(*app).minz_spin, typed);
    // Leaving the field does not correct it.
    parts(*app).maxz_spin->setFocus();
    QTest::keyClick(parts(*app).minz_spin, Qt::Key_Return);
    QCOMPARE(parts(*app).minz_spin->text_value(), typed);
}

void TestAppWindow::zoom_arrows_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("after");
    QTest::newRow("up") << "6" << 1 << "7";
    QTest::newRow("down") << "6" << -1 << "5";
    QTest::newRow("top stays") << "19" << 1 << "19";
    QTest::newRow("bottom stays") << "0" << -1 << "0";
    // The result is limited after the step: 18 + 5 is 23, which becomes 19.
    QTest::newRow("far up") << "18" << 5 << "19";
    // The start is limited before the step as well: 25 becomes 19, then 19 - 1 gives 18. Limiting
    // just the result would turn 24 into 19.
    QTest::newRow("out of range") << "25" << -1 << "18";
    // The fraction is cut off, not rounded: 7.9 counts as 7 and one step up gives 8. Text that is
    // no number counts as 0, so "abc" goes to 1.
    QTest::newRow("fraction") << "7.9" << 1 << "8";
    QTest::newRow("letters") << "abc" << 1 << "1";
}

void TestAppWindow::zoom_arrows() {
    QFETCH(QString, start);
    QFETCH(int, steps);
    QFETCH(QString, after);
    ZoomSpinBox box;
    box.set_text_value(start);
    // Called directly with the signed step count, so jumps larger than one arrow click can be
    // tried without a window or key events.
    box.stepBy(steps);
    QCOMPARE(box.text_value(), after);
}

void TestAppWindow::log_lines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "hello" << "hello";
    // The line ending counts as trailing blank space and goes with it; the pane then adds its own
    // newline, so text that already ends in one does not leave an empty line.
    QTest::newRow("trailing blanks and CR LF") << "line  \r\n" << "line";
    QTest::newRow("tabs and unicode space") << "x\t\u3000" << "x";
    // An empty text still takes up a line: the pane then holds the first line, an empty line and
    // the final newline. Blanks alone give the same result.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks only") << "   " << "";
    // Trimming is at the end only, because indentation shows that a line belongs to the one above
    // it.
    QTest::newRow("leading blanks kept") << "  - tiles: 3" << "  - tiles: 3";
    QTest::newRow("failure with an empty message") << "[FATAL] " << "[FATAL]";
    QTest::newRow("hangul") << "=== 작업 시작 ===" << "=== 작업 시작 ===";
}

void TestAppWindow::log_lines() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    Fixture fx;
    auto app = fx.make_app();
    parts(*app).txt->append_line(text);
    QCOMPARE(parts(*app).txt->toPlainText(), QStringLiteral("[INFO] ORVANTA Rastrel for ZR-9\n") + shown + QLatin1Char('\n'));
}

void TestAppWindow::log_follows_end() {
    Fixture fx;
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // Enough lines to overflow the pane at its starting height, so that there is something to
    // scroll.
    for (int i = 0; i < 300; ++i) parts(*app).txt->append_line(QStringLiteral("line %1").arg(i));
    // The pane hides its scroll bar by policy, but the object still keeps range and value, so the
    // position can be read from it.
    QScrollBar* bar = parts(*app).txt->verticalScrollBar();
    // Without this check the next one could pass for nothing: in a pane that does not overflow,
    // value and maximum are both 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // A cursor that the user put inside the text stays where it is.
    QTextCursor cursor = parts(*app).txt->textCursor();
    // Position 5 lies within "[INFO]" on the first line, far from the end. Appending must
    // therefore insert at the end without moving the user's cursor, and still scroll down to the
    // new line.
    cursor.setPosition(5);
    parts(*app).txt->setTextCursor(cursor);
    parts(*app).txt->append_line(QStringLiteral("one more"));
    QCOMPARE(parts(*app).txt->textCursor().position(), 5);
    QCOMPARE(bar->value(), bar->maximum());
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"
