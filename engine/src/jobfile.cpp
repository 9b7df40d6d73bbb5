#include "rastrel/jobfile.h"

#include "rastrel/text.h"

#include <nlohmann/json.hpp>

#include <string>

namespace rastrel {

RenderJob make_render_job(const ConversionRequest& request, const QString& out_temp) {
    RenderJob job;
    job.dxf = request.dxf_path.trimmed();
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
    // The size guard's two members exist only when the driver sets a limit.
    if (job.max_tiles > 0) {
        doc["max_tiles"] = job.max_tiles;
        doc["size_reply"] = utf8(job.size_reply);
    }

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
    return {launcher.trimmed(), QStringLiteral("-u"), script_path, job_path};
}

LineEffect classify_line(const QString& line) {
    static const QString progress_prefix = QStringLiteral("PROGRESS ");
    static const QString progress_word = QStringLiteral("PROGRESS");
    LineEffect effect;
    if (line.startsWith(progress_prefix)) {
        QString rest = line;
        rest.remove(progress_word);
        effect.stage = QStringLiteral("QGIS 렌더링 ") + rest.trimmed();
    }
    if (line.trimmed() == QStringLiteral("DONE")) effect.done = true;
    return effect;
}

namespace {
// Length of the cut-off start of a multi-byte character at the end of `bytes`: a lead byte
// followed by fewer continuation bytes than it announces. 0 when the bytes end on a boundary.
qsizetype incomplete_tail(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype i = 1; i <= 3 && i <= n; ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(n - i));
        if (b >= 0x80 && b <= 0xBF) continue;  // continuation byte: look further back
        qsizetype need = 0;
        if (b >= 0xC2 && b <= 0xDF)
            need = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            need = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            need = 4;
        return need > i ? i : 0;
    }
    return 0;
}
}  // namespace

QStringList LineSplitter::feed(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QByteArray data = carry_ + bytes;
    const qsizetype keep = incomplete_tail(data);
    carry_ = data.right(keep);
    data.chop(keep);
    if (data.isEmpty()) return {};
    return take_lines(decoder_.decode(data));
}

QStringList LineSplitter::finish() {
    // A character cut off by the end of the stream can no longer be completed: it becomes U+FFFD.
    if (!carry_.isEmpty()) {
        pending_ += QString(decoder_.decode(carry_));
        carry_.clear();
    }
    pending_cr_ = false;
    QStringList lines;
    if (!pending_.isEmpty()) lines << rstrip(pending_);
    pending_.clear();
    return lines;
}

QStringList LineSplitter::take_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    // A CR that ended the previous read and an LF that begins this one make one line end.
    if (pending_cr_ && !text.isEmpty() && text.at(0) == QLatin1Char('\n')) {
        start = i = 1;
    }
    if (!text.isEmpty()) pending_cr_ = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        pending_ += QStringView(text).mid(start, i - start);
        lines << rstrip(pending_);
        pending_.clear();
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size()) {
                if (text.at(i + 1) == QLatin1Char('\n')) ++i;
            } else {
                pending_cr_ = true;  // the LF, if any, comes with the next read
            }
        }
        start = i + 1;
    }
    pending_ += QStringView(text).mid(start);
    return lines;
}

}  // namespace rastrel
