// The fake QGIS launcher: started by the engine in place of QGIS's launcher, as
//     fake_qgis [--plan PLAN] -u SCRIPT JOB
// it plays the steps of its plan (see fake_launcher.h). Without --plan the plan is the file
// "<this program>.plan" beside it. Qt Core and SQLite only, so that it builds wherever the
// engine builds.

#include "mbtiles_builder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

using rastrel::testing::MbtilesBuilder;

namespace {

// An unreadable file gives the same empty result as an empty one. main relies on this: empty bytes
// do not parse to a JSON object, so a missing plan ends with status 70, while a missing job file
// only leaves the job without members.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Drops what the file held before; a short write counts as a failure, like a file that cannot be
// opened.
bool write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Writes and flushes; false once the reader is gone.
bool put(std::FILE* stream, const QByteArray& bytes) {
    // Standard output to a pipe is buffered in blocks, so without the flush after every write the
    // engine would see lines late, and a kill_self step would lose them. Empty bytes skip the
    // write but still flush.
    if (!bytes.isEmpty() &&
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream) != static_cast<size_t>(bytes.size()))
        return false;
    return std::fflush(stream) == 0;
}

// Adds up the nine POSIX bits from Qt's flags and prints them in octal: a folder open to its owner
// alone gives 0400 + 0200 + 0100 = 0700, so "0o700".
QString permission_text(const QString& path) {
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    int mode = 0;
    const std::pair<QFileDevice::Permission, int> bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01}};
    for (const auto& [flag, bit] : bits)
        if (p.testFlag(flag)) mode |= bit;
    return QStringLiteral("0o%1").arg(mode, 0, 8);
}

// Whether this process shows a console window (a launcher started hidden never does).
bool has_console_window() {
#ifdef _WIN32
    return GetConsoleWindow() != nullptr;
#else
    return false;
#endif
}

// What standard input is, and the bytes waiting on it now, read without waiting for more (the
// engine keeps the pipe open while the job may still ask it something).
struct WaitingInput {
    bool pipe = false;
    QByteArray bytes;
};

// Asks the pipe how many bytes it holds and then reads just that many, so the read does not wait
// for more. When standard input is no pipe, nothing is read and the bytes stay empty.
WaitingInput waiting_input() {
    WaitingInput in;
    qint64 available = 0;
#ifdef _WIN32
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    in.pipe = handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
    DWORD count = 0;
    if (in.pipe && PeekNamedPipe(handle, nullptr, 0, nullptr, &count, nullptr)) available = count;
#else
    struct stat st {};
    in.pipe = ::fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);
    int count = 0;
    if (in.pipe && ::ioctl(0, FIONREAD, &count) == 0) available = count;
#endif
    if (available > 0) {
        in.bytes.resize(available);
        const qint64 got = static_cast<qint64>(std::fread(in.bytes.data(), 1, static_cast<size_t>(available), stdin));
        // Keeps what was really read, so that a short read leaves no padding bytes at the end.
        in.bytes.resize(std::max<qint64>(got, 0));
    }
    return in;
}

// One line from standard input, waiting for it, without its line end; empty at the end of input.
QByteArray read_input_line() {
    QByteArray line;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) line += static_cast<char>(c);
    // A line sent with a Windows line end reads the same as one without: "a\r\n" gives "a".
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

// What the steps of one run share. main fills the three members before the first step, and play()
// does not change them; what steps pass on to each other goes through files and the standard
// streams. The arguments are used by position: 1 is the script, 2 the job file.
struct Fake {
    QStringList args;  // what the engine passed (without --plan)
    QJsonObject job;
    QString workspace;

