#pragma once
// The main window: the form, the log pane, the busy state, the run command and its worker.

#include "dialogs.h"
#include "ui_channel.h"

#include "rastrel/jobfile.h"
#include "rastrel/settings.h"
#include "rastrel/stop.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QUrl;

namespace rastrel {

class BusyBar;
class ZoomSpinBox;

// What the window takes from its surroundings. The defaults are the real ones; tests replace them.
struct AppOptions {
    QString config_path = CONFIG_PATH;    // the saved-settings file
    QString tmp_root = DEFAULT_TMP_DIR;   // parent of the render workspaces
    QString app_dir;                      // where about.txt is looked for; empty: get_app_dir()
    std::shared_ptr<UiDialogs> dialogs;   // null: QMessageBox / QFileDialog
    std::function<double()> clock;        // seconds since the epoch; null: the wall clock
    std::function<void(const QUrl&)> open_url;  // null: the default web browser
};

// The header's link: blue, underlined, a pointing hand; a left click opens the page.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, QWidget* parent);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The log pane: wraps at word boundaries, no scroll bars, asks for 14 lines of height.
class LogPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent);
    QSize sizeHint() const override;

    // Appends the text as it is (lines already ended by LF) at the end, without moving the
    // user's cursor, then shows the end.
    void append_raw(const QString& text);
    void scroll_to_end();
};

class App : public QWidget {
    Q_OBJECT
public:
    explicit App(AppOptions options = {});
    ~App() override;

    // Appends one line (trailing white space removed) to the log pane. UI thread only.
    void log(const QString& text);
    void pick_qgis();
    void pick_dxf();
    void run();
    void show_help();

    // Busy state.
    void _set_stage(const QString& stage);
    void _tick_timer();
    void _set_busy(bool busy, const QString& stage);

    // The body of one conversion's worker thread. Touches no widget: every effect on the window
    // goes through `channel`.
    static void _worker(std::shared_ptr<UiChannel> channel, ConversionRequest request,
                        QString tmp_root, std::shared_ptr<StopToken> stop = nullptr);

    // Stops the running conversion, if any: its QGIS child and workspace are gone and the earlier
    // package is untouched when this returns (or after `timeout_ms` at most). UI thread.
    void stop_conversion(int timeout_ms = 5000);

    // Conversions whose worker thread has not finished yet (over the whole program).
    static int running_conversions() { return running_conversions_.load(); }

    // Form values.
    QString qgis_python() const;
    QString dxf_path() const;
    QString out_xyz() const;
    QString crs_label() const;
    QString minz_text() const;
    QString maxz_text() const;

    bool busy() const { return _busy; }
    double start_time() const { return _start_time; }
    bool timer_armed() const { return _timer_job != nullptr; }

    // Widgets that the busy state and the run command drive.
    QLabel* status_label = nullptr;
    QLabel* elapsed_label = nullptr;
    BusyBar* pbar = nullptr;
    QPushButton* run_btn = nullptr;
    LogPane* txt = nullptr;

    // The rest of the form.
    LinkLabel* link_label = nullptr;
    QPushButton* help_btn = nullptr;
    QLineEdit* qgis_edit = nullptr;
    QPushButton* qgis_btn = nullptr;
    QLineEdit* dxf_edit = nullptr;
    QPushButton* dxf_btn = nullptr;
    QLineEdit* out_edit = nullptr;
    QComboBox* crs_combo = nullptr;
    ZoomSpinBox* minz_spin = nullptr;
    ZoomSpinBox* maxz_spin = nullptr;
    QPushButton* quit_btn = nullptr;

private:
    void _build_ui();
    double now() const;
    void open_home_page();

    // Applies the worker's tasks in order, in time-boxed slices; between slices the event loop
    // runs (painting, input, the bar's and the counter's timers).
    void drain_tasks();
    void apply(UiTask task);

    AppOptions options_;
    std::shared_ptr<UiDialogs> dialogs_;
    QString initial_qgis_python_;

    bool _busy = false;
    double _start_time = 0.0;
    QTimer* _timer_job = nullptr;  // the armed tick, or none
    QTimer tick_timer_;

    std::shared_ptr<UiChannel> channel_;
    std::shared_ptr<StopToken> stop_;  // the running conversion's, or none
    std::deque<UiTask> pending_;  // taken from the channel, not applied yet
    // Every slice runs from this timer, never straight from a posted event: a stream of posted
    // events would keep the event loop from its timers.
    QTimer drain_timer_;
    qint64 ns_per_line_ = 20000;  // what one log line has lately cost to insert

    static std::atomic<int> running_conversions_;
};

}  // namespace rastrel
