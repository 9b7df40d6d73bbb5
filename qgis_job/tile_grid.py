# -*- coding: utf-8 -*-
"""The XYZ tile grid in Web Mercator (EPSG:3857): which tiles cover the job's box, their
extents, and the metatiles (blocks of tiles rendered as one image) that the loop draws."""

import math

MERCATOR_MAX_LAT = 85.05112878
# Half the side of the Web Mercator square, in metres.
WORLD_HALF = math.pi * 6378137.0
TILE_SIZE = 256


def lonlat_to_tile(lon, lat, z):
    """Fractional XYZ tile column and row of a point (not clamped to the grid)."""
    n = 2.0 ** z
    x = (lon + 180.0) / 360.0 * n
    lat = max(-MERCATOR_MAX_LAT, min(MERCATOR_MAX_LAT, lat))
    phi = math.radians(lat)
    y = (1.0 - math.log(math.tan(phi) + 1.0 / math.cos(phi)) / math.pi) / 2.0 * n
    return x, y


def tile_range(box, z):
    """(x0, y0, x1, y1), inclusive, of the tiles of zoom z over box = (west, east, south,
    north), within the grid."""
    west, east, south, north = box
    last = (1 << z) - 1
    x1, y1 = lonlat_to_tile(west, north, z)
    x2, y2 = lonlat_to_tile(east, south, z)

    def cell(v):
        return min(max(int(math.floor(v)), 0), last)
    return (cell(min(x1, x2)), cell(min(y1, y2)), cell(max(x1, x2)), cell(max(y1, y2)))


def estimate_tiles(box, minz, maxz):
    """Tiles per zoom over box = (west, east, south, north): ([(z, count), ...], total)."""
    result = []
    total = 0
    for z in range(minz, maxz + 1):
        x0, y0, x1, y1 = tile_range(box, z)
        count = (x1 - x0 + 1) * (y1 - y0 + 1)
        result.append((z, count))
        total += count
    return result, total


def pad_box(west, east, south, north, margin_minutes):
    d = margin_minutes / 60.0
    return (max(-180.0, west - d), min(180.0, east + d),
            max(-90.0, south - d), min(90.0, north + d))


def resolution(z):
    """Metres of Web Mercator per pixel at zoom z."""
    return 2.0 * WORLD_HALF / (TILE_SIZE * (1 << z))


def pixel_to_mercator(px, py, z):
    """Web Mercator (x, y) of a world pixel position at zoom z (y down from the north edge)."""
    r = resolution(z)
    return px * r - WORLD_HALF, WORLD_HALF - py * r


def mercator_to_pixel(x, y, z):
    """World pixel position of a Web Mercator point at zoom z (fractions kept)."""
    r = resolution(z)
    return (x + WORLD_HALF) / r, (WORLD_HALF - y) / r


def tms_row(z, y):
    """The MBTiles row of XYZ row y: row 0 lies at the south edge."""
    return (1 << z) - 1 - y


class Metatile:
    """A block of tiles of one zoom level rendered as one image: columns x0..x1 and rows
    y0..y1, inclusive."""

    __slots__ = ("z", "x0", "y0", "x1", "y1")

    def __init__(self, z, x0, y0, x1, y1):
        self.z, self.x0, self.y0, self.x1, self.y1 = z, x0, y0, x1, y1

    @property
    def columns(self):
        return self.x1 - self.x0 + 1

    @property
    def rows(self):
        return self.y1 - self.y0 + 1

    @property
    def tiles(self):
        return self.columns * self.rows

    def pixel_box(self):
        """(left, top, right, bottom) in world pixels of its zoom."""
        return (self.x0 * TILE_SIZE, self.y0 * TILE_SIZE,
                (self.x1 + 1) * TILE_SIZE, (self.y1 + 1) * TILE_SIZE)

    def mercator_box(self, margin_px=0.0):
        """(xmin, ymin, xmax, ymax) in Web Mercator, grown by margin_px pixels each side."""
        left, top, right, bottom = self.pixel_box()
        xmin, ymax = pixel_to_mercator(left - margin_px, top - margin_px, self.z)
        xmax, ymin = pixel_to_mercator(right + margin_px, bottom + margin_px, self.z)
        return xmin, ymin, xmax, ymax

    def cells(self):
        """(x, y, column, row) of each tile, column and row counted within the metatile; in
        the order the tiles are written (columns west to east, each north to south)."""
        for x in range(self.x0, self.x1 + 1):
            for y in range(self.y0, self.y1 + 1):
                yield x, y, x - self.x0, y - self.y0

    def __repr__(self):
        return "Metatile(z={}, x={}..{}, y={}..{})".format(self.z, self.x0, self.x1,
                                                           self.y0, self.y1)


def metatiles(box, minz, maxz, side):
    """The metatiles over box, zoom by zoom, each level's in rows of blocks from the north-west:
    blocks of side x side tiles aligned on the grid (so that a level's blocks never depend on
    the box's corner), cut to the level's tiles."""
    for z in range(minz, maxz + 1):
        x0, y0, x1, y1 = tile_range(box, z)
        for by in range(y0 // side, y1 // side + 1):
            for bx in range(x0 // side, x1 // side + 1):
                yield Metatile(z, max(x0, bx * side), max(y0, by * side),
                               min(x1, bx * side + side - 1), min(y1, by * side + side - 1))
