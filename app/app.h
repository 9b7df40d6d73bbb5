#pragma once
// The main window: the form, the log pane, the busy state and the run command, wired together.

#include "dialogs.h"
#include "main_form.h"

#include "rastrel/settings.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QUrl;

namespace rastrel {

class BusyState;
class ConversionRunner;

// What the window takes from its surroundings. The defaults are the real ones; tests replace them.
struct AppOptions {
    QString config_path = CONFIG_PATH;    // the saved-settings file
    QString tmp_root = DEFAULT_TMP_DIR;   // parent of the render workspaces
    QString app_dir;                      // where about.txt is looked for; empty: get_app_dir()
    std::shared_ptr<UiDialogs> dialogs;   // null: QMessageBox / QFileDialog
    std::function<double()> clock;        // seconds since the epoch; null: the wall clock
    std::function<void(const QUrl&)> open_url;  // null: the default web browser
};

class App : public QWidget {
    Q_OBJECT
public:
    explicit App(AppOptions options = {});
    ~App() override;

    // The window's commands (its buttons).
    void pick_qgis();
    void pick_dxf();
    void run();
    void show_help();

private:
    void open_home_page();
    void log(const QString& text);

    AppOptions options_;
    std::shared_ptr<UiDialogs> dialogs_;
    MainForm ui_;
    BusyState* busy_ = nullptr;
    ConversionRunner* runner_ = nullptr;
};

}  // namespace rastrel
