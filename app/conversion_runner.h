#pragma once
// Runs conversions for the window: each on a background thread of its own, reporting back to the
// UI thread through a UiChannel and, there, by signals in the order the worker posted them.

#include "ui_channel.h"

#include "rastrel/conversion.h"
#include "rastrel/jobfile.h"
#include "rastrel/stop.h"

#include "rastrel/landing.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace rastrel {

struct ConversionResult;

class ConversionRunner : public QObject {
    Q_OBJECT
public:
    explicit ConversionRunner(QObject* parent);
    // A worker that is still running posts into the void from here on.
    ~ConversionRunner() override;

    // Starts the conversion on a background thread: nothing joins it, and the program's end does
    // not wait for it. Returns the system's message when no thread could be started (nothing is
    // reported by signal then).
    std::optional<QString> start(ConversionRequest request, const QString& tmp_root);

    // Cancels the running conversion through its stop token, without waiting: the worker ends its
    // QGIS child (with everything it started) and its workspace, logs the cancellation and ends;
    // the earlier package stays. Nothing happens when no conversion runs.
    void cancel();

    // Conversions whose worker thread has not finished yet (over the whole program).
    static int running() { return running_.load(); }

    // Stops the running conversion, if any, and waits (at most `timeout_ms`) until its worker has
    // ended it: its QGIS child and workspace are gone, the earlier package untouched.
    void stop_and_wait(int timeout_ms = 5000);

signals:
    void log_line(const QString& line);
    void stage_changed(const QString& stage);
    // With the package's report and preview (built on the worker thread).
    void succeeded(const ConversionResult& result);
    void failed(const QString& message);
    void cancelled();
    // The worker's last word, after succeeded() or failed().
    void ended();
    // The estimate is above the tile limit: `answer` takes true to render anyway. An answer that
    // is never given counts as no.
    // The size question (text), the count of strays it offers to leave out, and where its
    // answer goes.
    void size_question(const QString& text, std::int64_t strays, std::shared_ptr<std::promise<SizeAnswer>> answer);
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
    static void work(std::shared_ptr<UiChannel> channel, ConversionRequest request, QString tmp_root,
                     std::shared_ptr<StopToken> stop);
    // The conversion itself, once the launcher has passed its check.
    static void work_conversion(const std::shared_ptr<UiChannel>& channel, const ConversionRequest& request,
                                const QString& tmp_root, const std::shared_ptr<StopToken>& stop,
                                const RunControl& control, const TextSink& ulog, const TextSink& stage,
                                const RunObserver& observer);
    void take_tasks();

    std::shared_ptr<UiChannel> channel_;
    std::shared_ptr<StopToken> stop_;  // the latest conversion's
    static std::atomic<int> running_;
};

}  // namespace rastrel
