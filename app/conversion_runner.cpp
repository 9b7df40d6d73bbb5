/*
 * Carries a conversion from the UI thread to a worker thread and its reports back. start()
 * launches work(), which checks the launcher and then calls work_conversion(); both post UiTasks
 * to the channel, and take_tasks() turns these into signals. The worker gets shared pointers and
 * copies, not the runner itself. A question makes the worker block on a future until the window
 * answers, the task is dropped, or stop_run() refuses for it. WorkerState's mutex guards the
 * finished flag and the pending question.
 */
#include "conversion_runner.h"

#include "result_dialog.h"

#include "rastrel/conversion.h"
#include "rastrel/launcher_check.h"

#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

namespace rastrel {

ConversionRunner::ConversionRunner(QObject* parent) : QObject(parent) {
    channel_ = std::make_shared<UiChannel>(this, [this] { take_tasks(); });
}

ConversionRunner::~ConversionRunner() {
    // Closed before anything else, as the channel's callback captures this. The stop must precede
    // the join, or the join would wait for the whole conversion.
    channel_->close();
    if (stop_) stop_run(StopReason::Closed);
    if (worker_.joinable()) worker_.join();
}

void ConversionRunner::stop_run(StopReason reason) {
    // The stop is requested before the mutex is taken, while ask() in work() tests for it and
    // registers its promise under that mutex. So either ask() sees the stop and refuses, or the
    // promise is found here; a question cannot slip between the two and leave the worker waiting.
    stop_->request_stop(reason);
    std::shared_ptr<std::promise<SizeAnswer>> pending;
    {
        std::lock_guard lock(state_->mutex);
        pending = state_->pending_answer.lock();
        state_->pending_answer.reset();
    }
    if (!pending) return;
    try {
        // Done outside the lock. The window may hold the same promise and have answered already,
        // in which case set_value() throws.
        pending->set_value(SizeAnswer::Refuse);
    } catch (const std::future_error&) {
        // the window answered first
    }
}

bool ConversionRunner::running() const {
    std::lock_guard lock(state_->mutex);
    return !state_->finished;
}

bool ConversionRunner::stop_for_exit(int timeout_ms) {
    channel_->close();
    if (!worker_.joinable()) return true;
    // A joinable worker implies that stop_ is set, since start() creates the token before the
    // thread.
    stop_run(StopReason::Closed);
    {
        std::unique_lock lock(state_->mutex);
        // On a timeout the worker stays joinable, and the destructor would then join it without a
        // limit. A caller that gets false has to end the process another way, as
        // exec_main_window() does.
        if (!state_->finished_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                          [this] { return state_->finished; }))
            return false;
    }
    worker_.join();
    return true;
}

std::optional<QString> ConversionRunner::start(ConversionRequest request, const QString& tmp_root) {
    // Assigning to a std::thread that is still joinable would terminate the program, so even a
    // worker that has finished is joined first.
    if (worker_.joinable()) worker_.join();
    // A fresh token for each run, so that an earlier cancel does not stop this one.
    stop_ = std::make_shared<StopToken>();
    {
        std::lock_guard lock(state_->mutex);
        // Set before the thread exists; set afterwards, it could overwrite the true of a worker
        // that ended quickly.
        state_->finished = false;
    }
    try {
        worker_ = std::thread([channel = channel_, request = std::move(request), tmp_root, stop = stop_,
                               state = state_]() mutable {
            // state is copied where the others are moved, because the closure still needs it to
            // report the end after work() has returned.
            work(std::move(channel), std::move(request), std::move(tmp_root), std::move(stop), state);
            std::lock_guard lock(state->mutex);
            state->finished = true;
            state->finished_cv.notify_all();
        });
    } catch (const std::system_error& e) {
        std::lock_guard lock(state_->mutex);
        // No thread was started, so nothing else would set this back and running() would stay
        // true.
        state_->finished = true;
        return QString::fromLocal8Bit(e.what());
    }
    return std::nullopt;
}

void ConversionRunner::cancel() {
    // stop_ outlives its run, hence the extra test of running().
    if (stop_ && running()) stop_run(StopReason::Cancelled);
}

