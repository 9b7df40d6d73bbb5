#pragma once
// Runs the job script under QGIS's Python and judges the result.

#include "rastrel/jobfile.h"
#include "rastrel/settings.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace rastrel {

class CancelRequest;

// A callback that takes one text and returns at once (a log line or a stage text).
using TextSink = std::function<void(const QString&)>;

// One render: workspace "orvanta_qgis_XXXXXXXX" (user-only access) under `tmp_root`, job.json and
// qgis_job.py written, the launcher run hidden, every output line relayed through `ulog` as it
// arrives, progress lines shown through `stage`, the summary line logged, the workspace removed.
// Returns the tile count of the final file; throws rastrel::Error("JPG MBTiles 생성 실패(tiles 없음).")
// when the final file was not (re)written by this run, is 1024 bytes or less, or holds no tiles.
// With `stop`, the child leads its own process group and is reported to `stop`; a child that a
// stop request ended (rather than one that finished its work first) makes it throw Cancelled.
std::int64_t run_qgis_render(const ConversionRequest& request, const TextSink& ulog,
                             const TextSink& stage, const QString& tmp_root = DEFAULT_TMP_DIR,
                             CancelRequest* stop = nullptr);

}  // namespace rastrel
