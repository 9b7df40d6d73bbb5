#include "conversion_runner.h"

#include "rastrel/conversion.h"

#include <QElapsedTimer>

#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

namespace rastrel {

std::atomic<int> ConversionRunner::running_{0};

ConversionRunner::ConversionRunner(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("conversion_runner"));
    channel_ = std::make_shared<UiChannel>(this, [this] { take_tasks(); });
}

ConversionRunner::~ConversionRunner() {
    stop_and_wait();
    channel_->close();
}

void ConversionRunner::stop_and_wait(int timeout_ms) {
    if (!stop_ || running_.load() == 0) return;
    stop_->request_stop(StopReason::Closed);
    QElapsedTimer waited;
    waited.start();
    while (running_.load() > 0 && waited.elapsed() < timeout_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::optional<QString> ConversionRunner::start(ConversionRequest request, const QString& tmp_root) {
    ++running_;
    stop_ = std::make_shared<StopToken>();
    try {
        std::thread(&ConversionRunner::work, channel_, std::move(request), tmp_root, stop_).detach();
    } catch (const std::system_error& e) {
        --running_;
        return QString::fromLocal8Bit(e.what());
    }
    return std::nullopt;
}

void ConversionRunner::work(std::shared_ptr<UiChannel> channel, ConversionRequest request,
                            QString tmp_root, std::shared_ptr<StopToken> stop) {
    {
        RunControl control;
        control.stop = stop;
        // Above the tile limit the window asks; the worker waits for the answer, or for a stop.
        control.confirm_size = [channel, stop](const SizeEstimate& estimate) {
            auto answer = std::make_shared<std::promise<bool>>();
            std::future<bool> reply = answer->get_future();
            channel->post({UiTask::Kind::Ask, size_question_text(estimate), answer});
            answer.reset();  // the task holds the only promise: a dropped task answers "no"
            while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                if (stop->stop_requested()) return false;
            try {
                return reply.get();
            } catch (const std::future_error&) {
                return false;
            }
        };
        const TextSink ulog = [channel](const QString& line) {
            channel->post({UiTask::Kind::Log, line});
        };
        const TextSink stage = [channel](const QString& text) {
            channel->post({UiTask::Kind::Stage, text});
        };
        try {
            const ConversionOutcome outcome = run_conversion(request, ulog, stage, tmp_root, control);
            if (outcome.ok)
                channel->post({UiTask::Kind::Succeeded, {}});
            else
                channel->post({UiTask::Kind::Failed, outcome.error});
        } catch (const std::exception& e) {
            // The engine reports its failures in the outcome; this is the last guard of the thread.
            const QString message = QString::fromUtf8(e.what());
            ulog(QStringLiteral("[FATAL] ") + message);
            channel->post({UiTask::Kind::Failed, message});
        }
        channel->post({UiTask::Kind::Ended, {}});
    }
    --running_;
}

void ConversionRunner::take_tasks() {
    channel_->ack_wake();
    std::deque<UiTask> tasks;
    channel_->take_all(tasks);
    for (const UiTask& task : tasks) {
        switch (task.kind) {
        case UiTask::Kind::Log:
            emit log_line(task.text);
            break;
        case UiTask::Kind::Stage:
            emit stage_changed(task.text);
            break;
        case UiTask::Kind::Succeeded:
            emit succeeded();
            break;
        case UiTask::Kind::Failed:
            emit failed(task.text);
            break;
        case UiTask::Kind::Ended:
            emit ended();
            break;
        case UiTask::Kind::Ask:
            emit size_question(task.text, task.answer);
            break;
        }
    }
}

}  // namespace rastrel
