#pragma once
// The window's busy state during a conversion: the status line, the elapsed-time counter (ticked
// once a second from the clock), the moving bar and the run button.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace rastrel {

class BusyBar;

class BusyState : public QObject {
    Q_OBJECT
public:
    // The widgets it drives; they must outlive it (siblings or children of its parent window).
    struct Widgets {
        QLabel* status = nullptr;
        QLabel* elapsed = nullptr;
        BusyBar* bar = nullptr;
        QPushButton* run = nullptr;
        QPushButton* cancel = nullptr;  // enabled exactly while busy; may be null
    };
    // `clock`: seconds since the epoch; null means the wall clock.
    BusyState(const Widgets& widgets, std::function<double()> clock, QObject* parent);

    bool is_busy() const { return busy_; }
    // The clock's reading when the busy state began.
    double start_time() const { return start_time_; }

    // Disables the run button (enables cancel), shows `stage`, starts the bar and the counter
    // from 00:00.
    void enter(const QString& stage);
    // Back to "대기"; the bar and the counter stop, and the counter keeps the run's final time
    // (whole seconds) until the next run starts. Leaving twice is harmless.
    void leave();
    // "상태: " + stage, busy or not.
    void set_stage(const QString& stage);
    // Shows the elapsed whole seconds and arms the next tick in a second; does nothing when idle.
    void tick();
    // The counter's text for the time since the run began, with the estimated time left once
    // the job has done a few percent.
    void show_elapsed();
    // The job's percentage of `total` estimated tiles (0: unknown): the bar shows it and the
    // tiles done, and the counter the time left from ETA_MIN_PERCENT on.
    void set_progress(int percent, qint64 total);
    // The run has ended (its outcome is in): the counter stops at the time so far and stays there
    // while the outcome's box is open and after it. leave() keeps that time.
    void freeze();
    bool frozen() const { return frozen_; }
    // Seconds since the run began; the frozen time once frozen.
    double elapsed_seconds() const;

    static constexpr int ETA_MIN_PERCENT = 3;

private:
    double now() const;

    Widgets w_;
    std::function<double()> clock_;
    bool busy_ = false;
    double start_time_ = 0.0;
    bool frozen_ = false;
    double frozen_elapsed_ = 0.0;
    int percent_ = -1;
    double progress_origin_ = -1.0;  // the clock when the first percentage came
    QTimer tick_timer_;  // object name "tick_timer"; active exactly while a tick is armed
};

}  // namespace rastrel
