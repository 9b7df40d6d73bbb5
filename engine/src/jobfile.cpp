#include "rastrel/jobfile.h"

#include "rastrel/job_lines.h"
#include "rastrel/request.h"
#include "rastrel/text.h"

#include <QStringDecoder>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include <climits>
#include <string>
#endif

#include <nlohmann/json.hpp>

#include <string>

namespace rastrel {

RenderJob make_render_job(const ConversionRequest& request, const QString& out_temp) {
    RenderJob job;
    job.dxf = resolve_typed_path(request.dxf_path);  // blanks of a real name stay
    job.out_final = request.out_xyz;
    job.out_temp = out_temp;
    job.epsg = request.epsg;
    job.minz = request.minz;
    job.maxz = request.maxz;
    // dpi, quality, antialias, bg_color, margin_minutes and force_text keep their fixed values.
    return job;
}

namespace {
std::string utf8(const QString& text) { return text.toStdString(); }
}  // namespace

QByteArray render_job_json(const RenderJob& job, PathStyle style) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["dxf"] = utf8(job.dxf);
    doc["out_final"] = utf8(job.out_final);
    doc["out_temp"] = utf8(job.out_temp);
    doc["epsg"] = job.epsg;
    doc["minz"] = job.minz;
    doc["maxz"] = job.maxz;
    doc["dpi"] = job.dpi;
    doc["quality"] = job.quality;
    doc["antialias"] = job.antialias;
    doc["bg_color"] = utf8(job.bg_color);
    doc["margin_minutes"] = job.margin_minutes;
    doc["force_text"] = job.force_text;
    // The size guard's member exists only when the driver sets a limit.
    if (job.max_tiles > 0) doc["max_tiles"] = job.max_tiles;
    // Written only when set: the job's default is to find stray entities and ask.
    if (job.drop_strays) doc["drop_strays"] = true;
    if (job.check_landing) doc["landing_crs"] = job.landing_crs;

    // Two-blank indent, ": " between key and value, non-ASCII written as is. QString::toStdString
    // always yields valid UTF-8, so the strict handler cannot trip.
    std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    // Raw line ends only occur between members (newlines inside strings are escaped), so the
    // platform's line ends can be applied to the text as a whole.
    if (style == PathStyle::Windows) text = lf_to_crlf(text);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList render_command(const QString& launcher, const QString& script_path,
                           const QString& job_path) {
    return {resolve_typed_path(launcher), QStringLiteral("-u"), script_path, job_path};
}

LineEffect classify_line(const QString& line) {
    static const QString progress_word = job_lines::PROGRESS.trimmed();
    LineEffect effect;
    if (line.startsWith(job_lines::PROGRESS)) {
        QString rest = line;
        rest.remove(progress_word);
        effect.stage = QStringLiteral("QGIS 렌더링 ") + rest.trimmed();
    }
    if (line.trimmed() == job_lines::DONE) effect.done = true;
    return effect;
}

bool is_job_line(const QString& line) {
    for (const job_lines::Form& form : job_lines::ALL) {
        if (form.from != job_lines::From::Job) continue;
        // A form that ends in a blank also counts bare, as the splitter strips trailing blanks
        // ("[FATAL] " with no text after it).
        if (form.whole ? line == form.text
                       : line.startsWith(form.text) || line == form.text.trimmed())
            return true;
    }
    return false;
}

QString decode_output_line(const QByteArray& line) {
    // A byte-order mark is passed on like any other character.
    const auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder utf8(QStringDecoder::Utf8, flags);
    QString text = utf8.decode(line);
#ifdef _WIN32
    // Only a line that is valid in the code page as a whole is read in it: no byte is dropped.
    if (utf8.hasError() && line.size() < INT_MAX) {
        const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, line.constData(),
                                          static_cast<int>(line.size()), nullptr, 0);
        if (n > 0) {
            std::wstring wide(static_cast<size_t>(n), L'\0');
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, line.constData(),
                                    static_cast<int>(line.size()), wide.data(), n) == n)
                text = QString::fromWCharArray(wide.data(), n);
        }
    }
#endif
    return rstrip(text);
}

void LineSplitter::append(QByteArrayView part) {
    // One byte past the limit is kept: it tells complete() whether the cut splits a character.
    const qsizetype take = std::clamp<qsizetype>(max_ + 1 - pending_.size(), 0, part.size());
    pending_ += part.first(take);
    dropped_ += part.size() - take;
}

QString LineSplitter::complete() {
    QString line;
    if (pending_.size() > max_ || dropped_ > 0) {
        const qsizetype kept = utf8_prefix_size(pending_, max_);
        const std::int64_t dropped = dropped_ + (pending_.size() - kept);
        pending_.truncate(kept);
        line = decode_output_line(pending_) + cut_note(dropped);
    } else {
        line = decode_output_line(pending_);
    }
    pending_.clear();
    dropped_ = 0;
    return line;
}

QStringList LineSplitter::feed(const QByteArray& bytes) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    // A CR that ended the previous read and an LF that begins this one make one line end.
    if (pending_cr_ && !bytes.isEmpty() && bytes.at(0) == '\n') start = i = 1;
    if (!bytes.isEmpty()) pending_cr_ = false;
    // LF and CR never occur inside a multi-byte character of UTF-8 or of code page 949.
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r') continue;
        append(QByteArrayView(bytes).sliced(start, i - start));
        lines << complete();
        if (c == '\r') {
            if (i + 1 < bytes.size()) {
                if (bytes.at(i + 1) == '\n') ++i;
            } else {
                pending_cr_ = true;  // the LF, if any, comes with the next read
            }
        }
        start = i + 1;
    }
    append(QByteArrayView(bytes).sliced(start));
    return lines;
}

QStringList LineSplitter::finish() {
    pending_cr_ = false;
    QStringList lines;
    if (!pending_.isEmpty() || dropped_ > 0) lines << complete();
    pending_.clear();
    dropped_ = 0;
    return lines;
}

}  // namespace rastrel
