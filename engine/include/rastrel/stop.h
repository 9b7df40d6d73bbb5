#pragma once
// Stopping a conversion: one request that the window's close, rastrel's signal handlers and a
// closed standard output all go through, and the process group that lets the driver end the
// QGIS child together with everything it started.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QProcess;

namespace rastrel {

// Why a run was stopped. The values are the exit statuses rastrel ends with (128 + the signal's
// number on POSIX; the same numbers on Windows).
enum class StopReason : int {
    None = 0,
    OutputError = 1,  // standard output takes no more lines for another reason (a full device)
    Hangup = 129,     // SIGHUP: the terminal went away
    Interrupt = 130,  // SIGINT: Ctrl+C (on Windows also Ctrl+Break)
    BrokenPipe = 141, // standard output was closed (EPIPE)
    Quit = 131,       // SIGQUIT (Ctrl+\\): ends the run the way SIGTERM does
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

// One entity that the job found far away from the rest of the drawing ("STRAY: " line).
struct StrayEntity {
    QString kind;   // the entity's type, as the job names it ("POINT", "LINE", ...)
    double x = 0;   // where it lies, in the drawing's own coordinates
    double y = 0;
    QString layer;
};

// The size guard's question: the job's estimate and the drawing's extent, in its own
// coordinates and in degrees. It is asked when the estimate is above the limit, and when stray
// entities multiply the tiles even under it.
struct SizeEstimate {
    std::int64_t total = 0;
    std::int64_t limit = 0;
    int epsg = 0;
    double src_xmin = 0, src_ymin = 0, src_xmax = 0, src_ymax = 0;
    double west = 0, south = 0, east = 0, north = 0;
    std::int64_t strays = 0;         // stray entities found (0: none)
    std::int64_t total_without = 0;  // the estimate with the strays left out (when strays > 0)
    std::vector<StrayEntity> stray_list;  // the "STRAY: " lines the job printed before asking
};

// What the caller answers to the size question.
enum class SizeAnswer {
    Refuse,      // end the run before any tile is drawn
    All,         // draw everything, strays included ("모두 포함")
    DropStrays,  // leave the stray entities out ("떨어진 요소 N개 제외 후 진행")
};

// How many tiles a conversion draws per second on a two-core machine (the whole run: QGIS's
// start, the drawing read, texts, JPG encoding, writing), measured with bench/tiles_bench.py:
// its road corridor (zoom 14-19), 50,000-entity drawing (zoom 12-17) and sample (zoom 14-18)
// one after the other, 5,976 tiles in 30.6 s. Sparse drawings go faster (empty tiles are
// written without drawing), dense ones slower. The expected time and the default tile limit are
// both derived from it.
inline constexpr std::int64_t TILES_PER_SECOND_TWO_CORES = 200;
// The default tile limit: what a two-core machine draws in about an hour.
inline constexpr std::int64_t DEFAULT_MAX_TILES = TILES_PER_SECOND_TWO_CORES * 3600;

// The rough size of a package of `tiles` JPG tiles, as the question shows it ("약 1.4 GB").
QString rough_package_size(std::int64_t tiles);
// The rough time to draw `tiles` on two cores ("약 2시간 5분", "약 3분", "1분 미만").
QString rough_render_time(std::int64_t tiles);

// The strays named in one line: "POINT (0.00, 0.00) 레이어 '0'", the first few, then "외 N개".
QString strays_text(const SizeEstimate& e);
// One line that names the estimate, the limit and both extents (the refusal's message); with
// strays, it names them and how many tiles are left without them.
QString size_refusal_message(const SizeEstimate& e);
// The window's question: the count, the rough size and time, the extent, the strays, then the
// question itself.
QString size_question_text(const SizeEstimate& e);
// The texts of the question's three buttons.
QString drop_strays_button_text(std::int64_t strays);  // "떨어진 요소 N개 제외 후 진행"
QString include_all_button_text();                      // "모두 포함"
QString cancel_button_text();                           // "취소"

// The memory ceiling of the QGIS child: this share of the machine's physical memory.
inline constexpr double CHILD_MEMORY_SHARE = 0.75;
// CHILD_MEMORY_SHARE of the physical memory in bytes; 0 when it cannot be told.
std::int64_t default_child_memory_limit();
// "18.0 GB": a memory size as the messages show it.
QString memory_size_text(std::int64_t bytes);

// What a caller can do with a run beyond its request.
struct RunControl {
    std::shared_ptr<StopToken> stop;  // null: the run cannot be stopped
    std::int64_t max_tiles = DEFAULT_MAX_TILES;  // 0: no limit
    // Asked, on the run's thread, when the estimate is above max_tiles or stray entities
    // multiply the tiles. Null: the run is refused.
    std::function<SizeAnswer(const SizeEstimate&)> confirm_size;
    // Written into the job: the job leaves stray entities out without asking.
    bool drop_strays = false;
    // The child's memory ceiling in bytes: -1 for default_child_memory_limit(), 0 for none.
    std::int64_t child_memory_limit = -1;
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

    // Before start: have the child begin a process group of its own, end with this process
    // (the parent-death signal) and stay under `memory_limit` bytes of data (0: no ceiling)
    // (POSIX); on Windows the memory limit is kept for adopt().
    void prepare(QProcess& child, std::int64_t memory_limit = 0);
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
    std::int64_t memory_limit_ = 0;
};

// rastrel's handlers: SIGINT, SIGTERM, SIGQUIT and SIGHUP (Windows: the console's control events) ask
// `token` to stop; SIGPIPE is ignored so that a closed standard output shows as a write error.
// Only one token is served at a time; pass null to stop serving.
void serve_stop_signals(std::shared_ptr<StopToken> token);

}  // namespace rastrel
