// The help: reading about.txt in the first encoding that fits, the two message boxes, and the
// modal help window.

#include "app.h"
#include "app_test_support.h"
#include "help.h"

#include "rastrel/error.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace rastrel;
using namespace rastrel::testing;

namespace {
// A click delivered as the window system would deliver it, so that a modal window can block it.
void click_as_user(QWidget* button) {
    // The click goes to the native window, not the widget, so its position has to be in window
    // coordinates; mapTo turns the button's centre into them. The window handle exists only once
    // the native window is created, so show the window before calling this.
    QWidget* top = button->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, button->mapTo(top, button->rect().center()));
    // Runs the event loop briefly so that whatever the click sets off has happened before the
    // caller checks.
    QTest::qWait(20);
}
}  // namespace

// Qt Test runs each slot as a test, except that a slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TestAppHelp : public QObject {
    Q_OBJECT
private slots:
    void load_text_file_smart_data();
    void load_text_file_smart();
    void load_missing_file_fails();
    void app_dir_is_executable_folder();

    void help_file_absent_data();
    void help_file_absent();
    void help_file_unreadable();
    void help_window();
    void help_window_blocks_main_window();
    void shipped_help_text();
};

// Each row is the raw file content and the exact text expected. The rows pin the order of
// attempts: UTF-8 first, then CP949, then Latin-1, which accepts every byte and so cannot fail.
// Line ends become a plain newline whichever encoding was used.
void TestAppHelp::load_text_file_smart_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("utf-8") << QByteArray("\xEB\x8F\x84\xEC\x9B\x80\xEB\xA7\x90 abc\n") << QStringLiteral("도움말 abc\n");
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF\xEB\x8F\x84\xEC\x9B\x80\xEB\xA7\x90 abc\n")
                                    << QStringLiteral("도움말 abc\n");
    // Only a leading mark is dropped; one further in is kept as U+FEFF. The literal is split
    // because a hex escape would otherwise take the following b as one more digit.
    QTest::newRow("bom inside stays") << QByteArray("a\xEF\xBB\xBF" "b") << QString(QStringLiteral("a") + QChar(0xFEFF) + QStringLiteral("b"));
    QTest::newRow("cp949 hangul") << QByteArray::fromHex("b5b5bff2b8bb3a20c7d1b1db20bec8b3bb")
                                  << QStringLiteral("도움말: 한글 안내");
    // The first character's lead byte 8C lies below A1, where EUC-KR's two-byte range starts, so a
    // plain EUC-KR decoder would reject this row.
    QTest::newRow("cp949 beyond euc-kr") << QByteArray::fromHex("8c63b9e6b0a2c7cf") << QStringLiteral("똠방각하");
    QTest::newRow("cp949 with crlf") << QByteArray::fromHex("c7d1b1db0d0ab1db") << QStringLiteral("한글\n글");
    // The explicit length 6 keeps the zero bytes, at the first of which a C string would end. FF
    // can start a character in neither UTF-8 nor CP949, so every byte becomes one character, zeros
    // included.
    QTest::newRow("utf-16 as latin-1") << QByteArray("\xFF\xFE" "a\0b\0", 6)
                                       << QString(QStringLiteral("\u00FF\u00FE") + QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0));
    // C7 opens a two-byte character in both earlier encodings, but the file ends there, so the
    // whole text falls through to Latin-1.
    QTest::newRow("cut hangul as latin-1") << QByteArray("ok \xC7") << QStringLiteral("ok \u00C7");
    QTest::newRow("crlf") << QByteArray("one\r\ntwo\r\n") << QStringLiteral("one\ntwo\n");
    QTest::newRow("lone cr") << QByteArray("one\rtwo\r") << QStringLiteral("one\ntwo\n");
    // The first CR stands alone and gives one newline, the CR LF pair gives the second: two in
    // all, not three.
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("latin-1 with crlf") << QByteArray("caf\xE9\r\n") << QStringLiteral("caf\u00E9\n");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestAppHelp::load_text_file_smart() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Fixture fx;
    const QString path = fx.path(QStringLiteral("about.txt"));
    write_file(path, bytes);
    QCOMPARE(rastrel::load_text_file_smart(path), text);
}

