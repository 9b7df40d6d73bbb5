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
    // Ends the running conversion ("취소"): the QGIS child and its workspace go, the earlier
    // package stays, the log says so and the window returns to idle.
    void cancel();
    // Takes a dropped or typed DXF path as the dialog's choice would.
    void set_dxf(const QString& path);

protected:
    // A single .dxf file dropped onto the window sets the drawing.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The output path follows the DXF field by the dialog's rule; empty without a DXF.
    void follow_dxf(const QString& text);
    // The message box for a zoom field that does not read as a number, naming the field.
    void refuse_zoom_text();
    void open_home_page();
    void log(const QString& text);

    AppOptions options_;
    std::shared_ptr<UiDialogs> dialogs_;
    MainForm ui_;
    BusyState* busy_ = nullptr;
    ConversionRunner* runner_ = nullptr;
    // The folders the two file dialogs were last used in since the program started.
    QString last_qgis_dir_;
    QString last_dxf_dir_;
};

}  // namespace rastrel
