/*
 * Gives the window tests scripted dialogs, access to the window's widgets, and helpers for files
 * and waiting. Fixture passes its FakeDialogs to the App through AppOptions, so the window's
 * questions are answered from queues the test fills. The yes/no style questions record a box, run
 * the on_box hook and only then look at their queue, so the hook can still supply the answer to
 * its own box. parts() looks the widgets up anew on each call and also serves the helpers that
 * read the busy state and the log.
 */
#include "app_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include "rastrel/landing.h"
#include "rastrel/sqlite_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace rastrel::testing {

bool process_alive(qint64 pid) {
#ifndef _WIN32
    // Signal 0 delivers nothing and only checks for the process. Errors other than ESRCH, such as
    // EPERM for another user's process, still mean that it exists. An ended child nobody has
    // waited for yet also counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#else
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    // A process handle becomes signalled when the process ends, so a wait of zero length reads the
    // state without blocking. Opening alone proves nothing: an ended process can be opened while
    // another handle to it remains.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#endif
}

namespace {
template <typename T>
T* part(const QWidget& window, const char* name) {
    // Searches all descendants by type and name, so a widget whose class has changed counts as
    // missing too. qFatal ends the program, so callers get no null pointer.
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("the window has no part named %s", name);
    return found;
}
ConversionRunner* the_runner(const QWidget& window) {
    const QList<ConversionRunner*> found = window.findChildren<ConversionRunner*>();
    if (found.size() != 1) qFatal("the window has %d conversion runners", static_cast<int>(found.size()));
    return found.front();
}
}  // namespace

WindowParts parts(const QWidget& window) {
    // The values are positional and must follow the field order of WindowParts. Neighbours of one
    // type, such as the two QLabels here, could be swapped without a compile error.
    return {part<QLabel>(window, "status_label"), part<QLabel>(window, "elapsed_label"),
            part<BusyBar>(window, "pbar"),         part<QPushButton>(window, "run_btn"),
            part<LogPane>(window, "txt"),          part<LinkLabel>(window, "link_label"),
            part<QPushButton>(window, "help_btn"), part<QLineEdit>(window, "qgis_edit"),
            part<QPushButton>(window, "qgis_btn"), part<QLineEdit>(window, "dxf_edit"),
            part<QPushButton>(window, "dxf_btn"),  part<QLineEdit>(window, "out_edit"),
            part<QComboBox>(window, "crs_combo"),  part<ZoomSpinBox>(window, "minz_spin"),
            part<ZoomSpinBox>(window, "maxz_spin"), part<QPushButton>(window, "quit_btn"),
            part<QPushButton>(window, "cancel_btn"),
            part<BusyState>(window, "busy_state"), part<QTimer>(window, "tick_timer"),
            the_runner(window)};
}

void FakeDialogs::record(QWidget* parent, const QString& kind, const QString& title,
                         const QString& text) {
    Box box{kind, title, text, {}, false};
    // The state is captured now because the run may have moved on when the test looks. Without an
    // App as parent the two fields stay empty and false.
    if (auto* app = qobject_cast<App*>(parent)) {
        box.status_at_show = parts(*app).status_label->text();
        box.busy_at_show = parts(*app).busy->is_busy();
    }
    boxes.push_back(box);
    if (on_box) {
        // The hook is taken out and cleared before the call: if it opens another box, the nested
        // record() does not run it again, and a new on_box it sets survives for the next box. Its
        // own box is already boxes.back().
        const std::function<void()> call = std::move(on_box);
        on_box = nullptr;
        call();
    }
}

void FakeDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    record(parent, QStringLiteral("info"), title, text);
}

void FakeDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    record(parent, QStringLiteral("error"), title, text);
}

bool FakeDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    record(parent, QStringLiteral("ask"), title, text);
    if (ask_answers.empty()) return false;
    const bool answer = ask_answers.front();
    ask_answers.pop_front();
    return answer;
}

