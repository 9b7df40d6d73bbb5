#pragma once
// The body of one conversion, shared by the window's worker and the command line.

#include "rastrel/landing.h"
#include "rastrel/metadata.h"
#include "rastrel/package_report.h"
#include "rastrel/render.h"
#include "rastrel/request.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace rastrel {

struct ConversionOutcome {
    bool ok = false;
    std::int64_t tiles = 0;
    Metadata metadata;
    QString error;  // the failure's message when !ok
    bool stopped = false;  // the run was stopped (control.stop) before its package was delivered
    std::int64_t duration_ms = 0;  // from the first header line to the end, success or failure
    // Read back from the delivered package; only after a success, and only when it could be read.
    bool have_report = false;
    PackageReport report;
    QString warning;  // the "[WARN] " line when the package landed outside the Korean area
    // Where the drawing landed: from the job's own padded box when it reported one, else from
    // the package's bounds (have_landing false when neither is known).
    bool have_landing = false;
    bool landing_from_box = false;
    Landing landing;
    QByteArray locator_png;  // the job's locator picture, read when it was announced; may be empty
    // The size or landing question was answered no (or the run was refused for its size or
    // its place without a question): nothing was delivered, and nothing failed. `error` holds
    // the refusal's text.
    bool declined = false;
};

// What a run reports while it goes, beyond its log lines. Called on the run's thread.
struct RunObserver {
    // The job's percentage (0..100) and its estimated tile total (0 while unknown).
    std::function<void(int percent, std::int64_t total)> progress;
    // The drawing's own box, as soon as the job has reported it.
    std::function<void(const Landing& landing)> landing;
    // The locator picture (PNG bytes), as soon as the job has drawn it.
    std::function<void(const QByteArray& png)> locator;
};

// The largest locator picture read from the workspace.
inline constexpr qint64 MAX_LOCATOR_BYTES = 8 * 1024 * 1024;

// The last line of a run that was not started because of its size.
QString not_started_text();  // "작업을 시작하지 않았습니다."

// Logs the eight header lines, renders, repairs the metadata and logs the result lines, the
// package's centre ("  - center: ..."), a "[WARN] " line when that centre lies outside the Korean
// area, and "=== 완료 ==="; on any failure logs "[FATAL] " + message instead and returns it. A run
// that the user cancelled (StopReason::Cancelled) logs cancelled_log_line() instead. Never throws.
// The metadata repair runs on the run's own file before it is delivered (render.h), so the output
// path only ever holds the earlier package or the new, repaired one.
ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root = DEFAULT_TMP_DIR,
                                 const RunControl& control = {});
// The same, reporting progress, the landing and the locator to `observer` as they come.
ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root,
                                 const RunControl& control, const RunObserver& observer);

}  // namespace rastrel
