#pragma once
// Runs the job script under QGIS's Python and judges the result.

#include "rastrel/request.h"
#include "rastrel/run_control.h"
#include "rastrel/settings.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace rastrel {

// A callback that takes one text and returns at once (a log line or a stage text).
using TextSink = std::function<void(const QString&)>;

// How long the child may take to end after printing "DONE".
inline constexpr int DONE_GRACE_MS = 5000;

// Called with this run's finished file in its workspace before it is delivered (the metadata
// repair). An error from it ends the run; the output path is then left as it was.
using StagedHook = std::function<void(const QString& staged_path)>;

// One render: the output path checked (refused with its own message before anything is
// written), workspace "orvanta_qgis_XXXXXXXX" (user-only access) under `tmp_root` holding
// job.json, qgis_job.py, the child's TMPDIR/TEMP/TMP ("tmp") and XDG_RUNTIME_DIR ("runtime"); the
// launcher run hidden in a process group of its own, every output line relayed through `ulog` as
// it arrives, progress lines shown through `stage`, the summary line logged. The child's standard
// input is a pipe: when the job asks the size question (control.max_tiles > 0), the answer of
// control.confirm_size goes there as one line, and the pipe is closed (qgis_job/job_lines.json
// describes the round trip); without a limit it is closed at once. The result is judged
// on this run's own file in the workspace: the job printed "DONE" and left a file of more than
// 1024 bytes with tiles. Then `before_delivery` runs on that file, and the file is delivered onto
// the output path in one step (delivery.h). The workspace is removed on every way out.
// Returns the tile count. Failures throw rastrel::Error with the cause: the size guard's refusal,
// the job's first "[FATAL] " text, else what the driver saw (a signal, an exit code, no "DONE",
// "JPG MBTiles 생성 실패(tiles 없음).").
// A stop request (control.stop) ends the child and its group, and throws stopped_message().
// A child still running DONE_GRACE_MS after its "DONE" line is ended with its group (a "[WARN] "
// line says so) and its package judged as any other.
std::int64_t run_qgis_render(const ConversionRequest& request, const TextSink& ulog,
                             const TextSink& stage, const QString& tmp_root = DEFAULT_TMP_DIR,
                             const RunControl& control = {}, const StagedHook& before_delivery = {});

}  // namespace rastrel
