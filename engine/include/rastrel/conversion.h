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
};

// Logs the eight header lines, renders, repairs the metadata and logs the result lines and
// "=== 완료 ==="; on any failure logs "[FATAL] " + message instead and returns it. Never throws.
ConversionOutcome run_conversion(const ConversionRequest& request, const TextSink& ulog,
                                 const TextSink& stage, const QString& tmp_root = DEFAULT_TMP_DIR);

}  // namespace rastrel