void TestAppHelp::load_missing_file_fails() {
    Fixture fx;
    try {
        rastrel::load_text_file_smart(fx.path(QStringLiteral("nothing.txt")));
        // QFAIL records the failure and returns from the function; it does not throw, so the
        // handler below sees only what the loader raised.
        QFAIL("a missing file was read");
    } catch (const Error& e) {
        QVERIFY(!e.message().isEmpty());
    }
}

void TestAppHelp::app_dir_is_executable_folder() {
    const QString dir = get_app_dir();
    QVERIFY(QDir::isAbsolutePath(dir));
    // Looks for the running program's own file name inside the folder, which holds even if the two
    // paths are spelled differently.
    QVERIFY(QFileInfo::exists(QDir(dir).filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName())));
}

// No regular file named about.txt: the information box with the expected path.
void TestAppHelp::help_file_absent_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("missing") << false;
    QTest::newRow("folder of that name") << true;
}

void TestAppHelp::help_file_absent() {
    QFETCH(bool, folder);
    Fixture fx;
    // The message names the file as the platform writes paths.
    const QString expected_path = QDir::toNativeSeparators(fx.path(QStringLiteral("appdir/about.txt")));
    QDir().mkpath(fx.path(QStringLiteral("appdir")));
    // A folder passes a bare existence check, so this row needs the code to ask for a regular
    // file.
    if (folder) QDir().mkpath(fx.path(QStringLiteral("appdir/about.txt")));
    auto app = fx.make_app();
    QTest::mouseClick(parts(*app).help_btn, Qt::LeftButton);
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("info"));
    QCOMPARE(fx.dialogs->boxes[0].title, QStringLiteral("도움말"));
    QCOMPARE(fx.dialogs->boxes[0].text,
             QStringLiteral("about.txt 파일이 없습니다.\n\n프로그램(.exe)과 같은 폴더에 about.txt를 만들어 넣어주세요.\n예) ") +
                 expected_path);
    QVERIFY(!app->findChild<HelpWindow*>());
    QCOMPARE(log_lines(*app).size(), 1);
}

void TestAppHelp::help_file_unreadable() {
    Fixture fx;
    const QString path = fx.path(QStringLiteral("appdir/about.txt"));
    write_file(path, "help");
    QFile::setPermissions(path, QFileDevice::Permissions());
    QFile probe(path);
    // Some users, such as root, can read a file despite its permissions. The failure cannot be
    // produced for them, so the test is skipped.
    if (probe.open(QIODevice::ReadOnly)) QSKIP("this user reads files without read permission");
    auto app = fx.make_app();
    app->show_help();
    QCOMPARE(fx.dialogs->boxes.size(), size_t(1));
    QCOMPARE(fx.dialogs->boxes[0].kind, QStringLiteral("error"));
    QCOMPARE(fx.dialogs->boxes[0].title, QStringLiteral("오류"));
    QVERIFY(fx.dialogs->boxes[0].text.startsWith(QStringLiteral("about.txt 읽기 실패:\n")));
    // The reason after the prefix varies by system, so only its presence is checked.
    QVERIFY(fx.dialogs->boxes[0].text.size() > QStringLiteral("about.txt 읽기 실패:\n").size());
    QVERIFY(!app->findChild<HelpWindow*>());
}

