// The window as a surveyor uses it beyond the form: "취소" during a run, dropping a drawing onto
// the window, the file dialogs opening where they were last used, and the log pane after resizes.

#include "app.h"
#include "app_test_support.h"

#include <QDir>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QUrl>

using namespace rastrel;
using namespace rastrel::testing;

namespace {

// The block at the pane's top edge: 0 when the first line is in view.
int first_visible_line(const LogPane& pane) { return pane.cursorForPosition(QPoint(2, 2)).blockNumber(); }

// Drags `urls` over the window and drops them; returns whether the window took the drag.
bool drop(App& app, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(app.width() / 2, app.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&app, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&app, &dropped);
    return dropped.isAccepted();
}

}  // namespace

class TestAppResult : public QObject {
    Q_OBJECT
private slots:
    void cancel_mid_run();
    void drop_data();
    void drop();
    void dialogs_open_in_last_folder();
    void log_reachable_after_resize();
};

// "취소" while QGIS renders: the child is gone, no workspace is left, the earlier package is
// byte for byte what it was, the log ends with the cancellation (no failure, no box), and the
// window is idle with "취소" disabled again.
void TestAppResult::cancel_mid_run() {
    Fixture fx;
    const QString dxf = fx.path(QStringLiteral("maps/site.dxf"));
    const QString out = fx.path(QStringLiteral("maps/site.mbtiles"));
    const QString pid_file = fx.path(QStringLiteral("child.pid"));
    write_file(dxf, "0\nEOF\n");
    const QByteArray earlier = write_earlier_package(out);
    auto app = fx.make_app();
    const WindowParts w = parts(*app);
    w.qgis_edit->setText(make_fake_launcher(fx.path(QString()), QStringLiteral("fake"),
                                            FakePlan()
                                                .write_pid(pid_file)
                                                .out(QStringLiteral("PROGRESS 10%"))
                                                .wait_for(fx.path(QStringLiteral("never")), 120000)));
    fx.dialogs->file_answers.push_back(dxf);
    app->pick_dxf();
    QVERIFY(!w.cancel_btn->isEnabled());

    app->run();
    QVERIFY(w.busy->is_busy());
    QVERIFY(w.cancel_btn->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return log_lines(*app).contains(QStringLiteral("PROGRESS 10%")); }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pid_file).size() > 0; }, 10000));
    const qint64 child = QString::fromUtf8(read_file(pid_file)).trimmed().toLongLong();
    QVERIFY(child > 0 && process_alive(child));
    QCOMPARE(QDir(fx.tmp_root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    QTest::mouseClick(w.cancel_btn, Qt::LeftButton);
    QVERIFY(!w.cancel_btn->isEnabled());
    QVERIFY(wait_idle(*app, 30000));

    const QStringList lines = log_lines(*app);
    QCOMPARE(lines.last(), QStringLiteral("[INFO] 사용자가 작업을 취소했습니다."));
    QVERIFY2(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("[FATAL]")), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(fx.dialogs->boxes.empty());
    QCOMPARE(read_file(out), earlier);
    QCOMPARE(QDir(fx.tmp_root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(QTest::qWaitFor([&] { return !process_alive(child); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return !w.runner->running(); }, 10000));
    QCOMPARE(w.status_label->text(), QStringLiteral("상태: 대기"));
    QVERIFY(w.run_btn->isEnabled());
    QVERIFY(!w.cancel_btn->isEnabled());
    QVERIFY(!w.pbar->is_running());
}

// A local .dxf (any letter case) dropped onto the window sets the drawing and its output path
// (several: a batch); anything else is refused and changes nothing.
void TestAppResult::drop_data() {
    QTest::addColumn<QStringList>("files");  // relative to the test folder; "http:" a web address
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("out");  // expected output field, relative
    QTest::newRow("one dxf") << QStringList{"도면/현장.dxf"} << true << "도면/현장.mbtiles";
    QTest::newRow("upper-case extension") << QStringList{"maps/PLAN.DXF"} << true << "maps/PLAN.mbtiles";
    QTest::newRow("not a dxf") << QStringList{"maps/notes.txt"} << false << "";
    QTest::newRow("two dxf files: a batch") << QStringList{"maps/a.dxf", "maps/b.dxf"} << true << "";
    QTest::newRow("web address") << QStringList{"http:"} << false << "";
}

void TestAppResult::drop() {
    QFETCH(QStringList, files);
    QFETCH(bool, taken);
    QFETCH(QString, out);
    Fixture fx;
    auto app = fx.make_app();
    QList<QUrl> urls;
    for (const QString& f : files)
        urls << (f == QLatin1String("http:") ? QUrl(QStringLiteral("https://example.org/site.dxf"))
                                             : QUrl::fromLocalFile(fx.path(f)));
    QCOMPARE(::drop(*app, urls), taken);
    const WindowParts w = parts(*app);
    if (taken) {
        QStringList shown;
        for (const QString& f : files) shown << QDir::toNativeSeparators(fx.path(f));
        QCOMPARE(app->chosen_dxfs(), shown);
        QCOMPARE(w.dxf_edit->text(), shown.join(QStringLiteral("; ")));
        if (files.size() == 1)
            QCOMPARE(w.out_edit->text(), QDir::toNativeSeparators(fx.path(out)));
        else
            QCOMPARE(w.out_edit->text(), QStringLiteral("(도면 %1개: 각 DXF와 같은 폴더에 같은 이름으로)").arg(files.size()));
        // The DXF dialog then opens where the dropped drawing lies.
        app->pick_dxf();
        QCOMPARE(fx.dialogs->file_asks.back().dir, QFileInfo(fx.path(files.front())).absolutePath());
    } else {
        QCOMPARE(w.dxf_edit->text(), QString());
        QCOMPARE(w.out_edit->text(), QString());
    }
}

// Each file dialog opens in the folder it was last used in since the program started; the first
// time, and after a cancel, as before; the two dialogs keep their own folders.
void TestAppResult::dialogs_open_in_last_folder() {
    Fixture fx;
    auto app = fx.make_app();
    const QString maps = fx.path(QStringLiteral("측량/maps"));
    const QString qgis = fx.path(QStringLiteral("QGIS/bin"));
    fx.dialogs->file_answers = {maps + QStringLiteral("/a.dxf"), QString(), maps + QStringLiteral("/b.dxf")};
    app->pick_dxf();  // first: no folder yet
    app->pick_dxf();  // cancelled
    app->pick_dxf();
    fx.dialogs->file_answers = {qgis + QStringLiteral("/python-qgis.bat")};
    app->pick_qgis();
    app->pick_qgis();  // cancelled (no answer left)
    app->pick_dxf();   // cancelled
    QStringList dirs;
    for (const FakeDialogs::FileAsk& ask : fx.dialogs->file_asks) dirs << ask.dir;
    QCOMPARE(dirs, (QStringList{QString(), maps, maps, QString(), qgis, maps}));
}

// The log pane has no scroll bar: after any resize its first line can still be reached with the
// keyboard, and a pane that can hold every line shows them all from the first.
void TestAppResult::log_reachable_after_resize() {
    Fixture fx;
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    LogPane* pane = parts(*app).txt;
    for (int i = 1; i < 120; ++i)
        pane->append_line(QStringLiteral("line %1 ").arg(i) +
                          (i % 5 == 0 ? QStringLiteral("long words ").repeated(40) : QString()));
    QTRY_VERIFY(first_visible_line(*pane) > 0);  // the pane follows the end

    for (const QSize size : {QSize(1600, 1200), QSize(860, 640), QSize(1900, 1400)}) {
        app->resize(size);
        QTest::qWait(50);
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
        QTRY_COMPARE(first_visible_line(*pane), 0);
        QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(first_visible_line(*pane) > 0);
    }

    // Few lines, then a larger window: nothing hidden above, so the title line shows at the top.
    pane->clear();
    for (int i = 0; i < 20; ++i) pane->append_line(QStringLiteral("short %1").arg(i));
    app->resize(860, 640);
    QTest::qWait(50);
    app->resize(1600, 1300);
    QTest::qWait(50);
    QCOMPARE(first_visible_line(*pane), 0);
}

QTEST_MAIN(TestAppResult)
#include "tst_app_result.moc"
