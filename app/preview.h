#pragma once
// A picture of a finished package, stitched from its own JPG tiles, so that the user sees what
// was drawn before copying the package to the receiver.

#include <QColor>
#include <QImage>
#include <QString>

namespace rastrel {

// The preview fits in about this many pixels each way.
inline constexpr int PREVIEW_MAX_PX = 512;
// Where the package has no tile (or a tile that does not decode); the tiles' own background is
// the drawing's "#FFF4B0", so a gap stands out against it.
inline const QColor PREVIEW_GAP_COLOR = QColor(0xC8, 0xC8, 0xC8);

struct Preview {
    QImage image;
    int zoom = -1;        // the zoom level whose tiles were stitched
    int tile_px = 256;    // the size of one tile as stored
    int columns = 0;      // the level's tile range
    int rows = 0;
    bool scaled = false;  // true when even the lowest level was too large and was scaled down
};

// Stitches the tiles of the highest zoom level whose tile range, at the tiles' own size, fits in
// `max_px` by `max_px`. Tiles are placed by their XYZ row (stored rows are TMS rows, row 0 in the
// south, and are flipped), so north is up. When no level fits, the lowest one is drawn scaled
// down to fit. Reads the file through a read-only connection; throws rastrel::Error or the
// database engine's error. Safe on any thread (QImage only).
Preview build_preview(const QString& mbtiles_path, int max_px = PREVIEW_MAX_PX);

}  // namespace rastrel