void TestAppHelp::help_window() {
    Fixture fx;
    QString long_text;
    for (int i = 0; i < 200; ++i) long_text += QStringLiteral("도움말 %1번째 줄입니다. ").arg(i).repeated(3) + QStringLiteral("\r\n");
    // The byte order mark and the CR LF line ends must both be gone from the text shown below.
    write_file(fx.path(QStringLiteral("appdir/about.txt")), "\xEF\xBB\xBF" + long_text.toUtf8());
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    app->show_help();
    QVERIFY(fx.dialogs->boxes.empty());
    auto* help = app->findChild<HelpWindow*>();
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QCOMPARE(help->windowTitle(), QStringLiteral("도움말 / About"));
    QCOMPARE(help->size(), QSize(720, 520));
    // The help is a child of the main window, which is how findChild reaches it, and still a
    // top-level window of its own.
    QCOMPARE(help->parentWidget(), app.get());
    QVERIFY(help->isWindow());
    auto* heading = help->findChild<QLabel*>(QStringLiteral("help_heading"));
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("about.txt"));
    QVERIFY(heading->font().bold());
    QCOMPARE(heading->font().pointSize(), 11);

    QPlainTextEdit* area = help->text_area();
    QString shown = long_text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(area->toPlainText(), shown);
    QVERIFY(area->isReadOnly());
    QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(area->verticalScrollBar()->isVisible());
    // The bar is visible under its policy even with nothing to scroll; a maximum above zero shows
    // that the 200 lines really overflow the area.
    QVERIFY(area->verticalScrollBar()->maximum() > 0);

    // Typing changes nothing.
    area->setFocus();
    QTest::keyClicks(area, QStringLiteral("xyz"));
    QTest::keyClick(area, Qt::Key_Backspace);
    QCOMPARE(area->toPlainText(), shown);

    // The help returns at once; the window closes with "닫기".
    QCOMPARE(help->close_button()->text(), QStringLiteral("닫기"));
    // QPointer turns null when the object is destroyed, so the wait below proves that closing
    // deletes the window and does not merely hide it.
    QPointer<HelpWindow> guard(help);
    QTest::mouseClick(help->close_button(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));
}

void TestAppHelp::help_window_blocks_main_window() {
    Fixture fx;
    // An empty about.txt is still a regular file: the window opens with no text, and no
    // information box appears.
    write_file(fx.path(QStringLiteral("appdir/about.txt")), "");
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QTest::mouseClick(parts(*app).help_btn, Qt::LeftButton);
    auto* help = app->findChild<HelpWindow*>();
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QCOMPARE(help->text_area()->toPlainText(), QString());

    // The main window's buttons do not answer while the help is open.
    fx.dialogs->file_answers.push_back(QStringLiteral("/maps/a.dxf"));
    click_as_user(parts(*app).dxf_btn);
    click_as_user(parts(*app).help_btn);
    click_as_user(parts(*app).run_btn);
    // A second window here would mean that the click on the help button got through.
    QCOMPARE(app->findChildren<HelpWindow*>().size(), 1);
    QVERIFY(fx.dialogs->file_asks.empty());
    QVERIFY(fx.dialogs->boxes.empty());

    QPointer<HelpWindow> guard(help);
    QTest::mouseClick(help->close_button(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));

    // They answer again.
    click_as_user(parts(*app).dxf_btn);
    // Exactly one question in total: the click made while the help was open was dropped, not held
    // back, and the answer queued earlier is used up only now.
    QCOMPARE(fx.dialogs->file_asks.size(), size_t(1));
    QCOMPARE(parts(*app).out_edit->text(), QDir::toNativeSeparators(QStringLiteral("/maps/a.mbtiles")));
}

void TestAppHelp::shipped_help_text() {
    // The build puts about.txt beside the program; it reads as UTF-8 Korean text.
    const QString path = QDir(get_app_dir()).filePath(QStringLiteral("about.txt"));
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    // Loading alone proves little, since Latin-1 takes any bytes; finding the Korean phrase shows
    // that the right encoding was chosen.
    const QString text = rastrel::load_text_file_smart(path);
    QVERIFY(text.contains(QStringLiteral("MBTiles 생성 시작")));
    QVERIFY(text.contains(QStringLiteral("python-qgis.bat")));
}

// Creates the QApplication that the widgets, and the program path used above, depend on.
QTEST_MAIN(TestAppHelp)
#include "tst_app_help.moc"
