#include "cli.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define RASTREL_ISATTY _isatty
#define RASTREL_FILENO _fileno
#else
#include <unistd.h>
#define RASTREL_ISATTY isatty
#define RASTREL_FILENO fileno
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Log lines are UTF-8 (Korean texts); have the console show them as such.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    rastrel::cli::Streams streams;
    streams.err_is_terminal = RASTREL_ISATTY(RASTREL_FILENO(stderr)) != 0;
#ifdef _WIN32
    // The status line is redrawn with escape sequences, which a console only understands once
    // asked to; where it cannot be asked, stage texts are written one per line instead.
    if (streams.err_is_terminal) {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
        const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        streams.err_is_terminal =
            GetConsoleMode(console, &mode) &&
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
    const int status = rastrel::cli::run(args, streams);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
