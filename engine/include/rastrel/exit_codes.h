#pragma once
// Every exit status the programs end with, and the statuses a stopped run stands for: rastrel's
// results, its stops by signal (128 + the signal's number on POSIX; the same numbers on Windows),
// and the two stops that only the window knows.

namespace rastrel::exit_code {

inline constexpr int OK = 0;
inline constexpr int FAILED = 1;  // the conversion or the command failed
inline constexpr int USAGE = 2;   // a usage error or a rejected input

inline constexpr int HANGUP = 129;       // SIGHUP: the terminal went away
inline constexpr int INTERRUPT = 130;    // SIGINT: Ctrl+C (on Windows also Ctrl+Break)
inline constexpr int QUIT = 131;         // SIGQUIT (Ctrl+\): ends the run the way SIGTERM does
inline constexpr int BROKEN_PIPE = 141;  // standard output was closed (EPIPE)
inline constexpr int TERMINATE = 143;    // SIGTERM (on Windows: the console is closed, the user logs off)

// The window's own stops: a run's reason, never a process's status (the window exits with 0).
inline constexpr int WINDOW_CLOSED = 200;  // the window was closed during the run
inline constexpr int CANCELLED = 201;      // the user pressed "취소" (the window stays open)

}  // namespace rastrel::exit_code
