// ORVANTA Rastrel for ZR-9: the desktop window. The program takes no arguments.

#include "app.h"
#include "app_main.h"
#include "translation.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    rastrel::install_qt_korean(application);
    rastrel::App window;
    return rastrel::exec_main_window(application, window);
}
