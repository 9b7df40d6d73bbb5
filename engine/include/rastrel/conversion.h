#pragma once
// The body of one conversion, shared by the window's worker and the command line.

#include "rastrel/jobfile.h"
#include "rastrel/metadata.h"
#include "rastrel/package_report.h"
#include "rastrel/render.h"

#include <cstdint>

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
};

// Logs the eight header lines, renders, repairs the metadata and logs the result lines, the
// package's centre ("  - center: ..."), a "[WARN] " line when that centre lies outside the Korean
// area, and "=== 완료 ==="; on any failure logs "[FATAL] " + message instead and returns it. A run
// that the user cancelled (StopReason::Cancelled) logs cancelled_log_line() instead. Never throws.
// The metadata repair runs on the run's own file before it is delivered (render.h), so the output
// path only ever holds the earlier package or the new, repaired one.
ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root = DEFAULT_TMP_DIR,
                                 const RunControl& control = {});

}  // namespace rastrel
