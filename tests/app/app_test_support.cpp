#include "app_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include "rastrel/sqlite_util.h"

namespace rastrel::testing {

void FakeDialogs::record(QWidget* parent, const QString& kind, const QString& title,
                         const QString& text) {
    Box box{kind, title, text, {}, false};
    if (auto* app = qobject_cast<App*>(parent)) {
        box.status_at_show = app->status_label->text();
        box.busy_at_show = app->busy();
    }
    boxes.push_back(box);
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

QString FakeDialogs::open_file(QWidget*, const QString& title, const QStringList& filters) {
    file_asks.push_back({title, filters});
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
    QDir().mkpath(path(QStringLiteral("Documents")));
    return std::make_unique<App>(options());
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QString make_fake_launcher(const QString& dir, const QString& name, const QString& body) {
    const QString path = QDir(dir).filePath(name);
    const QString text = QStringLiteral("#!/usr/bin/python3\n# -*- coding: utf-8 -*-\nimport sys\n"
                                        "sys.path.insert(0, %1)\n"
                                        "from fake_qgis_common import *\n"
                                        "job = read_job()\n")
                             .arg(QStringLiteral("'" RASTREL_APP_TEST_DIR "'")) +
                         body + QLatin1Char('\n');
    write_file(path, text.toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

bool wait_idle(const App& app, int timeout_ms) {
    return QTest::qWaitFor([&] { return !app.busy(); }, timeout_ms);
}

QStringList log_lines(const App& app) {
    QStringList lines = app.txt->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QStringList metadata_rows(const QString& path) {
    QStringList rows;
    try {
        sql::Connection db(path, SQLITE_OPEN_READONLY);
        sql::Statement st(db, "SELECT name, value FROM metadata ORDER BY rowid;");
        while (st.step()) rows << st.text(0) + QLatin1Char('=') + st.text(1);
    } catch (const std::exception&) {
        return {};  // no file or no metadata table: no rows
    }
    return rows;
}

}  // namespace rastrel::testing
