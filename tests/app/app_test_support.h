#pragma once
// Shared pieces of the window tests: scripted dialogs, fake launchers, waiting for the window.

#include "app.h"
#include "dialogs.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace rastrel::testing {

// Answers every dialog at once and remembers what was asked.
class FakeDialogs : public UiDialogs {
public:
    struct Box {
        QString kind;  // "info", "error" or "ask"
        QString title;
        QString text;
        QString status_at_show;  // the status line when the box came up
        bool busy_at_show = false;
    };
    struct FileAsk {
        QString title;
        QStringList filters;
    };

    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;

    std::vector<Box> boxes;
    std::deque<bool> ask_answers;  // none left = "no"
    std::vector<FileAsk> file_asks;
    std::deque<QString> file_answers;  // empty answer = cancel; none left = cancel

private:
    void record(QWidget* parent, const QString& kind, const QString& title, const QString& text);
};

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

// An executable fake launcher whose body (Python, after `job = read_job()`) is `body`.
QString make_fake_launcher(const QString& dir, const QString& name, const QString& body);

// Waits until the window has left the busy state (after a run) or the time is up.
bool wait_idle(const App& app, int timeout_ms);

// The log pane's lines (its text split at LF; the empty text after the last LF dropped).
QStringList log_lines(const App& app);

// The rows of an MBTiles file's metadata table in stored order, each "name=value"; none when the
// file cannot be opened.
QStringList metadata_rows(const QString& path);

}  // namespace rastrel::testing
