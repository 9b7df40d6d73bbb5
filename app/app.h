#pragma once
// The main window: the form, the log pane, the busy state and the run command, wired together.

#include "dialogs.h"
#include "main_form.h"

#include "rastrel/config.h"
#include "rastrel/request.h"
#include "rastrel/launcher_check.h"
#include "rastrel/settings.h"
#include "rastrel/stop.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QUrl;

namespace rastrel {

class BusyState;
class ConversionRunner;
struct ConversionResult;
struct Landing;

// What the window takes from its surroundings. The defaults are the real ones; tests replace them.
struct AppOptions {
    QString config_path = CONFIG_PATH;    // the saved-settings file
    QString tmp_root = DEFAULT_TMP_DIR;   // parent of the render workspaces
    QString app_dir;                      // where about.txt is looked for; empty: get_app_dir()
    std::shared_ptr<UiDialogs> dialogs;   // null: QMessageBox / QFileDialog
    std::function<double()> clock;        // seconds since the epoch; null: the wall clock
    std::function<void(const QUrl&)> open_url;  // null: the default web browser
};

// A run that has gone on this long asks before "취소" or closing the window stops it.
inline constexpr double ASK_STOP_AFTER_S = 5.0;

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
    // At the program's end, after the window was closed: a running conversion is stopped and
    // waited for, at most `timeout_ms`. True when nothing of it is left running.
    bool stop_conversion_at_exit(int timeout_ms);
    // Takes a dropped or typed DXF path as the dialog's choice would.
    void set_dxf(const QString& path);
    // Several drawings: they run one after the other with the same settings, each to its own
    // package beside it. One path is the same as set_dxf.
    void set_dxfs(const QStringList& paths);
    // The drawings the next run converts (one for a single drawing).
    QStringList chosen_dxfs() const;

protected:
    // .dxf files dropped anywhere on the window pick the drawing (several: a batch).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A run that has gone on for a few seconds asks first ("계속" the default).
    void closeEvent(QCloseEvent* event) override;

private:
    // The output path follows the DXF field by the dialog's rule; empty without a DXF.
    void follow_dxf(const QString& text);
    // The message box for a zoom field that does not read as a number, naming the field.
    void refuse_zoom_text();
    // Asks whether a file at the output path that is not a package may be replaced ("아니요"
    // the default); `message` names it. No is logged.
    bool confirm_replace_other(const QString& message);
    void open_home_page();
    void log(const QString& text);
    // True when the running conversion may be stopped: it is young, or the user chose "중단".
    bool confirm_stop(const QString& title, const QString& text);
    // The settings file gets the current launcher, coordinate system, zoom range and folders;
    // a failed save is said in the log.
    void save_settings_now(std::optional<int> minz = std::nullopt, std::optional<int> maxz = std::nullopt);
    // The launcher check at choose time, on a thread of its own that the window owns.
    void check_launcher_async(const QString& launcher);
    // Stops the check under way, if any, and waits for its thread.
    void end_launcher_check();
    void show_launcher_check(const LauncherCheck& check);
    void clear_landing();
    void show_landing(const Landing& landing);
    // The window's end of a run: a single drawing's box, or the batch's next drawing.
    void run_finished();
    void start_next_in_batch();
    QString batch_summary() const;

    struct BatchEntry {
        enum class State { Pending, Done, Failed, Declined, Cancelled, Skipped };
        QString dxf;
        State state = State::Pending;
        QString detail;
    };

    AppOptions options_;
    std::shared_ptr<UiDialogs> dialogs_;
    MainForm ui_;
    BusyState* busy_ = nullptr;
    ConversionRunner* runner_ = nullptr;
    // The folders the two file dialogs were last used in (kept in the settings file).
    QString last_qgis_dir_;
    QString last_dxf_dir_;
    QString saved_launcher_;  // the launcher chosen with "찾기" (null until one is chosen)
    QStringList dxf_list_;  // more than one: the drawings of a batch, shown joined in the field
    // The batch under way (empty for a single drawing) and the form it runs with.
    std::vector<BatchEntry> batch_;
    std::size_t batch_index_ = 0;
    RequestForm batch_form_;
    bool batch_cancelled_ = false;
    // The launcher check of the choose time, joined before the next one starts and before the
    // window goes; answers of an older check are dropped by their serial.
    std::thread check_thread_;
    std::unique_ptr<StopToken> check_stop_;
    int check_serial_ = 0;
};

}  // namespace rastrel
