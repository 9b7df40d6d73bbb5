#pragma once
// The one road from a conversion's worker thread to the window: an ordered queue of tasks that
// the worker fills and the UI thread drains.
//
// Posting never waits. A task put into an empty queue wakes the receiver with a single queued
// call, unless an earlier wake-up has not been taken yet; the receiver then takes the tasks in
// order. So a burst of output costs one wake-up per taking, not one per line. When the receiver is gone (the window
// was closed during a conversion) the channel is closed and every later post is dropped, so an
// abandoned worker can never reach a destroyed window.

#include "rastrel/size_guard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace rastrel {

struct ConversionResult;
struct Landing;

struct UiTask {
    enum class Kind {
        Log,        // one line for the log pane
        Stage,      // a stage text for the status line
        Succeeded,  // the conversion succeeded: result holds what it made
        Failed,     // the conversion failed: text is the message
        Cancelled,  // the conversion was cancelled (its log says so)
        Ended,      // the worker's last task
        Ask,        // the size question: text; the answer goes into `answer`
        AskLanding,  // the landing question: text; All (draw it there) or Refuse into `answer`
        Declined,   // the run was not started for its size: text is the refusal
        Progress,   // the job's percentage (`percent`) of `total` estimated tiles
        Landing,    // the drawing's box and place: `landing`
        Locator,    // the locator picture (PNG bytes): `bytes`
        Checked,    // the launcher was checked: text is QGIS's version
    };
    Kind kind;
    QString text;
    std::shared_ptr<std::promise<SizeAnswer>> answer = {};  // Ask, AskLanding; dropped unanswered: refused
    std::shared_ptr<const ConversionResult> result = {};  // Succeeded only
    int percent = 0;                                        // Progress only
    std::int64_t total = 0;  // Progress: the estimated tiles; Ask: the strays it offers to leave out
    std::shared_ptr<const Landing> landing = {};            // Landing only
    QByteArray bytes = {};                                  // Locator only
};

class UiChannel {
public:
    // `receiver` lives on the UI thread; `wake` runs there, queued, after a post into an empty
    // queue.
    UiChannel(QObject* receiver, std::function<void()> wake);

    // Any thread. Appends the task; returns at once. Dropped once the channel is closed.
    void post(UiTask task);

    // UI thread, first thing in the wake-up: later posts may wake again.
    void ack_wake();

    // UI thread. Moves every queued task, in order, to the end of `out`.
    void take_all(std::deque<UiTask>& out);

    // UI thread, before the receiver goes away: no further post reaches it.
    void close();

private:
    std::mutex mutex_;
    std::deque<UiTask> queue_;
    QObject* receiver_;  // guarded by mutex_; null once closed
    bool wake_outstanding_ = false;
    std::function<void()> wake_;
};

}  // namespace rastrel