void ConversionRunner::work(std::shared_ptr<UiChannel> channel, ConversionRequest request,
                            QString tmp_root, std::shared_ptr<StopToken> stop,
                            std::shared_ptr<WorkerState> state) {
    {
        RunControl control;
        control.stop = stop;
        // Above the tile limit, and where the drawing's place needs checking, the window asks;
        // the worker waits for the answer. A stop answers "no" (stop_run), and so does a
        // question the window never shows (its task, which holds the promise, is dropped).
        const auto ask = [channel, stop, state](UiTask task) {
            // The promise is shared by the task and, weakly, by pending_answer, so that the window
            // and stop_run() can both reach it.
            auto answer = std::make_shared<std::promise<SizeAnswer>>();
            std::future<SizeAnswer> reply = answer->get_future();
            {
                std::lock_guard lock(state->mutex);
                if (stop->stop_requested()) return SizeAnswer::Refuse;
                state->pending_answer = answer;
            }
            task.answer = answer;
            channel->post(std::move(task));
            // Gives up the worker's own reference. Kept, it would hold the promise alive after its
            // task was dropped, and reply.get() would wait forever instead of throwing.
            answer.reset();
            SizeAnswer chosen = SizeAnswer::Refuse;
            try {
                chosen = reply.get();
            } catch (const std::future_error&) {
                // dropped unanswered
            }
            {
                std::lock_guard lock(state->mutex);
                state->pending_answer.reset();
            }
            return chosen;
        };
        control.confirm_size = [ask](const SizeEstimate& estimate) {
            UiTask task{UiTask::Kind::Ask, size_question_text(estimate)};
            // An Ask task carries the count of strays in total, which take_tasks() passes on to
            // size_question().
            task.total = estimate.strays;
            const SizeAnswer chosen = ask(std::move(task));
            // strays can only be left out where there are some
            return chosen == SizeAnswer::DropStrays && estimate.strays <= 0 ? SizeAnswer::Refuse : chosen;
        };
        control.check_landing = true;
        control.confirm_landing = [ask](const LandingCheck& check) {
            return ask(UiTask{UiTask::Kind::AskLanding, landing_question_text(check)}) == SizeAnswer::All;
        };
        const TextSink ulog = [channel](const QString& line) {
            channel->post({UiTask::Kind::Log, line});
        };
        const TextSink stage = [channel](const QString& text) {
            channel->post({UiTask::Kind::Stage, text});
        };
        RunObserver observer;
        observer.progress = [channel](int percent, std::int64_t total) {
            UiTask task{UiTask::Kind::Progress, {}};
            task.percent = percent;
            task.total = total;
            channel->post(std::move(task));
        };
        observer.landing = [channel](const Landing& landing) {
            UiTask task{UiTask::Kind::Landing, {}};
            // Copied into shared storage, because the task is read later on the UI thread, when
            // the reference may no longer hold.
            task.landing = std::make_shared<const Landing>(landing);
            channel->post(std::move(task));
        };
        observer.locator = [channel](const QByteArray& png) {
            UiTask task{UiTask::Kind::Locator, {}};
            task.bytes = png;
            channel->post(std::move(task));
        };
        try {
            // The launcher first: a program that is not a QGIS Python is named as the cause
            // before anything else happens.
            stage(QStringLiteral("QGIS 확인 중..."));
            const LauncherCheck check = check_launcher(request.qgis_python, tmp_root, stop.get());
            if (stop->stop_requested()) {
                // A stop outranks the check's result. Only a cancel is reported; a stop for Closed
                // adds nothing but Ended, as the channel has been closed by then.
                if (stop->reason() == StopReason::Cancelled) {
                    ulog(cancelled_log_line());
                    channel->post({UiTask::Kind::Cancelled, {}});
                }
            } else if (!check.ok) {
                ulog(QStringLiteral("[FATAL] ") + check.message);
                channel->post({UiTask::Kind::Failed, check.message});
            } else {
                ulog(QStringLiteral("[INFO] ") + launcher_ok_text(check.version));
                channel->post({UiTask::Kind::Checked, check.version});
                work_conversion(channel, request, tmp_root, stop, control, ulog, stage, observer);
            }
        } catch (const std::exception& e) {
            // The engine reports its failures in the outcome; this is the last guard of the thread.
            const QString message = QString::fromUtf8(e.what());
            ulog(QStringLiteral("[FATAL] ") + message);
            channel->post({UiTask::Kind::Failed, message});
        }
        // Posted on every path above, including a caught exception. It can arrive before finished
        // is set, which is why start() joins instead of relying on this message.
        channel->post({UiTask::Kind::Ended, {}});
    }
}

void ConversionRunner::work_conversion(const std::shared_ptr<UiChannel>& channel,
                                       const ConversionRequest& request, const QString& tmp_root,
                                       const std::shared_ptr<StopToken>& stop, const RunControl& control,
                                       const TextSink& ulog, const TextSink& stage,
                                       const RunObserver& observer) {
    {
        {
            const ConversionOutcome outcome = run_conversion(request, ulog, stage, tmp_root, control, observer);
            // The order decides: ok comes first, so a run that completed despite a late stop
            // counts as a success, and a cancelled run is tested before declined, since a stop
            // also answers an open question with Refuse.
            if (outcome.ok) {
                UiTask done{UiTask::Kind::Succeeded, {}};
                done.result = std::make_shared<const ConversionResult>(result_with_preview(request, outcome));
                channel->post(std::move(done));
            } else if (outcome.stopped && stop->reason() == StopReason::Cancelled) {
                // The log says so; nothing failed, so no message box.
                channel->post({UiTask::Kind::Cancelled, {}});
            } else if (outcome.declined) {
                channel->post({UiTask::Kind::Declined, outcome.error});
            } else {
                channel->post({UiTask::Kind::Failed, outcome.error});
            }
        }
    }
}

void ConversionRunner::take_tasks() {
    channel_->ack_wake();
    // A local batch: a slot that opens a modal box can lead back into this method, which then
    // works on a deque of its own.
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
            // Dereferenced without a test, as work_conversion() sets result before it posts this
            // kind.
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
        case UiTask::Kind::Ask:
            // The batch keeps its own reference to the promise until this method returns, so a
            // question left unanswered breaks no earlier than that.
            emit size_question(task.text, task.total, task.answer);
            break;
        case UiTask::Kind::AskLanding:
            emit landing_question(task.text, task.answer);
            break;
        case UiTask::Kind::Declined:
            emit declined(task.text);
            break;
        case UiTask::Kind::Checked:
            emit launcher_checked(task.text);
            break;
        case UiTask::Kind::Progress:
            emit progress(task.percent, task.total);
            break;
        case UiTask::Kind::Landing:
            if (task.landing) emit landing(*task.landing);
            break;
        case UiTask::Kind::Locator: {
            const QImage image = QImage::fromData(task.bytes, "PNG");
            // Bytes that do not decode as PNG give a null image, and no signal is sent.
            if (!image.isNull()) emit locator(image);
            break;
        }
        }
    }
}

}  // namespace rastrel
