/*
 * Shares a terminal between log lines and a status line that is redrawn in place. On a terminal,
 * each public call takes the mutex, wipes the status line, writes its text and draws the line
 * again. The clear and draw helpers take no lock themselves, so their caller must hold it. While
 * the stage text is empty, they do nothing.
 */
#include "status_reporter.h"

#include "rastrel/text.h"

#include <cerrno>

namespace rastrel::cli {

namespace {
QString elapsed_text(std::chrono::steady_clock::duration d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    // Minutes are not carried into hours: 3725 seconds gives "62:05".
    return QStringLiteral("%1:%2")
        .arg(secs / 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

bool put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f) ==
           static_cast<size_t>(bytes.size());
}

bool put_line(std::FILE* f, const QString& text) {
    const bool written = put(f, text + QLatin1Char('\n'));
    // Flushing comes first so that it runs even after a short write; buffered text may fail only
    // here.
    return std::fflush(f) == 0 && written;
}

// Only a reference to the streams is kept, so they must outlive the reporter.
StatusReporter::StatusReporter(const Streams& s) : s_(s), start_(std::chrono::steady_clock::now()) {}

void StatusReporter::log(const QString& line) {
    std::lock_guard lock(mutex_);
    clear_status();
    errno = 0;
    // The callback runs with the mutex held, so calling back into this reporter would deadlock.
    // EIO stands in when the failure left errno at zero.
    if (!put_line(s_.out, rstrip(line)) && closed_output_) closed_output_(errno ? errno : EIO);
    draw_status();
}

void StatusReporter::stage(const QString& text) {
    std::lock_guard lock(mutex_);
    stage_ = text;
    if (s_.err_is_terminal) {
        clear_status();
        draw_status();
    } else {
        put_line(s_.err, QStringLiteral("상태: ") + text);
    }
}

void StatusReporter::tick() {
    if (!s_.err_is_terminal) return;
    std::lock_guard lock(mutex_);
    clear_status();
    draw_status();
}

void StatusReporter::finish() {
    std::lock_guard lock(mutex_);
    clear_status();
    // Must precede setting finished_, which stops all further drawing.
    draw_status();
    if (s_.err_is_terminal && !stage_.isEmpty()) put_line(s_.err, QString());
    finished_ = true;
}

void StatusReporter::clear_status() {
    if (s_.err_is_terminal && !stage_.isEmpty()) {
        put(s_.err, QStringLiteral("\r\x1b[K"));
        std::fflush(s_.err);
    }
}

void StatusReporter::draw_status() {
    if (!s_.err_is_terminal || stage_.isEmpty() || finished_) return;
    // The two-argument arg() substitutes both at once, so a "%2" inside the stage text stays
    // literal.
    put(s_.err, QStringLiteral("상태: %1  경과: %2")
                    .arg(stage_, elapsed_text(std::chrono::steady_clock::now() - start_)));
    std::fflush(s_.err);
}

}  // namespace rastrel::cli
