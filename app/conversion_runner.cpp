#include "conversion_runner.h"

#include "result_dialog.h"

#include "rastrel/conversion.h"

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

ConversionRunner::~ConversionRunner() { channel_->close(); }

std::optional<QString> ConversionRunner::start(ConversionRequest request, const QString& tmp_root) {
    ++running_;
    cancel_ = std::make_shared<CancelRequest>();
    try {
        std::thread(&ConversionRunner::work, channel_, std::move(request), tmp_root, cancel_).detach();
    } catch (const std::system_error& e) {
        --running_;
        return QString::fromLocal8Bit(e.what());
    }
    return std::nullopt;
}

void ConversionRunner::cancel() {
    if (cancel_) cancel_->request();
}

void ConversionRunner::work(std::shared_ptr<UiChannel> channel, ConversionRequest request,
                            QString tmp_root, std::shared_ptr<CancelRequest> cancel) {
    {
        const TextSink ulog = [channel](const QString& line) {
            channel->post({UiTask::Kind::Log, line});
        };
        const TextSink stage = [channel](const QString& text) {
            channel->post({UiTask::Kind::Stage, text});
        };
        try {
            const ConversionOutcome outcome = run_conversion(request, ulog, stage, tmp_root, cancel.get());
            if (outcome.ok)
                channel->post({UiTask::Kind::Succeeded, {},
                               std::make_shared<const ConversionResult>(result_with_preview(request, outcome))});
            else if (outcome.stopped)
                channel->post({UiTask::Kind::Cancelled, {}});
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
            emit succeeded(*task.result);
            break;
        case UiTask::Kind::Cancelled:
            emit cancelled();
            break;
        case UiTask::Kind::Failed:
            emit failed(task.text);
            break;
        case UiTask::Kind::Ended:
            emit ended();
            break;
        }
    }
}

}  // namespace rastrel