    // Replaces "{workspace}" first, then the job members in one pass from left to right. Inserted
    // job values go straight to the result, so placeholders inside them stay as they are. With
    // out_final = "/w/a.db", "{job:out_final}.part" becomes "/w/a.db.part".
    QString expand(QString text) const {
        static const QRegularExpression member(QStringLiteral("\\{job:([a-z_]+)\\}"));
        text.replace(QStringLiteral("{workspace}"), workspace);
        QString out;
        qsizetype last = 0;
        auto it = member.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out += text.mid(last, m.capturedStart() - last);
            const QJsonValue v = job.value(m.captured(1));
            // Seventeen significant digits keep a double exact when it is read back, and a whole
            // number stays plain: 10 prints as "10". A member that is missing, null, an array or
            // an object has no number and prints as "0".
            out += v.isString() ? v.toString() : v.isBool() ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                                            : QString::number(v.toDouble(), 'g', 17);
            last = m.capturedEnd();
        }
        return out + text.mid(last);
    }

    QByteArray report(const QString& env_name) const {
        const QString script = args.value(1);
        // This takes the waiting bytes off standard input, so an "answer" step played later does
        // not get them.
        const WaitingInput input = waiting_input();
        // Hidden and System bring in dot files and broken links too, so leftovers in the workspace
        // show up; sorting by name makes the list comparable.
        const QStringList files = QDir(workspace).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        const QJsonObject info{
            {QStringLiteral("args"), QJsonArray::fromStringList(args)},
            {QStringLiteral("ws"), workspace},
            {QStringLiteral("mode"), permission_text(workspace)},
            {QStringLiteral("files"), QJsonArray::fromStringList(files)},
            {QStringLiteral("job_text"), QString::fromUtf8(read_all(args.value(2)))},
            {QStringLiteral("script_hex"), QString::fromLatin1(read_all(script).toHex())},
            {QStringLiteral("stdin"), QString::fromUtf8(input.bytes)},
            {QStringLiteral("stdin_pipe"), input.pipe},
            {QStringLiteral("env"), env_name.isEmpty() ? QString() : qEnvironmentVariable(qPrintable(env_name))},
            {QStringLiteral("cwd"), QDir::currentPath()},
            {QStringLiteral("console_window"), has_console_window()},
        };
        // Compact JSON escapes the line ends inside job_text and the other texts, so the whole
        // report stays one line for a reader that works line by line.
        return "INFO " + QJsonDocument(info).toJson(QJsonDocument::Compact) + '\n';
    }

    // Plays one step; returns an exit status to end with, or -1 to go on.
    int play(const QJsonObject& s) const {
        const QString what = s.value(QStringLiteral("do")).toString();
        // The path is expanded for every step. Of the texts, only those of "out" and "err" are;
        // prefixes, the found and missing texts, the echo and the SQL are used as written.
        const QString path = expand(s.value(QStringLiteral("path")).toString());
        if (what == QLatin1String("out")) {
            put(stdout, expand(s.value(QStringLiteral("text")).toString()).toUtf8() + '\n');
        } else if (what == QLatin1String("err")) {
            put(stderr, expand(s.value(QStringLiteral("text")).toString()).toUtf8() + '\n');
        } else if (what == QLatin1String("raw")) {
            // Bytes travel through the plan as hex because JSON holds only text; this way a zero
            // byte or broken UTF-8 arrives unchanged.
            put(stdout, QByteArray::fromHex(s.value(QStringLiteral("hex")).toString().toLatin1()));
        } else if (what == QLatin1String("fill")) {
            const QByteArray pattern = QByteArray::fromHex(s.value(QStringLiteral("hex")).toString().toLatin1());
            const qint64 count = static_cast<qint64>(s.value(QStringLiteral("count")).toDouble());
            QByteArray piece;
            while (!pattern.isEmpty() && piece.size() < 64 * 1024) piece += pattern;
            piece.truncate(64 * 1024);
            // The last piece is cut to what is left: a count of 100000 goes out as 65536 and then
            // 34464 bytes. An empty piece would never move the position on, so an empty pattern
            // writes nothing; a reader that is gone ends the loop.
            for (qint64 at = 0; at < count && !piece.isEmpty(); at += piece.size())
                if (!put(stdout, piece.left(static_cast<qsizetype>(std::min<qint64>(piece.size(), count - at))))) break;
        } else if (what == QLatin1String("numbered")) {
            const QString prefix = s.value(QStringLiteral("prefix")).toString();
            const int width = s.value(QStringLiteral("width")).toInt();
            // Gathered first so that the reader is hit by many lines at once. With width 3 the
            // number 7 becomes "007"; with width 0 it stays "7".
            QByteArray all;
            for (int i = 0, n = s.value(QStringLiteral("count")).toInt(); i < n; ++i)
                all += (prefix + QStringLiteral("%1").arg(i, width, 10, QLatin1Char('0'))).toUtf8() + '\n';
            put(stdout, all);
        } else if (what == QLatin1String("chatter_until")) {
            const QString prefix = s.value(QStringLiteral("prefix")).toString();
            // The file is looked for before each line, so nothing is printed when it is already
            // there. Either way out of the loop leads on to the next step of the plan.
            for (int n = 0; !QFileInfo::exists(path); ++n) {
                if (!put(stdout, (prefix + QString::number(n)).toUtf8() + '\n')) break;  // nobody reads
                QThread::msleep(static_cast<unsigned long>(s.value(QStringLiteral("ms")).toInt()));
            }
        } else if (what == QLatin1String("mbtiles")) {
            MbtilesBuilder builder = MbtilesBuilder::from_json(s.value(QStringLiteral("package")).toObject());
            // The job's zoom range replaces the tiles of the package: minz 10 and maxz 12 give
            // three tiles, one each at 10, 11 and 12, and "EST_TILES_TOTAL: 3" when announced. The
            // line goes out before the file is written, so the reader knows the total before the
            // package appears.
            if (s.value(QStringLiteral("per_job_zoom")).toBool()) {
                QList<rastrel::testing::Tile> tiles;
                for (int z = job.value(QStringLiteral("minz")).toInt(); z <= job.value(QStringLiteral("maxz")).toInt(); ++z)
                    tiles.push_back({z, 0, 0});
                builder.tiles(tiles);
                if (s.value(QStringLiteral("announce")).toBool() &&
                    !put(stdout, "EST_TILES_TOTAL: " + QByteArray::number(tiles.size()) + '\n'))
                    return 1;
            }
            const QString error = builder.write(path);
            // Status 1 stops the plan here, so that later steps cannot report success over a
            // package that was not written.
            if (!error.isEmpty()) {
                put(stderr, "fake launcher: " + error.toUtf8() + '\n');
                return 1;
            }
        } else if (what == QLatin1String("write")) {
            write_all(path, QByteArray::fromHex(s.value(QStringLiteral("hex")).toString().toLatin1()));
        } else if (what == QLatin1String("mkdir")) {
            QDir().mkpath(path);
        } else if (what == QLatin1String("sql")) {
            const QString error = rastrel::testing::exec_sql(path, s.value(QStringLiteral("sql")).toString());
            if (!error.isEmpty()) {
                put(stderr, "fake launcher: " + error.toUtf8() + '\n');
                return 1;
            }
        } else if (what == QLatin1String("sleep")) {
            QThread::msleep(static_cast<unsigned long>(s.value(QStringLiteral("ms")).toInt()));
        } else if (what == QLatin1String("wait_for")) {
            QElapsedTimer waited;
            waited.start();
            const int limit = s.value(QStringLiteral("ms")).toInt();
            while (!QFileInfo::exists(path) && waited.elapsed() < limit) QThread::msleep(20);
            // Looked up once more after the loop, so a file that appears during the last 20 ms
            // sleep still counts as found. A limit of 0 makes this a single check without waiting.
            const bool found = QFileInfo::exists(path);
            const QString key = found ? QStringLiteral("found") : QStringLiteral("missing");
            // A given text is printed and the plan goes on, even when the file is missing. Without
            // a text, a found file passes silently and a missing one ends the run.
            if (s.contains(key)) {
                put(stdout, s.value(key).toString().toUtf8() + '\n');
            } else if (!found) {
                put(stderr, "fake launcher: gave up waiting for " + path.toUtf8() + '\n');
                return 1;
            }
        } else if (what == QLatin1String("answer")) {
            // The size question's answer, as the job reads it: one line from standard input.
            const QByteArray word = read_input_line();
            const QString echo = s.value(QStringLiteral("echo")).toString();
            // With the echo "GOT " and the input line "small" this prints "GOT small"; at the end
            // of input it prints "GOT " alone.
            if (!echo.isEmpty()) put(stdout, echo.toUtf8() + word + '\n');
        } else if (what == QLatin1String("write_pid")) {
            // The id is that of this program itself, also when a .bat file started it.
            write_all(path, QByteArray::number(QCoreApplication::applicationPid()));
        } else if (what == QLatin1String("report")) {
            put(stdout, report(s.value(QStringLiteral("env")).toString()));
        } else if (what == QLatin1String("replay")) {
            const QByteArray bytes = read_all(path);
            // At least 1, because a chunk of 0 would never move the position on. Small chunks cut
            // lines and multi-byte characters apart, each piece flushed by itself.
            const qsizetype chunk = std::max(1, s.value(QStringLiteral("chunk")).toInt());
            for (qsizetype at = 0; at < bytes.size(); at += chunk)
                if (!put(stdout, bytes.mid(at, chunk))) break;
        } else if (what == QLatin1String("exit")) {
            // main ends the run on 0 and above; a negative code reads as "go on".
            return s.value(QStringLiteral("code")).toInt();
        } else if (what == QLatin1String("kill_self")) {
#ifdef _WIN32
            // Leaves at once, without destructors or exit handlers, as the nearest thing to
            // SIGKILL here. Lines printed before are not lost, since put() flushed them.
            std::_Exit(9);
#else
            ::kill(::getpid(), SIGKILL);
#endif
        } else {
            // 70, as for a missing plan, tells a broken plan apart from a step that failed with 1.
            put(stderr, "fake launcher: unknown step " + what.toUtf8() + '\n');
            return 70;
        }
        return -1;
    }
};

}  // namespace

