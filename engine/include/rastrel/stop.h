#pragma once
// Stopping a conversion: one request that the window's close, rastrel's signal handlers and a
// closed standard output all go through, and the process group that lets the driver end the
// QGIS child together with everything it started.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QProcess;

namespace rastrel {

// Why a run was stopped. The values are the exit statuses rastrel ends with (128 + the signal's
// number on POSIX; the same numbers on Windows).
enum class StopReason : int {
    None = 0,
    Hangup = 129,     // SIGHUP: the terminal went away
    Interrupt = 130,  // SIGINT: Ctrl+C (on Windows also Ctrl+Break)
    BrokenPipe = 141, // standard output was closed (EPIPE)
    Terminate = 143,  // SIGTERM (on Windows: the console is closed, the user logs off)
    Closed = 200,     // the window was closed during the run (the window itself exits with 0)
    Cancelled = 201,  // the user pressed the window's "취소" (the window stays open)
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

// The size guard's question: the job's estimate above the limit and the drawing's extent, in its
// own coordinates and in degrees.
struct SizeEstimate {
    std::int64_t total = 0;
    std::int64_t limit = 0;
    int epsg = 0;
    double src_xmin = 0, src_ymin = 0, src_xmax = 0, src_ymax = 0;
    double west = 0, south = 0, east = 0, north = 0;
};

// The rough size of a package of `tiles` JPG tiles, as the question shows it ("약 1.4 GB").
QString rough_package_size(std::int64_t tiles);

// One line that names the estimate, the limit and both extents (the refusal's message).
QString size_refusal_message(const SizeEstimate& e);
// The window's question: the count, the rough size, the extent, then "계속할까요?".
QString size_question_text(const SizeEstimate& e);

inline constexpr std::int64_t DEFAULT_MAX_TILES = 1000000;

// What a caller can do with a run beyond its request.
struct RunControl {
    std::shared_ptr<StopToken> stop;  // null: the run cannot be stopped
    std::int64_t max_tiles = DEFAULT_MAX_TILES;  // 0: no limit
    // Asked, on the run's thread, when the estimate is above max_tiles; true renders anyway.
    // Null: the run is refused.
    std::function<bool(const SizeEstimate&)> confirm_size;
};

// The message of a stopped run.
QString stopped_message();

// The log line of a run that the user cancelled ("취소"); it takes the place of the "[FATAL] "
// line, since nothing failed.
QString cancelled_log_line();

// The QGIS child's process group. On POSIX the child is started as the leader of a new process
// group, and ending the run signals the whole group; on Windows the child is put into a job
// object that ends every process in it.
class ChildGroup {
public:
    ChildGroup() = default;
    ~ChildGroup();
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    // Before start: have the child begin a process group of its own (POSIX).
    static void prepare(QProcess& child);
    // After start: take the started child in.
    void adopt(QProcess& child);
    // Ends the child and every process of its group: a polite request first, then, after
    // `grace_ms`, for good. Waits for the child itself. Safe to call more than once.
    void terminate(QProcess& child, int grace_ms);
    // Ends whatever is left of the group once the child has ended by itself.
    void kill_rest() noexcept;

private:
    std::int64_t group_ = 0;  // POSIX process group id; 0: none
    void* job_ = nullptr;     // Windows job object handle
};

// rastrel's handlers: SIGINT, SIGTERM and SIGHUP (Windows: the console's control events) ask
// `token` to stop; SIGPIPE is ignored so that a closed standard output shows as a write error.
// Only one token is served at a time; pass null to stop serving.
void serve_stop_signals(std::shared_ptr<StopToken> token);

}  // namespace rastrel
