// Plays the program through its real entry for the close test: starts a conversion with the fake
// launcher given on the command line, waits for the child's first line, then presses "종료".
//   app_close_probe WORKDIR LAUNCHER DXF [idle]

#include "app.h"
#include "app_main.h"
#include "app_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace rastrel;
using rastrel::testing::parts;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 4) return 64;
    const QString workdir = args[1];
    const bool idle = args.size() > 4 && args[4] == QStringLiteral("idle");

    auto dialogs = std::make_shared<testing::FakeDialogs>();
    AppOptions options;
    options.config_path = workdir + QStringLiteral("/config.json");
    options.tmp_root = workdir + QStringLiteral("/tmp");
    options.app_dir = workdir;
    options.dialogs = dialogs;
    App window(options);
    parts(window).qgis_edit->setText(args[2]);
    dialogs->file_answers.push_back(args[3]);
    window.pick_dxf();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!idle && !testing::log_lines(window).contains(QStringLiteral("started"))) return;
        poll.stop();
        std::printf("closing busy=%d\n", parts(window).busy->is_busy() ? 1 : 0);
        std::fflush(stdout);
        parts(window).quit_btn->click();
    });
    QTimer::singleShot(0, [&] {
        if (!idle) window.run();
        poll.start(20);
    });
    return exec_main_window(application, window);
}