// Finds the plan, then either answers the launcher check or plays the steps in order. The first
// step that returns a status ends the run with it; a plan that runs out ends with 0.
int main(int argc, char** argv) {
#ifdef _WIN32
    // In text mode the Windows runtime would write each "\n" as "\r\n" and so change the bytes of
    // the raw and replay steps.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A reader that goes away shows as a failed write, as for QGIS's Python, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString plan_path = QCoreApplication::applicationFilePath() + QStringLiteral(".plan");
    // The option counts only in first place. Both its words are dropped, so that "--plan P -u S J"
    // becomes "-u S J" and the positions are the same on either way of starting.
    if (args.value(0) == QLatin1String("--plan")) {
        plan_path = args.value(1);
        args = args.mid(2);
    }
    const QJsonDocument plan = QJsonDocument::fromJson(read_all(plan_path));
    if (!plan.isObject()) {
        put(stderr, "fake launcher: no plan at " + plan_path.toUtf8() + '\n');
        return 70;
    }
    // The launcher check runs a small script of its own instead of the job.
    if (QFileInfo(args.value(1)).fileName() == QLatin1String("qgis_check.py")) {
        const QJsonObject check = plan.object().value(QStringLiteral("check")).toObject();
        // Written before the sleep, so that a test can find the process while the check is still
        // running.
        if (check.contains(QStringLiteral("pid")))
            write_all(check.value(QStringLiteral("pid")).toString(),
                      QByteArray::number(QCoreApplication::applicationPid()));
        QThread::msleep(static_cast<unsigned long>(check.value(QStringLiteral("sleep")).toInt()));
        for (const QJsonValue& line : check.value(QStringLiteral("lines")).toArray())
            put(stdout, line.toString().toUtf8() + '\n');
        return check.value(QStringLiteral("exit")).toInt();
    }
    Fake fake;
    fake.args = args;
    fake.job = QJsonDocument::fromJson(read_all(args.value(2))).object();
    // The workspace is taken to be the folder of the job script, written with the platform's own
    // separators.
    fake.workspace = QDir::toNativeSeparators(QFileInfo(args.value(1)).absolutePath());
    for (const QJsonValue& step : plan.object().value(QStringLiteral("steps")).toArray()) {
        const int status = fake.play(step.toObject());
        if (status >= 0) return status;
    }
    return 0;
}
