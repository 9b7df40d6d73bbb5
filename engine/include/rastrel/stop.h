#pragma once
// Stopping a conversion: one request that the window's close and "취소", rastrel's signal
// handlers and a closed standard output all go through, and what a stopped run says.

#include "rastrel/exit_codes.h"

#include <QString>

#include <atomic>

namespace rastrel {

// Why a run was stopped. The values are the exit statuses rastrel ends with (exit_codes.h).
enum class StopReason : int {
    None = 0,
    OutputError = exit_code::FAILED,      // standard output takes no more lines for another reason (a full device)
    Hangup = exit_code::HANGUP,           // SIGHUP
    Interrupt = exit_code::INTERRUPT,     // SIGINT, Ctrl+C
    BrokenPipe = exit_code::BROKEN_PIPE,  // EPIPE
    Quit = exit_code::QUIT,               // SIGQUIT
    Terminate = exit_code::TERMINATE,     // SIGTERM
    Closed = exit_code::WINDOW_CLOSED,    // the window was closed during the run
    Cancelled = exit_code::CANCELLED,     // the window's "취소"
};

// "SIGTERM", "SIGINT", ...: the name shown in the stop message.
QString stop_reason_name(StopReason reason);

// Shared by whoever may stop a run and the run itself. Thread-safe; request_stop is also safe to
// call from a signal handler (it only stores into a lock-free atomic).
class StopToken {
public:
    void request_stop(StopReason reason) noexcept {
        int expected = 0;
        reason_.compare_exchange_strong(expected, static_cast<int>(reason));
    }
    bool stop_requested() const noexcept { return reason_.load() != 0; }
    StopReason reason() const noexcept { return static_cast<StopReason>(reason_.load()); }

private:
    std::atomic<int> reason_{0};
    static_assert(std::atomic<int>::is_always_lock_free);
};

// The message of a stopped run.
QString stopped_message();

// The log line of a run that the user cancelled ("취소"); it takes the place of the "[FATAL] "
// line, since nothing failed.
QString cancelled_log_line();

}  // namespace rastrel
