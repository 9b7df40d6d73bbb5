#pragma once
// Cancelling a conversion from outside: the window's "취소" button calls request(); the render
// driver reports its child to the same object, so the request reaches the child and everything it
// started (QGIS's launcher is a script that starts the real interpreter), and the render
// workspace is removed.

#include "rastrel/error.h"

#include <QString>

#include <cstdint>
#include <mutex>

namespace rastrel {

// Thrown by the render driver, and turned into its own outcome by run_conversion, when a
// conversion ended because it was cancelled.
class Cancelled : public Error {
public:
    Cancelled();
};

// The log line of a cancelled conversion.
QString cancelled_log_line();

class CancelRequest {
public:
    CancelRequest() = default;
    ~CancelRequest();
    CancelRequest(const CancelRequest&) = delete;
    CancelRequest& operator=(const CancelRequest&) = delete;

    // Any thread; returns at once. Ends the running child and its descendants, then removes the
    // workspace. A child that is reported later is ended as soon as it is reported. Asking twice
    // is asking once.
    void request() noexcept;
    bool requested() const;

    // The render driver's side. The child must lead its own process group (POSIX), so that the
    // whole group can be ended. Returns true when a stop had already been requested: the child
    // has then been ended already.
    bool child_started(std::int64_t pid, const QString& workspace);
    // The child has been waited for; its process id may be reused from now on.
    void child_ended();

private:
    void end_child_locked() noexcept;

    mutable std::mutex mutex_;
    bool requested_ = false;
    std::int64_t pid_ = 0;  // 0: no child running
    QString workspace_;
#ifdef _WIN32
    void* job_ = nullptr;  // a job object holding the child and its descendants
#endif
};

}  // namespace rastrel
