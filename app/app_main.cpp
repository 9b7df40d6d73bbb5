#include "app_main.h"

#include "app.h"
#include "conversion_runner.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace rastrel {

int exec_main_window(QApplication& application, App& window) {
    window.show();
    const int status = application.exec();
    if (ConversionRunner::running() > 0) {
        // The QGIS child and the workspace go first; the earlier package stays as it was.
        if (auto* runner = window.findChild<ConversionRunner*>(QStringLiteral("conversion_runner")))
            runner->stop_and_wait();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace rastrel
