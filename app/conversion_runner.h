#pragma once
// Runs the window's conversions, one at a time, each on a worker thread that the runner owns and
// joins. The worker reports back to the UI thread through a UiChannel and, there, by signals in
// the order it posted them.

#include "ui_channel.h"

#include "rastrel/conversion.h"
#include "rastrel/landing.h"
#include "rastrel/request.h"
#include "rastrel/run_control.h"
#include "rastrel/size_guard.h"
#include "rastrel/stop.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rastrel {

struct ConversionResult;

class ConversionRunner : public QObject {
    Q_OBJECT
public:
    explicit ConversionRunner(QObject* parent);
    // A running conversion is stopped (StopReason::Closed) and its worker joined: its QGIS child
    // and workspace are gone, the earlier package untouched. Nothing it reports reaches the window.
    ~ConversionRunner() override;

    // Starts the conversion on the runner's worker thread, after joining the previous worker
    // (which has reported its end by then). Returns the system's message when no thread could
    // be started (nothing is reported by signal then).
    std::optional<QString> start(ConversionRequest request, const QString& tmp_root);

    // Cancels the running conversion through its stop token, without waiting: the worker ends its
    // QGIS child (with everything it started) and its workspace, logs the cancellation and ends;
    // the earlier package stays. Nothing happens when no conversion runs.
    void cancel();

    // Whether the latest conversion's worker has not finished yet.
    bool running() const;

    // At the window's end: stops the running conversion, if any (StopReason::Closed), and waits
    // at most `timeout_ms` for its worker to finish (then joined). Nothing the runner reports
    // reaches the window any more. True when no worker is left running.
    bool stop_for_exit(int timeout_ms);

    // Expires once the runner is gone and its last worker thread has returned: what a test holds
    // to see that a closed window leaves no run behind.
    std::weak_ptr<const void> worker_lifetime() const { return state_; }

signals:
    void log_line(const QString& line);
    void stage_changed(const QString& stage);
    // With the package's report and preview (built on the worker thread).
    void succeeded(const ConversionResult& result);
    void failed(const QString& message);
    void cancelled();
    // The worker's last word, after succeeded() or failed().
    void ended();
    // The size question (text), the count of strays it offers to leave out, and where its
    // answer goes. An answer that is never given counts as a refusal.
    void size_question(const QString& text, std::int64_t strays, std::shared_ptr<std::promise<SizeAnswer>> answer);
    // The landing question's text ("좌표계 확인"); SizeAnswer::All into `answer` draws the
    // drawing where it lands, anything else refuses it.
    void landing_question(const QString& text, std::shared_ptr<std::promise<SizeAnswer>> answer);
    // The run was not started for its size (the question was answered no): nothing failed.
    // `message` is the refusal's text. ended() follows.
    void declined(const QString& message);
    // The launcher was checked before the run: QGIS's version.
    void launcher_checked(const QString& version);
    // The job's percentage of its estimated tiles (total 0 while unknown).
    void progress(int percent, qint64 total);
    // Where the drawing lands, as soon as the job knows its box.
    void landing(const rastrel::Landing& landing);
    // The locator picture, as soon as the job has drawn it.
    void locator(const QImage& image);

private:
    // The body of one worker thread. Touches no widget: everything goes through `channel`.
    struct WorkerState;
    static void work(std::shared_ptr<UiChannel> channel, ConversionRequest request, QString tmp_root,
                     std::shared_ptr<StopToken> stop, std::shared_ptr<WorkerState> state);
    // The conversion itself, once the launcher has passed its check.
    static void work_conversion(const std::shared_ptr<UiChannel>& channel, const ConversionRequest& request,
                                const QString& tmp_root, const std::shared_ptr<StopToken>& stop,
                                const RunControl& control, const TextSink& ulog, const TextSink& stage,
                                const RunObserver& observer);
    void take_tasks();

    // What the runner and its worker share: the worker's end, which the runner waits for, and
    // the size question the worker waits on, which a stop answers with "no".
    struct WorkerState {
        std::mutex mutex;
        std::condition_variable finished_cv;
        bool finished = true;
        // weak: the question's task holds the promise, and a task dropped unanswered breaks it
        std::weak_ptr<std::promise<SizeAnswer>> pending_answer;
    };
    // Asks the run to stop for `reason`; a size question it waits on is answered "no".
    void stop_run(StopReason reason);

    std::shared_ptr<UiChannel> channel_;
    std::shared_ptr<StopToken> stop_;  // the latest conversion's
    std::shared_ptr<WorkerState> state_ = std::make_shared<WorkerState>();
    std::thread worker_;  // the latest conversion's; joined before the next and at the end
};

}  // namespace rastrel
