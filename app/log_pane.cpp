#include "log_pane.h"

#include "rastrel/text.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

namespace rastrel {

namespace {
// One slice of inserting queued lines on the UI thread; then the event loop gets its turn
// (painting, input, timers) before the next slice.
constexpr qint64 SLICE_MS = 8;
// Bounds of the number of log lines inserted into the pane with one edit.
constexpr qint64 MIN_LINES_PER_BATCH = 16;
constexpr qint64 MAX_LINES_PER_BATCH = 4096;
// From the first queued item, or the end of a slice, to the next slice.
constexpr int DRAIN_DELAY_MS = 1;
}  // namespace

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pane only grows by appending; an undo history of every line would cost memory and time.
    setUndoRedoEnabled(false);
    // The log is the program's record: it can be read, selected and copied, never typed into.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    drain_timer_.setSingleShot(true);
    drain_timer_.setTimerType(Qt::PreciseTimer);
    drain_timer_.setInterval(DRAIN_DELAY_MS);
    connect(&drain_timer_, &QTimer::timeout, this, &LogPane::drain);
}

QSize LogPane::sizeHint() const {
    const QSize base = QPlainTextEdit::sizeHint();
    const int frame = 2 * frameWidth();
    const QMargins m = contentsMargins();
    const int lines = fontMetrics().lineSpacing() * 14 +
                      static_cast<int>(2 * document()->documentMargin());
    return {base.width(), lines + frame + m.top() + m.bottom()};
}

void LogPane::append_raw(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void LogPane::resizeEvent(QResizeEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (at_end || bar->value() > bar->maximum()) scroll_to_end();
}

void LogPane::scroll_to_end() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogPane::append_line(const QString& text) {
    append_raw(rstrip(text) + QLatin1Char('\n'));
    // The pane repaints with the next frame; no synchronous repaint per line.
    scroll_to_end();
}

void LogPane::queue_line(const QString& text) {
    pending_.push_back({text, {}});
    if (!drain_timer_.isActive()) drain_timer_.start();
}

void LogPane::queue_call(std::function<void()> call) {
    pending_.push_back({QString(), std::move(call)});
    if (!drain_timer_.isActive()) drain_timer_.start();
}

void LogPane::drain() {
    QElapsedTimer slice;
    slice.start();
    bool appended = false;
    QString batch;
    while (!pending_.empty()) {
        if (slice.elapsed() >= SLICE_MS) {
            // Yield; the rest follows in the next slice. Painting, input and timers go first.
            drain_timer_.start();
            break;
        }
        if (!pending_.front().call) {
            // Consecutive lines go into the pane with one edit, as many as the rest of the slice
            // has room for at the cost per line seen so far.
            const qint64 left_ns = SLICE_MS * 1000000 - slice.nsecsElapsed();
            const qint64 room = left_ns / std::max<qint64>(ns_per_line_, 1);
            const qsizetype limit =
                static_cast<qsizetype>(std::clamp<qint64>(room, MIN_LINES_PER_BATCH, MAX_LINES_PER_BATCH));
            batch.clear();
            qsizetype n = 0;
            while (n < limit && !pending_.empty() && !pending_.front().call) {
                batch += rstrip(pending_.front().line);
                batch += QLatin1Char('\n');
                pending_.pop_front();
                ++n;
            }
            const qint64 started = slice.nsecsElapsed();
            append_raw(batch);
            const qint64 per_line = (slice.nsecsElapsed() - started) / n;
            ns_per_line_ = (3 * ns_per_line_ + per_line) / 4;
            appended = true;
            continue;
        }
        if (appended) {
            scroll_to_end();
            appended = false;
        }
        const std::function<void()> call = std::move(pending_.front().call);
        pending_.pop_front();
        // May open a modal message box; items that arrive meanwhile keep their order.
        call();
    }
    if (appended) scroll_to_end();
}

}  // namespace rastrel
