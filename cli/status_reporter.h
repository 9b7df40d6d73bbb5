#pragma once
// What `rastrel convert` shows while it runs: log lines on standard output; stage texts on
// standard error, on a terminal as one status line that is redrawn with the elapsed time, else
// one "상태: ..." line per stage. Both are serialised so the status line never splits a log line.

#include "cli.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>

namespace rastrel::cli {

// UTF-8 text to a stream; put_line adds LF and flushes. False when the stream no longer takes
// text (a closed pipe: EPIPE; a full device: ENOSPC), errno telling which.
bool put(std::FILE* f, const QString& text);
bool put_line(std::FILE* f, const QString& text);

class StatusReporter {
public:
    explicit StatusReporter(const Streams& s);

    // Told when standard output stops taking lines, with the error (EPIPE: its reader went away;
    // ENOSPC: the device is full; ...).
    void on_closed_output(std::function<void(int error)> f) { closed_output_ = std::move(f); }

    // Any thread.
    void log(const QString& line);
    void stage(const QString& text);
    // Redraws the status line with the current elapsed time (terminal only).
    void tick();
    // On a terminal the last status line stays, with the total elapsed time.
    void finish();

private:
    void clear_status();
    void draw_status();

    const Streams& s_;
    std::function<void(int)> closed_output_;
    std::mutex mutex_;
    QString stage_;
    bool finished_ = false;
    const std::chrono::steady_clock::time_point start_;
};

}  // namespace rastrel::cli
