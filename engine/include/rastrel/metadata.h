#pragma once
// Rewrites an MBTiles file's metadata table to the device's base-layer form.

#include "rastrel/settings.h"

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace rastrel {

// Ordered name/value pairs, both text.
using Metadata = std::vector<std::pair<QString, QString>>;

struct LonLatBounds {
    double west;
    double south;
    double east;
    double north;
};

// Checks the file, derives maxzoom and bounds from `tiles`, and replaces the metadata rows with
// the nine fixed rows (in one transaction). Returns the rows as written. Throws rastrel::Error.
Metadata fix_mbtiles_metadata_xyz_baselayer(const QString& path, int minzoom_override,
                                            PathStyle style = NATIVE_PATH_STYLE);

// The same repair on a package that is still staged under another name: `name_path`, the path
// it will be delivered to, gives the "name" row.
Metadata fix_staged_metadata(const QString& path, const QString& name_path, int minzoom_override,
                             PathStyle style = NATIVE_PATH_STYLE);

// CREATE TABLE IF NOT EXISTS, then DELETE + INSERTs + COMMIT as one transaction.
void write_metadata(sqlite3* conn, const Metadata& md);

// Bounds of XYZ tile (x, y, z): west, south, east, north in degrees.
LonLatBounds tile_xyz_to_lonlat_bounds(std::int64_t x, std::int64_t y, int z);

// Value lookup in a Metadata mapping; empty text when the name is absent.
QString metadata_value(const Metadata& md, const QString& name);

}  // namespace rastrel