SizeAnswer FakeDialogs::ask_size(QWidget* parent, const QString& text, std::int64_t strays) {
    // Runs before the queue is looked at, so the hook can still add to size_answers.
    if (on_size_question) on_size_question();
    if (size_answers.empty()) return UiDialogs::ask_size(parent, text, strays);
    record(parent, QStringLiteral("size"), QStringLiteral("확인"), text);
    size_strays.push_back(strays);
    const SizeAnswer answer = size_answers.front();
    size_answers.pop_front();
    return answer;
}

bool FakeDialogs::ask_landing(QWidget* parent, const QString& text) {
    record(parent, QStringLiteral("landing"), landing_question_title(), text);
    if (landing_answers.empty()) return false;
    const bool answer = landing_answers.front();
    landing_answers.pop_front();
    return answer;
}

void FakeDialogs::show_result(QWidget* parent, const ConversionResult& result) {
    // Stored before record() runs on_box, so that the hook already finds it in results.
    results.push_back(result);
    record(parent, QStringLiteral("result"), result_title(result), result_text(result));
}

QStringList FakeDialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters,
                                    const QString& dir) {
    // A scripted list notes its request here; otherwise open_file() does, so each call adds
    // exactly one entry to file_asks.
    if (!files_answers.empty()) {
        file_asks.push_back({title, filters, dir});
        QStringList answer = files_answers.front();
        files_answers.pop_front();
        return answer;
    }
    const QString one = open_file(parent, title, filters, dir);
    return one.isEmpty() ? QStringList() : QStringList{one};
}

bool FakeDialogs::ask_stop(QWidget* parent, const QString& title, const QString& text) {
    record(parent, QStringLiteral("ask_stop"), title, text);
    if (stop_answers.empty()) return false;
    const bool answer = stop_answers.front();
    stop_answers.pop_front();
    return answer;
}

QString FakeDialogs::open_file(QWidget*, const QString& title, const QStringList& filters,
                               const QString& dir) {
    file_asks.push_back({title, filters, dir});
    if (file_answers.empty()) return QString();
    QString answer = file_answers.front();
    file_answers.pop_front();
    return answer;
}

AppOptions Fixture::options() const {
    AppOptions o;
    o.config_path = config_path();
    o.tmp_root = tmp_root();
    o.app_dir = path(QStringLiteral("appdir"));
    o.dialogs = dialogs;
    return o;
}

std::unique_ptr<App> Fixture::make_app() const {
    // The configuration path lies in this folder. The temporary and application folders are not
    // created here.
    QDir().mkpath(path(QStringLiteral("Documents")));
    return std::make_unique<App>(options());
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On a failure these macros by default record it and return from this helper only; the calling
    // test carries on.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // An unreadable file gives the same empty result as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

MbtilesBuilder rendered_package(const QList<Tile>& tiles) {
    return MbtilesBuilder().tiles(tiles).blob_bytes(2048).metadata(QStringLiteral("format"), QStringLiteral("png"));
}

QByteArray write_earlier_package(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString error = rendered_package({{1, 0, 0}}).write(path);
    // QTest's checks return without a value, which does not fit a function that returns bytes, so
    // a failed write ends the program.
    if (!error.isEmpty()) qFatal("%s", qPrintable(error));
    return read_file(path);
}

bool wait_idle(const App& app, int timeout_ms) {
    // qWaitFor keeps processing events between checks, so the window can go on working. A window
    // that is not busy yet gives true at once: start the run first.
    return QTest::qWaitFor([&] { return !parts(app).busy->is_busy(); }, timeout_ms);
}

QStringList log_lines(const App& app) {
    QStringList lines = parts(app).txt->toPlainText().split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped; an empty pane gives no
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QStringList metadata_rows(const QString& path) {
    QStringList rows;
    try {
        // Read-only mode does not create a missing file, so opening one throws and ends in the
        // handler below.
        sql::Connection db(path, SQLITE_OPEN_READONLY);
        sql::Statement st(db, "SELECT name, value FROM metadata ORDER BY rowid;");
        while (st.step()) rows << st.text(0) + QLatin1Char('=') + st.text(1);
    } catch (const std::exception&) {
        // An error halfway through also discards the rows read so far.
        return {};  // no file or no metadata table: no rows
    }
    return rows;
}

}  // namespace rastrel::testing
