#pragma once
// The `rastrel` command line: argument handling and the commands, apart from the process entry so
// that the commands can be driven with any streams.

#include <QString>
#include <QStringList>

#include <cstdio>

namespace rastrel::cli {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct Streams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool err_is_terminal = false;  // stage texts as one updating status line
};

// Runs the command line `args` (without the program name). Returns the exit status.
int run(const QStringList& args, const Streams& streams);

}  // namespace rastrel::cli
