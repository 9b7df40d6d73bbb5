#include "app_main.h"

#include "app.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace rastrel {

int exec_main_window(QApplication& application, App& window) {
    window.show();
    const int status = application.exec();
    if (App::running_conversions() > 0) {
        // The QGIS child and the workspace go first; the earlier package stays as it was.
        window.stop_conversion();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace rastrel
