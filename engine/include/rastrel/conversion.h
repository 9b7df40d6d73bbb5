#pragma once
// The body of one conversion, shared by the window's worker and the command line.

#include "rastrel/jobfile.h"
#include "rastrel/metadata.h"
#include "rastrel/render.h"

#include <cstdint>

namespace rastrel {

struct ConversionOutcome {
    bool ok = false;
    std::int64_t tiles = 0;
    Metadata metadata;
    QString error;  // the failure's message when !ok
    bool stopped = false;  // the run was stopped (control.stop) before its package was delivered
};

// Logs the eight header lines, renders, repairs the metadata and logs the result lines and
// "=== 완료 ==="; on any failure logs "[FATAL] " + message instead and returns it. Never throws.
// The metadata repair runs on the run's own file before it is delivered (render.h), so the output
// path only ever holds the earlier package or the new, repaired one.
ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root = DEFAULT_TMP_DIR,
                                 const RunControl& control = {});

}  // namespace rastrel
