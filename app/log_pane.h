#pragma once
// The log pane: wraps at word boundaries, no scroll bars, asks for 14 lines of height.
//
// Lines of a running conversion are queued and inserted in time-boxed slices: between slices the
// event loop runs (painting, input, the bar's and the counter's timers), and the lines of one
// slice go into the document with one edit, as many as the slice has room for at the cost per
// line seen lately. Other effects of a run are queued as calls behind the lines that came before
// them, so that, for example, a run's message box never comes up before the pane holds the run's
// last line.

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

namespace rastrel {

class LogPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent);
    QSize sizeHint() const override;

    // Appends one line (trailing white space removed) at once, at the end, without moving the
    // user's cursor, then shows the end.
    void append_line(const QString& text);

    // Queues one line; it is inserted with the next slices.
    void queue_line(const QString& text);
    // Queues a call that runs once every line queued before it is in the pane. The call may open a
    // modal dialog: what is queued meanwhile keeps its order.
    void queue_call(std::function<void()> call);

protected:
    // Without a scroll bar nothing else would bring lines back that a resize left above the
    // view: after any resize the pane shows its end if it showed it before, and never leaves
    // empty space below while lines are hidden above.
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QString line;
        std::function<void()> call;  // null for a line
    };

    void append_raw(const QString& text);
    void scroll_to_end();
    void drain();

    std::deque<Item> pending_;
    // Every slice runs from this timer, never straight from a posted event: a stream of posted
    // events would keep the event loop from its timers.
    QTimer drain_timer_;
    qint64 ns_per_line_ = 20000;  // what one log line has lately cost to insert
};

}  // namespace rastrel
