/*
 * Drives the widgets that show a run's state and derives the elapsed and remaining time from a
 * clock that can be replaced. enter() starts the count, tick() refreshes it and re-arms itself,
 * set_progress() adds the percentage, and freeze() then leave() end it. busy_ and frozen_ gate
 * these steps: progress and ticks that come when idle or after the freeze change nothing.
 */
#include "busy_state.h"

#include "busy_bar.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace rastrel {

namespace {
// Minutes are not folded into hours: 3725 seconds read 62:05.
QString elapsed_text(long long seconds) {
    return QStringLiteral("경과: %1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

BusyState::BusyState(const Widgets& widgets, std::function<double()> clock, QObject* parent)
    : QObject(parent), w_(widgets), clock_(std::move(clock)), tick_timer_(this) {
    setObjectName(QStringLiteral("busy_state"));
    tick_timer_.setObjectName(QStringLiteral("tick_timer"));
    // Single shot, since tick() arms the next second itself; a tick that finds the run idle or
    // frozen ends the chain.
    tick_timer_.setSingleShot(true);
    connect(&tick_timer_, &QTimer::timeout, this, &BusyState::tick);
}

double BusyState::now() const {
    if (clock_) return clock_();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void BusyState::set_stage(const QString& stage) { w_.status->setText(QStringLiteral("상태: ") + stage); }

double BusyState::elapsed_seconds() const {
    if (frozen_) return frozen_elapsed_;
    const double elapsed = now() - start_time_;
    // A clock set back during a run reads as no time at all rather than a negative count.
    return elapsed > 0 ? elapsed : 0.0;
}

void BusyState::show_elapsed() {
    const long long seconds = static_cast<long long>(std::floor(elapsed_seconds()));
    QString text = elapsed_text(seconds);
    if (busy_ && !frozen_ && percent_ >= ETA_MIN_PERCENT && percent_ < 100 && progress_origin_ >= 0) {
        // The time since the first percentage, spread over the percent still to go.
        const double spent = now() - progress_origin_;
        if (spent > 0) {
            // Assumes a steady pace: 30 s spent at 20% leaves 30 * 80 / 20 = 120 s, shown as
            // 02:00. ETA_MIN_PERCENT also keeps the divisor above zero.
            const double left = spent * (100 - percent_) / percent_;
            const long long left_s = static_cast<long long>(std::ceil(left));
            text += QStringLiteral("  남은 시간: 약 %1:%2")
                        .arg(left_s / 60, 2, 10, QLatin1Char('0'))
                        .arg(left_s % 60, 2, 10, QLatin1Char('0'));
        }
    }
    w_.elapsed->setText(text);
}

void BusyState::set_progress(int percent, qint64 total) {
    if (!busy_ || frozen_) return;
    // Only the first percentage sets the origin, so the time before it does not stretch the
    // estimate.
    if (progress_origin_ < 0) progress_origin_ = now();
    percent_ = std::clamp(percent, 0, 100);
    QString text = QStringLiteral("%1%").arg(percent_);
    if (total > 0) text += QStringLiteral(" (%1/%2 타일)").arg(total * percent_ / 100).arg(total);
    w_.bar->set_progress(percent_, text);
    show_elapsed();
}

void BusyState::freeze() {
    if (!busy_ || frozen_) return;
    // Measured before frozen_ is set, because elapsed_seconds() returns this very field from then
    // on.
    frozen_elapsed_ = elapsed_seconds();
    frozen_ = true;
    tick_timer_.stop();
    show_elapsed();
}

void BusyState::tick() {
    if (!busy_ || frozen_) return;
    show_elapsed();
    tick_timer_.start(1000);
}

void BusyState::enter(const QString& stage) {
    busy_ = true;
    w_.run->setEnabled(false);
    if (w_.cancel) w_.cancel->setEnabled(true);
    set_stage(stage);
    start_time_ = now();
    frozen_ = false;
    percent_ = -1;
    progress_origin_ = -1.0;
    w_.bar->start(15);
    // Comes last: tick() needs busy_ set, frozen_ cleared and the new start_time_ to show 00:00
    // and arm the timer.
    tick();
}

void BusyState::leave() {
    // The run's final time stays readable; a second leave finds nothing to measure.
    if (busy_) show_elapsed();
    busy_ = false;
    // Cleared only after show_elapsed() above, which reads the frozen time through this flag.
    frozen_ = false;
    w_.run->setEnabled(true);
    if (w_.cancel) w_.cancel->setEnabled(false);
    w_.bar->stop();
    tick_timer_.stop();
    set_stage(QStringLiteral("대기"));
}

}  // namespace rastrel
