// Shows the window's landing question in its real message box and saves a picture of the screen
// while it is open, then answers it with its default ("취소"):
//   landing_shot WORKDIR LAUNCHER DXF EPSG PNG
// Run under a display (Xvfb); the picture is the whole screen, the window and the question.

#include "app.h"
#include "app_main.h"
#include "app_test_support.h"

#include "rastrel/landing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace rastrel;
using rastrel::testing::parts;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 6) return 64;
    const QString workdir = args[1];
    AppOptions options;
    options.config_path = workdir + QStringLiteral("/config.json");
    options.tmp_root = workdir + QStringLiteral("/tmp");
    options.app_dir = workdir;
    App window(options);
    parts(window).qgis_edit->setText(args[2]);
    window.set_dxf(args[3]);
    QComboBox* crs = parts(window).crs_combo;
    crs->setCurrentIndex(crs->findData(args[4].toInt()));
    parts(window).minz_spin->set_text_value(QStringLiteral("14"));
    parts(window).maxz_spin->set_text_value(QStringLiteral("15"));

    bool shot = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (!shot && box->windowTitle() == landing_question_title()) {
            shot = true;
            QTimer::singleShot(800, box, [box, &args] {
                const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(args[5]);
                std::printf("question: %s\nsaved=%d\n", qPrintable(box->text()), saved ? 1 : 0);
                std::fflush(stdout);
                box->escapeButton()->click();
            });
        } else if (shot && box->windowTitle() != landing_question_title()) {
            std::printf("then: %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            std::fflush(stdout);
            box->accept();
            QTimer::singleShot(300, &application, &QApplication::quit);
        }
    });
    QTimer::singleShot(0, [&] {
        window.run();
        poll.start(100);
    });
    return exec_main_window(application, window);
}
