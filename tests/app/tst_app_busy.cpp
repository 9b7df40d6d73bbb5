// The busy state: status line, elapsed counter from the (injected) clock, the moving bar and the
// run button.

#include "app.h"
#include "app_test_support.h"
#include "busy_bar.h"
#include "zoom_spin_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace rastrel;
using namespace rastrel::testing;

namespace {
// A clock the test sets by hand.
struct ManualClock {
    std::shared_ptr<double> now = std::make_shared<double>(1'700'000'000.25);
    std::function<double()> fn() const {
        auto p = now;
        return [p] { return *p; };
    }
    // The fixture's options with this clock in place.
    AppOptions options(Fixture& fx) const {
        AppOptions o = fx.options();
        o.clock = fn();
        return o;
    }
};
}  // namespace

class TestAppBusy : public QObject {
    Q_OBJECT
private slots:
    void enter_busy();
    void counter_text_data();
    void counter_text();
    void tick_rearms_itself();
    void leave_busy_data();
    void leave_busy();
    void bar_moves_only_while_busy();
    void only_run_button_disabled();
    void stage_text();
};

void TestAppBusy::enter_busy() {
    Fixture fx;
    ManualClock clock;
    App app(clock.options(fx));
    parts(app).busy->enter(QStringLiteral("준비중"));
    QVERIFY(parts(app).busy->is_busy());
    QCOMPARE(parts(app).status_label->text(), QStringLiteral("상태: 준비중"));
    QCOMPARE(parts(app).elapsed_label->text(), QStringLiteral("경과: 00:00"));
    QCOMPARE(parts(app).busy->start_time(), *clock.now);
    QVERIFY(!parts(app).run_btn->isEnabled());
    QVERIFY(parts(app).pbar->is_running());
    QCOMPARE(parts(app).pbar->interval(), 15);
    QVERIFY(parts(app).tick_timer->isActive());
}

// The counter after a given time on the clock since the busy state began.
void TestAppBusy::counter_text_data() {
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("start") << 0.0 << "경과: 00:00";
    QTest::newRow("fraction dropped") << 0.999 << "경과: 00:00";
    QTest::newRow("59 s") << 59.0 << "경과: 00:59";
    QTest::newRow("59.9 s") << 59.9 << "경과: 00:59";
    QTest::newRow("60 s") << 60.0 << "경과: 01:00";
    QTest::newRow("61 s") << 61.0 << "경과: 01:01";
    QTest::newRow("an hour") << 3600.0 << "경과: 60:00";
    QTest::newRow("100 minutes") << 6000.0 << "경과: 100:00";
    QTest::newRow("long") << 360059.0 << "경과: 6000:59";
    QTest::newRow("clock set back") << -5.0 << "경과: 00:00";
    QTest::newRow("clock set back a little") << -0.5 << "경과: 00:00";
}

void TestAppBusy::counter_text() {
    QFETCH(double, elapsed);
    QFETCH(QString, shown);
    Fixture fx;
    ManualClock clock;
    App app(clock.options(fx));
    parts(app).busy->enter(QStringLiteral("준비중"));
    *clock.now += elapsed;
    parts(app).busy->tick();
    QCOMPARE(parts(app).elapsed_label->text(), shown);
    QVERIFY(parts(app).tick_timer->isActive());
}

void TestAppBusy::tick_rearms_itself() {
    // With the real clock: the counter moves on by itself, once a second.
    Fixture fx;
    App app(fx.options());
    parts(app).busy->enter(QStringLiteral("준비중"));
    QCOMPARE(parts(app).elapsed_label->text(), QStringLiteral("경과: 00:00"));
    // Two seconds or more: a tick late under load may show 00:03 without a 00:02 before it.
    const auto seconds_shown = [&] {
        const QString text = parts(app).elapsed_label->text();  // "경과: MM:SS"
        return text.right(5).left(2).toInt() * 60 + text.right(2).toInt();
    };
    QVERIFY(QTest::qWaitFor([&] { return seconds_shown() >= 2; }, 8000));
    QVERIFY(parts(app).tick_timer->isActive());
}

// Leaving: from busy, twice in a row, and without an armed timer.
void TestAppBusy::leave_busy_data() {
    QTest::addColumn<bool>("enter_first");
    QTest::addColumn<int>("leaves");
    QTest::newRow("once") << true << 1;
    QTest::newRow("twice") << true << 2;
    QTest::newRow("never busy") << false << 1;
}

void TestAppBusy::leave_busy() {
    QFETCH(bool, enter_first);
    QFETCH(int, leaves);
    Fixture fx;
    ManualClock clock;
    App app(clock.options(fx));
    if (enter_first) {
        parts(app).busy->enter(QStringLiteral("준비중"));
        *clock.now += 75;
        parts(app).busy->tick();
        parts(app).busy->set_stage(QStringLiteral("QGIS 렌더링 40%"));
        QCOMPARE(parts(app).elapsed_label->text(), QStringLiteral("경과: 01:15"));
    }
    if (enter_first) QVERIFY(parts(app).cancel_btn->isEnabled());
    for (int i = 0; i < leaves; ++i) parts(app).busy->leave();
    // The last run's time stays readable until the next run starts.
    const QString final_text = enter_first ? QStringLiteral("경과: 01:15") : QStringLiteral("경과: 00:00");
    QVERIFY(!parts(app).busy->is_busy());
    QVERIFY(parts(app).run_btn->isEnabled());
    QVERIFY(!parts(app).cancel_btn->isEnabled());
    QVERIFY(!parts(app).pbar->is_running());
    QVERIFY(!parts(app).tick_timer->isActive());
    QCOMPARE(parts(app).status_label->text(), QStringLiteral("상태: 대기"));
    QCOMPARE(parts(app).elapsed_label->text(), final_text);

    // A tick that still comes changes nothing and arms nothing.
    *clock.now += 100;
    parts(app).busy->tick();
    QCOMPARE(parts(app).elapsed_label->text(), final_text);
    QVERIFY(!parts(app).tick_timer->isActive());
    QTest::qWait(1200);
    QCOMPARE(parts(app).elapsed_label->text(), final_text);
    // The next run counts from 00:00 again.
    parts(app).busy->enter(QStringLiteral("준비중"));
    QCOMPARE(parts(app).elapsed_label->text(), QStringLiteral("경과: 00:00"));
}

void TestAppBusy::bar_moves_only_while_busy() {
    Fixture fx;
    auto app = fx.make_app();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    const QImage at_rest = parts(*app).pbar->grab().toImage();
    QTest::qWait(100);
    QCOMPARE(parts(*app).pbar->grab().toImage(), at_rest);

    parts(*app).busy->enter(QStringLiteral("준비중"));
    const int p0 = parts(*app).pbar->position();
    const QImage first = parts(*app).pbar->grab().toImage();
    QVERIFY(QTest::qWaitFor([&] { return parts(*app).pbar->position() != p0; }, 1000));
    QVERIFY(QTest::qWaitFor([&] { return parts(*app).pbar->grab().toImage() != first; }, 1000));
    QVERIFY(first != at_rest);

    // It keeps moving back and forth: over two sweeps it reaches both ends.
    bool seen_top = false;
    bool seen_bottom_after_top = false;
    QVERIFY(QTest::qWaitFor([&] {
        if (parts(*app).pbar->position() == BusyBar::STEPS_PER_SWEEP) seen_top = true;
        if (seen_top && parts(*app).pbar->position() == 0) seen_bottom_after_top = true;
        return seen_bottom_after_top;
    }, 10000));

    parts(*app).busy->leave();
    QCOMPARE(parts(*app).pbar->grab().toImage(), at_rest);
    const int p1 = parts(*app).pbar->position();
    QTest::qWait(100);
    QCOMPARE(parts(*app).pbar->position(), p1);
}

void TestAppBusy::only_run_button_disabled() {
    Fixture fx;
    auto app = fx.make_app();
    parts(*app).busy->enter(QStringLiteral("준비중"));
    const QList<QWidget*> usable = {parts(*app).qgis_edit,  parts(*app).qgis_btn,  parts(*app).dxf_edit, parts(*app).dxf_btn,
                                    parts(*app).crs_combo,  parts(*app).help_btn,  parts(*app).quit_btn, parts(*app).txt,
                                    parts(*app).link_label, parts(*app).out_edit};
    for (QWidget* w : usable) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(parts(*app).minz_spin->isEnabled());
    QVERIFY(parts(*app).maxz_spin->isEnabled());
    QVERIFY(!parts(*app).run_btn->isEnabled());
    // The run command does nothing while busy: no message, no change of the log.
    const QString log = parts(*app).txt->toPlainText();
    app->run();
    QCOMPARE(parts(*app).txt->toPlainText(), log);
    QVERIFY(fx.dialogs->boxes.empty());
}

void TestAppBusy::stage_text() {
    Fixture fx;
    auto app = fx.make_app();
    parts(*app).busy->set_stage(QStringLiteral("QGIS 렌더링 42%"));
    QCOMPARE(parts(*app).status_label->text(), QStringLiteral("상태: QGIS 렌더링 42%"));
    // Only the status line changes.
    QVERIFY(!parts(*app).busy->is_busy());
    QCOMPARE(parts(*app).elapsed_label->text(), QStringLiteral("경과: 00:00"));
}

QTEST_MAIN(TestAppBusy)
#include "tst_app_busy.moc"
