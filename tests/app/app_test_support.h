#pragma once
// Shared pieces of the window tests: scripted dialogs, the window's parts, waiting for the window.

#include "app.h"
#include "busy_bar.h"
#include "busy_state.h"
#include "conversion_runner.h"
#include "dialogs.h"
#include "fake_launcher.h"
#include "link_label.h"
#include "log_pane.h"
#include "result_dialog.h"
#include "zoom_spin_box.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace rastrel::testing {

// Whether the process with this id still runs.
bool process_alive(qint64 pid);

// Answers every dialog at once and remembers what was asked.
class FakeDialogs : public UiDialogs {
public:
    struct Box {
        QString kind;  // "info", "error", "ask", "size", "landing", "ask_stop" or "result" (the completion box; text: result_text)
        QString title;
        QString text;
        QString status_at_show;  // the status line when the box came up
        bool busy_at_show = false;
    };
    struct FileAsk {
        QString title;
        QStringList filters;
        QString dir;  // the folder the dialog was to open in
    };

    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QStringList& filters,
                      const QString& dir) override;
    void show_result(QWidget* parent, const ConversionResult& result) override;

    std::vector<Box> boxes;
    std::vector<ConversionResult> results;  // every completion box's result, in order
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::deque<bool> ask_answers;  // none left = "no"
    // The size question: answered from size_answers (recorded as a "size" box, its strays in
    // size_strays); with none left, as the window's default does, through ask_yes_no.
    SizeAnswer ask_size(QWidget* parent, const QString& text, std::int64_t strays) override;
    std::deque<SizeAnswer> size_answers;
    // Called as the size question opens, before it is answered (e.g. to stop the run meanwhile).
    std::function<void()> on_size_question;
    std::vector<std::int64_t> size_strays;
    // The landing question ("landing" boxes): none left = "취소" (false), the window's default.
    bool ask_landing(QWidget* parent, const QString& text) override;
    std::deque<bool> landing_answers;
    std::vector<FileAsk> file_asks;
    std::deque<QString> file_answers;  // empty answer = cancel; none left = cancel
    // The multi-file dialog answers from here first (a list per ask), then from file_answers as
    // a list of one.
    QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters,
                           const QString& dir) override;
    std::deque<QStringList> files_answers;
    // Whether to stop a long run ("ask_stop" boxes): none left = "계속" (false).
    bool ask_stop(QWidget* parent, const QString& title, const QString& text) override;
    std::deque<bool> stop_answers;
    // Runs once when a box comes up (before it is answered), then is cleared.
    std::function<void()> on_box;

private:
    void record(QWidget* parent, const QString& kind, const QString& title, const QString& text);
};

// The window's parts, found by their object names (a missing one ends the test program).
struct WindowParts {
    QLabel* status_label;
    QLabel* elapsed_label;
    BusyBar* pbar;
    QPushButton* run_btn;
    LogPane* txt;
    LinkLabel* link_label;
    QPushButton* help_btn;
    QLineEdit* qgis_edit;
    QPushButton* qgis_btn;
    QLineEdit* dxf_edit;
    QPushButton* dxf_btn;
    QLineEdit* out_edit;
    QComboBox* crs_combo;
    ZoomSpinBox* minz_spin;
    ZoomSpinBox* maxz_spin;
    QPushButton* quit_btn;
    QPushButton* cancel_btn;
    BusyState* busy;
    QTimer* tick_timer;  // active exactly while the counter's next tick is armed
    ConversionRunner* runner;  // the window's one runner (it has no name: found by its type)
};
WindowParts parts(const QWidget& window);

// A test's private folders and a window built on them.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();

    QString path(const QString& name) const { return dir.filePath(name); }
    QString config_path() const { return path(QStringLiteral("Documents/orvanta_rastrel_config.json")); }
    QString tmp_root() const { return path(QStringLiteral("tmp")); }
    AppOptions options() const;
    std::unique_ptr<App> make_app() const;
};

void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// The package a fake render leaves at the final path: the given tiles of 2048 bytes and a
// metadata table holding format=png.
MbtilesBuilder rendered_package(const QList<Tile>& tiles = {{1, 1, 0}});

// Writes a small real MBTiles package at `path` (an earlier package a run may replace) and
// returns its bytes.
QByteArray write_earlier_package(const QString& path);

// Waits until the window has left the busy state (after a run) or the time is up.
bool wait_idle(const App& app, int timeout_ms);

// The log pane's lines (its text split at LF; the empty text after the last LF dropped).
QStringList log_lines(const App& app);

// The rows of an MBTiles file's metadata table in stored order, each "name=value"; none when the
// file cannot be opened.
QStringList metadata_rows(const QString& path);

}  // namespace rastrel::testing
