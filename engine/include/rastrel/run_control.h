#pragma once
// What a caller can do with a run beyond its request: stop it, bound its size, answer the size
// and landing questions, cap the child's memory.

#include "rastrel/landing.h"
#include "rastrel/size_guard.h"
#include "rastrel/stop.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rastrel {

struct RunControl {
    std::shared_ptr<StopToken> stop;  // null: the run cannot be stopped
    std::int64_t max_tiles = DEFAULT_MAX_TILES;  // 0: no limit
    // Asked, on the run's thread, when the estimate is above max_tiles or stray entities
    // multiply the tiles. Null: the run is refused.
    std::function<SizeAnswer(const SizeEstimate&)> confirm_size;
    // The landing check: the job reports where the drawing's centre lands under the chosen
    // system and every other offered one, and waits before drawing; a place that needs checking
    // (needs_checking) is put to confirm_landing, on the run's thread: true draws it there. Null:
    // such a run is refused. A job that reported a box needing checking without asking is put
    // to it before its package is delivered.
    bool check_landing = false;
    std::function<bool(const LandingCheck&)> confirm_landing;
    // Written into the job: the job leaves stray entities out without asking.
    bool drop_strays = false;
    // The child's memory ceiling in bytes: -1 for default_child_memory_limit(), 0 for none.
    std::int64_t child_memory_limit = -1;
};

}  // namespace rastrel
