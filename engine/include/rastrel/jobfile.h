#pragma once
// The render job file (job.json), the child's command line and the child's output lines.

#include "rastrel/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace rastrel {

struct ConversionRequest;  // request.h

// The twelve members of job.json, in the order they are written.
struct RenderJob {
    QString dxf;
    QString out_final;
    QString out_temp;
    int epsg = DEFAULT_EPSG;
    int minz = DEFAULT_MINZ;
    int maxz = DEFAULT_MAXZ;
    int dpi = 96;
    int quality = 90;
    bool antialias = true;
    QString bg_color = DEFAULT_BG_COLOR;
    double margin_minutes = DEFAULT_MARGIN_MINUTES;
    bool force_text = true;
    // The size guard, written after the twelve members only when max_tiles > 0: above that many
    // estimated tiles the job asks, and reads the answer from its standard input
    // (qgis_job/job_lines.json describes the round trip).
    std::int64_t max_tiles = 0;
    // Written last, only when true: the job leaves the stray entities it finds out of the tiles
    // (and answers its own size question that way).
    bool drop_strays = false;
    // Written last ("landing_crs", the other offered systems' codes) only when true: the job
    // reports where the drawing lands under each and asks the landing question before drawing.
    bool check_landing = false;
    std::vector<int> landing_crs;
};

// The job for a request: dxf as resolve_typed_path gives it (trimmed unless a file stands at the
// name as given), out_final = out_xyz unchanged, fixed members as above.
RenderJob make_render_job(const ConversionRequest& request, const QString& out_temp);

// job.json bytes: UTF-8 without BOM, "{" / one member per line indented by two blanks / "}",
// non-ASCII as is, JSON escapes, shortest numbers, `style`'s line ends, no final line end.
QByteArray render_job_json(const RenderJob& job, PathStyle style = NATIVE_PATH_STYLE);

// The four-argument command: launcher (as resolve_typed_path gives it), "-u", script path, job path.
QStringList render_command(const QString& launcher, const QString& script_path,
                           const QString& job_path);

// What the driver does with one child line (already stripped of trailing white space); the
// line forms are those of rastrel/job_lines.h.
struct LineEffect {
    std::optional<QString> stage;  // "QGIS 렌더링 42%" for "PROGRESS 42%"
    bool done = false;             // the line, trimmed, reads "DONE"
};
LineEffect classify_line(const QString& line);

// Whether the line is one of the forms the job script prints (job_lines::ALL): a child that
// printed none is not running the job script.
bool is_job_line(const QString& line);

// The longest line of the child's output that is kept whole (log, status line, messages).
inline constexpr qsizetype MAX_CHILD_LINE_BYTES = 64 * 1024;
// The longest a child's line is shown inside a message (the "[FATAL] " line, message boxes).
inline constexpr qsizetype MAX_SHOWN_LINE_BYTES = 4 * 1024;
// The longest stage text a child's line gives the status line.
inline constexpr qsizetype MAX_STAGE_BYTES = 200;

// Splits the child's merged output into lines as it arrives: split at LF, CR LF and lone CR (a
// CR that ends one read and an LF that starts the next are one line end), each line decoded when
// it is complete, so a character split between two reads is whole again; trailing white space
// stripped from each line. A line is read as UTF-8; on Windows a line that is not valid UTF-8 is
// read in the system's code page (cmd.exe, which runs QGIS's .bat launcher, reports its own
// errors in it: code page 949 on Korean Windows); elsewhere bad bytes become U+FFFD. Bad bytes
// never stop the reading. A line longer than `max_line_bytes` keeps its first bytes (at a
// character's start) with cut_note() after them naming how many were dropped: the rest is counted,
// never held, so a child that prints megabytes without a line end costs neither memory nor time.
class LineSplitter {
public:
    explicit LineSplitter(qsizetype max_line_bytes = MAX_CHILD_LINE_BYTES) : max_(max_line_bytes) {}
    // Lines completed by these bytes.
    QStringList feed(const QByteArray& bytes);
    // At the end of the stream: the last, unterminated line if any text is pending.
    QStringList finish();

private:
    void append(QByteArrayView part);
    QString complete();  // the pending line, decoded and noted when cut; pending state cleared
    qsizetype max_;
    QByteArray pending_;
    std::int64_t dropped_ = 0;
    bool pending_cr_ = false;
};

// One complete line of the child's output as text (see LineSplitter).
QString decode_output_line(const QByteArray& line);

}  // namespace rastrel
