/*
 * Tests whether a given launcher starts a Python that can import QGIS, by having it run a tiny
 * script and reading what comes back. check_launcher writes the script into a temporary workspace,
 * runs the launcher on it while polling for a stop request and a time limit, and gathers the
 * output. judge_launcher_output then turns that text, the exit code and the crash flag into a
 * verdict without touching any process. Failures reach the caller as a message in the returned
 * LauncherCheck, standard exceptions included.
 */
#include "rastrel/launcher_check.h"

#include "platform.h"
#include "workspace.h"
#include "rastrel/child_group.h"
#include "rastrel/error.h"
#include "rastrel/jobfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>


namespace rastrel {

namespace {

// Imports only QGIS's core bindings: no QGIS application is started, so the check takes about
// as long as Python's own start.
const char CHECK_SCRIPT[] =
    "import sys\n"
    "try:\n"
    "    from qgis.core import Qgis\n"
    "except Exception as exc:\n"
    "    print('RASTREL_QGIS_MISSING: ' + type(exc).__name__ + ': ' + str(exc))\n"
    "    sys.stdout.flush()\n"
    "    sys.exit(3)\n"
    "version = getattr(Qgis, 'QGIS_VERSION', '')\n"
    "if not version:\n"
    "    version = Qgis.version()\n"
    "print('RASTREL_QGIS_VERSION: ' + str(version))\n"
    "sys.stdout.flush()\n";

// Removes the workspace on every way out of check_launcher. It is declared there before the
// process and its group, so it is destroyed after them and the folder outlasts both objects.
struct Cleanup {
    QString path;
    ~Cleanup() {
        if (!path.isEmpty()) remove_render_workspace(path);
    }
};

QString failure_text(const QString& launcher, const QString& detail) {
    return QStringLiteral("QGIS Python이 아닙니다: %1 (%2)").arg(launcher, detail);
}

}  // namespace

QString launcher_ok_text(const QString& version) { return QStringLiteral("QGIS %1 확인됨").arg(version); }

// Success needs a version line, exit code 0 and no crash together. Otherwise the first cause that
// applies is reported: failed import, crash, non-zero exit code, then a run that named no version.
LauncherCheck judge_launcher_output(const QString& launcher, const QString& output, int exit_code,
                                    bool crashed) {
    LauncherCheck check;
    QString last;
    QString missing;
    const QString prefix = QString::fromLatin1(LAUNCHER_CHECK_PREFIX);
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        last = line;
        // The first usable version wins. A prefixed line whose text does not begin with a digit
        // leaves the version empty, so a later line can still supply it.
        if (line.startsWith(prefix) && check.version.isEmpty()) {
            QString version = line.mid(prefix.size()).trimmed();
            // Only the part before the first hyphen is kept: "3.34.4-Prizren" becomes "3.34.4".
            version = version.section(QLatin1Char('-'), 0, 0).trimmed();
            if (!version.isEmpty() && version.at(0).isDigit()) check.version = version;
        }
        // 22 is the length of the marker with its colon and space, so the exception's type and
        // text remain.
        if (line.startsWith(QLatin1String("RASTREL_QGIS_MISSING: "))) missing = line.mid(22).trimmed();
    }
    if (!check.version.isEmpty() && !crashed && exit_code == 0) {
        check.ok = true;
        return check;
    }
    QString detail;
    // Must come before the exit code test: the script exits with 3 after a failed import, and that
    // number alone would hide the reason.
    if (!missing.isEmpty())
        detail = QStringLiteral("QGIS의 Python 모듈을 불러오지 못했습니다: ") + missing + QLatin1Char('.');
    else if (crashed)
        detail = QStringLiteral("확인 중 비정상 종료되었습니다.");
    else if (exit_code != 0)
        detail = QStringLiteral("확인 실행이 종료 코드 %1(으)로 끝났습니다%2")
                     .arg(exit_code)
                     .arg(last.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + last.left(200));
    else
        detail = QStringLiteral("실행은 되었지만 QGIS 버전을 알리지 않았습니다.");
    check.message = failure_text(launcher, detail);
    return check;
}

