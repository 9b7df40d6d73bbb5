#pragma once
// The QGIS child's process group and memory ceiling, and rastrel's stop signals: the parts of
// stopping that differ by operating system (child_group.cpp holds both platforms' code).

#include "rastrel/stop.h"

#include <QString>

#include <cstdint>
#include <memory>

class QProcess;

namespace rastrel {

// The memory ceiling of the QGIS child: this share of the machine's physical memory.
inline constexpr double CHILD_MEMORY_SHARE = 0.75;
// CHILD_MEMORY_SHARE of the physical memory in bytes; 0 when it cannot be told.
std::int64_t default_child_memory_limit();
// "18.0 GB": a memory size as the messages show it.
QString memory_size_text(std::int64_t bytes);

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
    // How long a stopped child gets to end by itself before its group is killed.
    static constexpr int STOP_GRACE_MS = 300;
    // Ends the child and every process of its group: a polite request first, then, after
    // `grace_ms`, for good. Waits for the child itself. Safe to call more than once.
    void terminate(QProcess& child, int grace_ms = STOP_GRACE_MS);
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
