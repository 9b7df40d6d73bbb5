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
    const int status = rastrel::cli::run(args, streams);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
