#pragma once
// The fake QGIS launcher of every test that needs one: one small program (fake_qgis) that the
// engine starts in place of QGIS's launcher, with the same arguments ("-u", the job script, the
// job file), and that plays a plan of steps written by the test.
//
// Texts and paths in a plan may name members of the job file as "{job:NAME}" (for example
// "{job:out_final}"), and the workspace folder as "{workspace}".

#include "mbtiles_builder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QString>

namespace rastrel::testing {

// What the user reads when the launcher path names no file (the window, rastrel, the checker).
#ifdef _WIN32
inline const QString LAUNCHER_REFUSAL = QStringLiteral("python-qgis.bat 경로가 올바르지 않습니다.");
#else
inline const QString LAUNCHER_REFUSAL = QStringLiteral("QGIS Python 실행 파일 경로가 올바르지 않습니다.");
#endif

class FakePlan {
public:
    FakePlan& out(const QString& line);    // a line on standard output
    FakePlan& err(const QString& line);    // a line on standard error
    FakePlan& raw(const QByteArray& bytes);  // bytes as they are on standard output
    // `count` bytes on standard output, `pattern` over and over (cut at the end), with no line
    // end, written in pieces of 64 KiB.
    FakePlan& fill(qint64 count, const QByteArray& pattern = "x");
    // `count` lines prefix + the number (zero-padded to `width`), 0 .. count-1, in one write.
    FakePlan& numbered(const QString& prefix, int count, int width = 0);
    // Numbered lines prefix + n, one per `interval_ms`, until `path` exists or standard output is
    // gone.
    FakePlan& chatter_until(const QString& path, const QString& prefix, int interval_ms = 1);
    FakePlan& mbtiles(const QString& path, const MbtilesBuilder& builder);
    // As mbtiles(), with one tile (column 0, row 0) per zoom level from the job's minz to maxz.
    FakePlan& mbtiles_per_job_zoom(const QString& path, const MbtilesBuilder& builder);
    // What a job that did its work leaves: "EST_TILES_TOTAL: N" on standard output, then the
    // package of mbtiles_per_job_zoom() with those N tiles (every zoom level asked for).
    FakePlan& job_package(const QString& path, const MbtilesBuilder& builder);
    FakePlan& write_file(const QString& path, const QByteArray& bytes);
    FakePlan& mkdir(const QString& path);
    FakePlan& sql(const QString& path, const QString& statements);  // on an existing database
    FakePlan& sleep(int ms);
    // Waits until `path` exists, at most `timeout_ms`; then prints `found` or `missing` (when
    // given). Without `missing`, a time-out ends the fake with status 1.
    FakePlan& wait_for(const QString& path, int timeout_ms = 60000, const QString& found = {},
                       const QString& missing = {});
    // Reads the answer to the size question as the job does: one line from standard input,
    // waiting for it (end of input: an empty answer); prints `echo` + the answer when given.
    FakePlan& answer(const QString& echo = {});
    FakePlan& write_pid(const QString& path);
    // One line "INFO " + a JSON object: args, ws, mode (POSIX permission bits as "0o700"), files
    // (of the workspace), job_text, script_hex, stdin (what waits on standard input now, read
    // without waiting), stdin_pipe (whether standard input is a pipe), env (the variable
    // `env_name`), cwd, console_window (Windows: whether it has a console window).
    FakePlan& report(const QString& env_name = {});
    // The bytes of a recorded transcript, written in chunks of `chunk` bytes.
    FakePlan& replay(const QString& transcript_path, int chunk = 4096);
    FakePlan& exit(int code);
    FakePlan& kill_self();  // POSIX: SIGKILL
    FakePlan& then(const FakePlan& more);  // the steps of `more`, after these
    // How the fake answers the launcher check (a run of "qgis_check.py" instead of the job): these
    // lines, then this exit status. Without it the fake answers as QGIS FAKE_QGIS_VERSION would.
    FakePlan& check(const QStringList& lines, int exit_code = 0);
    // A check that first writes its process id to `pid_path` and waits `ms` before answering
    // as QGIS FAKE_QGIS_VERSION would.
    FakePlan& slow_check(const QString& pid_path, int ms);

    QByteArray json() const;

private:
    FakePlan& step(QJsonObject step);
    QJsonArray steps_;
    QJsonObject check_;
};

// The version the fake reports to the launcher check unless its plan says otherwise.
inline const QString FAKE_QGIS_VERSION = QStringLiteral("3.34.0");

// The fake launcher `name` in `dir`, playing `plan`; returns the path to start. On POSIX a copy
// of the fake program beside its plan ("<name>.plan"); on Windows a .bat file that starts the fake
// program with the plan, as QGIS's own launcher is a .bat file.
QString make_fake_launcher(const QString& dir, const QString& name, const FakePlan& plan);

// The fake program itself (in the build's bin folder).
QString fake_qgis_program();

}  // namespace rastrel::testing
