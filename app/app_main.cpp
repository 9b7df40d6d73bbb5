/*
 * Runs the main window, flushing stdio by hand before std::_Exit, which skips destructors and need
 * not write out buffered text.
 */
#include "app_main.h"

#include "app.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace rastrel {

int exec_main_window(QApplication& application, App& window) {
    window.show();
    const int status = application.exec();
    if (!window.stop_conversion_at_exit(EXIT_STOP_WAIT_MS)) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace rastrel
