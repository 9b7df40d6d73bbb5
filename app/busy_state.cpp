#include "busy_state.h"

#include "busy_bar.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace rastrel {

namespace {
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
    tick_timer_.setSingleShot(true);
    connect(&tick_timer_, &QTimer::timeout, this, &BusyState::tick);
}

double BusyState::now() const {
    if (clock_) return clock_();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void BusyState::set_stage(const QString& stage) { w_.status->setText(QStringLiteral("상태: ") + stage); }

void BusyState::show_elapsed() {
    const double elapsed = now() - start_time_;
    // A clock set back during a run reads as no time at all rather than a negative count.
    const long long seconds = elapsed > 0 ? static_cast<long long>(std::floor(elapsed)) : 0;
    w_.elapsed->setText(elapsed_text(seconds));
}

void BusyState::tick() {
    if (!busy_) return;
    show_elapsed();
    tick_timer_.start(1000);
}

void BusyState::enter(const QString& stage) {
    busy_ = true;
    w_.run->setEnabled(false);
    if (w_.cancel) w_.cancel->setEnabled(true);
    set_stage(stage);
    start_time_ = now();
    w_.bar->start(15);
    tick();
}

void BusyState::leave() {
    // The run's final time stays readable; a second leave finds nothing to measure.
    if (busy_) show_elapsed();
    busy_ = false;
    w_.run->setEnabled(true);
    if (w_.cancel) w_.cancel->setEnabled(false);
    w_.bar->stop();
    tick_timer_.stop();
    set_stage(QStringLiteral("대기"));
}

}  // namespace rastrel