// `stop` may be null, which leaves the time limit as the only way to cut the run short. The limit
// counts from the moment the process has started.
LauncherCheck check_launcher(const QString& launcher_text, const QString& tmp_root, const StopToken* stop,
                             int timeout_ms) {
    const QString launcher = launcher_text.trimmed();
    LauncherCheck refused;
    try {
        Cleanup workspace{create_render_workspace(tmp_root)};
        const QDir dir(workspace.path);
        const QString script = QDir::toNativeSeparators(dir.filePath(QString::fromLatin1(LAUNCHER_CHECK_SCRIPT)));
        const QString child_tmp = QDir::toNativeSeparators(dir.filePath(QStringLiteral("tmp")));
        if (!QDir().mkpath(child_tmp)) throw Error(QStringLiteral("임시 폴더를 만들 수 없습니다: ") + child_tmp);
        write_workspace_file(script, QByteArray(CHECK_SCRIPT));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TMPDIR", "TEMP", "TMP"}) env.insert(QString::fromLatin1(name), child_tmp);
        child.setProcessEnvironment(env);
        // Python writes tracebacks to stderr; merging the channels lets the last line of one show
        // up in the failure text.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // A launcher that asks for input reads end of file instead of waiting for an answer until
        // the time limit.
        child.setStandardInputFile(QProcess::nullDevice());
        child.setWorkingDirectory(workspace.path);
        platform::start_without_window(child);
        child.setProgram(launcher);
        child.setArguments({QStringLiteral("-u"), script});
        // In a group of its own, as the job's child is: a stopped check ends the Python that
        // a launcher (a .bat file, a shell script) started too, not the launcher alone.
        ChildGroup group;
        // prepare() has to precede start() and adopt() has to follow it, once a process exists.
        group.prepare(child);
        child.start(QIODevice::ReadOnly);
        if (!child.waitForStarted(-1)) {
            refused.message = failure_text(launcher, QStringLiteral("실행할 수 없습니다: ") + child.errorString());
            return refused;
        }
        group.adopt(child);
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        bool timed_out = false;
        // Each round waits at most 100 ms, so a stop request or an expired limit is noticed soon
        // while output keeps being drained.
        while (!child.waitForFinished(100)) {
            output += child.readAll();
            // Bounds memory for a launcher that prints without end. The tail is kept because the
            // script prints its verdict as its last act.
            if (output.size() > 1024 * 1024) output = output.right(64 * 1024);
            if ((stop && stop->stop_requested()) || waited.elapsed() > timeout_ms) {
                // When a stop and the time limit coincide, the stop wins and no timeout is
                // reported.
                timed_out = !(stop && stop->stop_requested());
                group.terminate(child);
                break;
            }
        }
        // Reached after a normal finish as well as after terminate(), and before the last of the
        // output is read.
        group.kill_rest();
        output += child.readAll();
        // Asked again here, so a stop that arrives just as the child finishes still yields the
        // stopped message, not a verdict.
        if (stop && stop->stop_requested()) {
            refused.message = stopped_message();
            return refused;
        }
        if (timed_out) {
            refused.message = failure_text(
                launcher, QStringLiteral("%1초 안에 끝나지 않았습니다.").arg(timeout_ms / 1000));
            return refused;
        }
        LineSplitter splitter;
        QStringList lines = splitter.feed(output);
        lines += splitter.finish();
        return judge_launcher_output(launcher, lines.join(QLatin1Char('\n')), child.exitCode(),
                                     child.exitStatus() == QProcess::CrashExit);
    } catch (const std::exception& e) {
        refused.message = QString::fromUtf8(e.what());
        return refused;
    }
}

}  // namespace rastrel
