/*
 * Draws a progress bar whose groove comes from the style and whose filling is painted here.
 * percent_ picks the picture: from 0 up paintEvent() fills to it, while at -1 it draws the moving
 * block, provided timer_ runs. start(), stop() and set_progress() switch between these states, and
 * step() moves the block on each timeout.
 */
#include "busy_bar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace rastrel {

BusyBar::BusyBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &BusyBar::step);
}

void BusyBar::start(int interval_ms) {
    percent_ = -1;
    text_.clear();
    timer_.start(interval_ms);
    update();
}

void BusyBar::stop() {
    timer_.stop();
    position_ = 0;
    direction_ = 1;
    percent_ = -1;
    text_.clear();
    update();
}

void BusyBar::set_progress(int percent, const QString& text) {
    percent_ = qBound(0, percent, 100);
    text_ = text;
    timer_.stop();
    update();
}

void BusyBar::step() {
    // With an interval of 15 ms, the 100 steps of one sweep take about 1.5 s.
    position_ += direction_;
    if (position_ >= STEPS_PER_SWEEP) {
        position_ = STEPS_PER_SWEEP;
        direction_ = -1;
    } else if (position_ <= 0) {
        position_ = 0;
        direction_ = 1;
    }
    update();
}

QSize BusyBar::sizeHint() const {
    const int h = qMax(fontMetrics().height() + 4, 16);
    return {200, h};
}

QSize BusyBar::minimumSizeHint() const { return {40, sizeHint().height()}; }

void BusyBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionProgressBar groove;
    groove.initFrom(this);
    groove.minimum = 0;
    groove.maximum = 1;
    groove.progress = 0;
    groove.textVisible = false;
    style()->drawControl(QStyle::CE_ProgressBarGroove, &groove, &p, this);
    if (percent_ >= 0) {
        const QRect inner = rect().adjusted(2, 2, -2, -2);
        // Integer division rounds down: an inner width of 196 at 42% fills 82 pixels.
        const int filled = inner.width() * percent_ / 100;
        p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), palette().brush(QPalette::Highlight));
        p.setPen(palette().color(QPalette::Text));
        p.drawText(inner, Qt::AlignCenter, text_);
        return;
    }
    if (!is_running()) return;

    const QRect inner = rect().adjusted(2, 2, -2, -2);
    const int block = qMax(inner.width() / 5, 8);
    // The left edge moves over the width less the block, which keeps the block inside the groove:
    // width 196 gives block 39, travel 157 and, at position 50, an offset of 78.
    const int travel = qMax(inner.width() - block, 0);
    const int x = inner.left() + travel * position_ / STEPS_PER_SWEEP;
    p.fillRect(QRect(x, inner.top(), block, inner.height()), palette().brush(QPalette::Highlight));
}

}  // namespace rastrel
