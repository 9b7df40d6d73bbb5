#pragma once
// The size guard: before drawing, the job's estimate of the tiles is held against a limit, and a
// run that would be too large (or that stray entities far from the rest would blow up) is asked
// about or refused before any tile is drawn. The question's texts and the rate it is based on.

#include <QString>

#include <cstdint>
#include <vector>

namespace rastrel {

// One entity that the job found far away from the rest of the drawing ("STRAY: " line).
struct StrayEntity {
    QString kind;   // the entity's type, as the job names it ("POINT", "LINE", ...)
    double x = 0;   // where it lies, in the drawing's own coordinates
    double y = 0;
    QString layer;
};

// The size guard's question: the job's estimate and the drawing's extent, in its own
// coordinates and in degrees. It is asked when the estimate is above the limit, and when stray
// entities multiply the tiles even under it.
struct SizeEstimate {
    std::int64_t total = 0;
    std::int64_t limit = 0;
    int epsg = 0;
    double src_xmin = 0, src_ymin = 0, src_xmax = 0, src_ymax = 0;
    double west = 0, south = 0, east = 0, north = 0;
    std::int64_t strays = 0;         // stray entities found (0: none)
    std::int64_t total_without = 0;  // the estimate with the strays left out (when strays > 0)
    std::vector<StrayEntity> stray_list;  // the "STRAY: " lines the job printed before asking
};

// What the caller answers to the size question.
enum class SizeAnswer {
    Refuse,      // end the run before any tile is drawn
    All,         // draw everything, strays included ("모두 포함")
    DropStrays,  // leave the stray entities out ("떨어진 요소 N개 제외 후 진행")
};

// How many tiles a conversion draws per second on a two-core machine (the whole run: QGIS's
// start, the drawing read, texts, JPG encoding, writing), measured with bench/tiles_bench.py:
// its road corridor (zoom 14-19), 50,000-entity drawing (zoom 12-17) and sample (zoom 14-18)
// one after the other, 5,976 tiles in 30.6 s. Sparse drawings go faster (empty tiles are
// written without drawing), dense ones slower. The expected time and the default tile limit are
// both derived from it.
inline constexpr std::int64_t TILES_PER_SECOND_TWO_CORES = 200;
// The default tile limit: what a two-core machine draws in about an hour.
inline constexpr std::int64_t DEFAULT_MAX_TILES = TILES_PER_SECOND_TWO_CORES * 3600;

// The rough size of a package of `tiles` JPG tiles, as the question shows it ("약 1.4 GB").
QString rough_package_size(std::int64_t tiles);
// The rough time to draw `tiles` on two cores ("약 2시간 5분", "약 3분", "1분 미만").
QString rough_render_time(std::int64_t tiles);

// The strays named in one line: "POINT (0.00, 0.00) 레이어 '0'", the first few, then "외 N개".
QString strays_text(const SizeEstimate& e);
// One line that names the estimate, the limit and both extents (the refusal's message); with
// strays, it names them and how many tiles are left without them.
QString size_refusal_message(const SizeEstimate& e);
// The window's question: the count, the rough size and time, the extent, the strays, then the
// question itself.
QString size_question_text(const SizeEstimate& e);
// The texts of the question's three buttons.
QString drop_strays_button_text(std::int64_t strays);  // "떨어진 요소 N개 제외 후 진행"
QString include_all_button_text();                      // "모두 포함"
QString cancel_button_text();                           // "취소"

}  // namespace rastrel
