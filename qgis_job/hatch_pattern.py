# -*- coding: utf-8 -*-
"""A pattern hatch's lines: the families of parallel, possibly dashed lines that its pattern
definition describes, clipped to its boundary.

A DXF HATCH with a pattern stores the pattern's line definitions itself, already scaled and
turned by the hatch's pattern scale and angle: per line an angle in degrees, a base point, an
offset from one line of the family to the next, and a list of dash lengths (positive a dash,
negative a gap, 0 a dot; none for a continuous line). Each line of a family is cut by the
boundary's rings as a scanline is (even-odd: holes stay empty), its dashes laid from its own
base point (base + n * offset) and kept where inside. Only the edges a line crosses are looked
at, so the work grows with the lines and crossings, not lines times edges; the result is one
MultiLineString in drawing coordinates. (Clipping parallel diagonal lines with GDAL's overlay
instead takes minutes for tens of thousands: their boxes all overlap.)

The work is bounded: a family that would take more than its share of MAX_SEGMENTS segments is
drawn with every n-th line only (a coarser spacing, the same angle and dashes), and with its
dashes joined into continuous lines where one line alone would be too many segments. A pattern
that dense is a tone at any zoom level where the hatch shows; its direction is kept."""

import math
import struct

# Segments of all the families of one hatch at most, before clipping. Tens of thousands of
# segments are clipped by GDAL in well under a second; a large area hatched at a small scale
# would otherwise ask for millions.
MAX_SEGMENTS = 50000
# A dot is drawn as a dash this part of the family's line spacing.
DOT_SHARE = 0.1
_EPSILON = 1e-12


def _ogr():
    from osgeo import ogr
    return ogr


def _definition(line):
    """(angle in degrees, (x, y), (dx, dy), [dash lengths]) of one pattern line."""
    angle, base, offset = line[0], line[1], line[2]
    dashes = list(line[3]) if len(line) > 3 and line[3] is not None else []
    return float(angle), (float(base[0]), float(base[1])), (float(offset[0]),
                                                            float(offset[1])), \
        [float(d) for d in dashes]


class _Family:
    """One pattern line's family: its direction u, normal n (the offset's side, so that the
    spacing is positive), the lines' positions across (s) and the pattern along (t)."""

    def __init__(self, definition):
        angle, base, offset, dashes = _definition(definition)
        radians = math.radians(angle)
        self.u = (math.cos(radians), math.sin(radians))
        self.n = (-self.u[1], self.u[0])
        spacing = offset[0] * self.n[0] + offset[1] * self.n[1]
        if spacing < 0:
            self.n, spacing = (-self.n[0], -self.n[1]), -spacing
        self.spacing = spacing
        self.base, self.offset = base, offset
        # line k lies at s0 + k * spacing across, its pattern begins at t0 + k * shift along
        self.s0 = base[0] * self.n[0] + base[1] * self.n[1]
        self.t0 = base[0] * self.u[0] + base[1] * self.u[1]
        self.shift = offset[0] * self.u[0] + offset[1] * self.u[1]
        self.dashes = dashes
        self.period = sum(abs(d) for d in dashes)
        self.drawn_per_period = sum(1 for d in dashes if d >= 0)
        self.solid = not dashes or self.period <= _EPSILON or self.drawn_per_period == 0
        self.valid = (spacing > _EPSILON and
                      all(math.isfinite(v) for v in (self.s0, self.t0, self.shift, spacing,
                                                     self.period)))

    def to_local(self, x, y):
        return (x * self.u[0] + y * self.u[1], x * self.n[0] + y * self.n[1])

    def to_world(self, t, s):
        return (t * self.u[0] + s * self.n[0], t * self.u[1] + s * self.n[1])

    def line_range(self, s_min, s_max):
        """Indexes k of the lines within [s_min, s_max)."""
        return (math.ceil((s_min - self.s0) / self.spacing),
                math.ceil((s_max - self.s0) / self.spacing) - 1)

    def segments_per_line(self, length):
        if self.solid:
            return 1.0
        return (length / self.period + 1.0) * self.drawn_per_period

    def crossings(self, rings, step):
        """{k: sorted t of the boundary's crossings} of every step-th line (k a multiple of
        step). A crossing at a vertex is counted once (each edge takes its lower end only)."""
        found = {}
        for ring in rings:
            local = [self.to_local(x, y) for x, y in ring]
            for (ta, sa), (tb, sb) in zip(local, local[1:] + local[:1]):
                if sa == sb:
                    continue
                if sa > sb:
                    ta, sa, tb, sb = tb, sb, ta, sa
                k0, k1 = self.line_range(sa, sb)
                k0 += (-k0) % step
                slope = (tb - ta) / (sb - sa)
                for k in range(k0, k1 + 1, step):
                    found.setdefault(k, []).append(ta + (self.s0 + k * self.spacing - sa) * slope)
        for values in found.values():
            values.sort()
        return found

    def segments(self, rings, step, solid):
        """(x0, y0, x1, y1) of each piece of every step-th line inside the rings."""
        dot = DOT_SHARE * self.spacing
        for k, ts in sorted(self.crossings(rings, step).items()):
            inside = [(ts[i], ts[i + 1]) for i in range(0, len(ts) - 1, 2) if ts[i + 1] > ts[i]]
            if not inside:
                continue
            s = self.s0 + k * self.spacing
            if solid:
                pieces = inside
            else:
                pieces = _cut(self._dashes(k, inside[0][0], inside[-1][1], dot), inside)
            for a, b in pieces:
                x0, y0 = self.to_world(a, s)
                x1, y1 = self.to_world(b, s)
                yield (x0, y0, x1, y1)

    def _dashes(self, k, t_min, t_max, dot):
        """(a, b) of line k's dashes over [t_min, t_max], the pattern begun at the line's own
        base point; a dot a dash of length dot around its place."""
        origin = self.t0 + k * self.shift
        start = origin + math.floor((t_min - origin) / self.period) * self.period
        while start < t_max:
            t = start
            for length in self.dashes:
                if length > 0:
                    yield (t, t + length)
                elif length == 0:
                    yield (t - dot / 2.0, t + dot / 2.0)
                t += abs(length)
            start += self.period


def _cut(dashes, inside):
    """The parts of the dashes (in order along the line) that lie within the inside intervals
    (sorted, apart)."""
    i = 0
    for a, b in dashes:
        while i < len(inside) and inside[i][1] <= a:
            i += 1
        j = i
        while j < len(inside) and inside[j][0] < b:
            lo, hi = max(a, inside[j][0]), min(b, inside[j][1])
            if hi > lo:
                yield (lo, hi)
            j += 1


def _multiline_wkb(segments):
    """WKB (little-endian) of a MultiLineString of two-point lines."""
    parts = [struct.pack("<BIIdddd", 1, 2, 2, x0, y0, x1, y1) for x0, y0, x1, y1 in segments]
    return struct.pack("<BII", 1, 5, len(parts)) + b"".join(parts)


def _rings(geometry, out):
    """The (x, y) vertices of every ring of a polygon, multipolygon or collection of them
    (the closing vertex left off)."""
    ogr = _ogr()
    if geometry is None or geometry.IsEmpty():
        return out
    flat = ogr.GT_Flatten(geometry.GetGeometryType())
    if flat in (ogr.wkbPolygon, ogr.wkbCurvePolygon):
        if flat != ogr.wkbPolygon:
            geometry = geometry.GetLinearGeometry()
        for i in range(geometry.GetGeometryCount()):
            ring = geometry.GetGeometryRef(i)
            points = [(ring.GetX(j), ring.GetY(j)) for j in range(ring.GetPointCount())]
            if len(points) > 1 and points[0] == points[-1]:
                points.pop()
            if len(points) >= 3:
                out.append(points)
    elif flat in (ogr.wkbMultiPolygon, ogr.wkbGeometryCollection, ogr.wkbMultiSurface):
        for i in range(geometry.GetGeometryCount()):
            _rings(geometry.GetGeometryRef(i), out)
    return out


def plan(families, box, max_segments=MAX_SEGMENTS):
    """(family, step, solid) for each family: every step-th line drawn, dashes joined where
    solid, so that each family stays within its share of max_segments over the box."""
    minx, maxx, miny, maxy = box
    corners = ((minx, miny), (maxx, miny), (minx, maxy), (maxx, maxy))
    share = max_segments / max(1, len(families))
    planned = []
    for family in families:
        local = [family.to_local(x, y) for x, y in corners]
        ts, ss = [t for t, _ in local], [s for _, s in local]
        k0, k1 = family.line_range(min(ss), max(ss) + family.spacing)
        lines = max(0, k1 - k0 + 1)
        if lines == 0:
            continue
        per_line = family.segments_per_line(max(ts) - min(ts))
        solid = family.solid or per_line > share
        per_line = 1.0 if solid else per_line
        step = max(1, int(math.ceil(lines * per_line / share)))
        planned.append((family, step, solid))
    return planned


def pattern_lines(boundary, definitions, max_segments=MAX_SEGMENTS):
    """The pattern lines of a hatch, clipped to its boundary: a MultiLineString in drawing
    coordinates, empty where nothing of the pattern lies inside.

    boundary: an OGR Polygon or MultiPolygon (holes kept); definitions: the pattern's lines as
    the HATCH stores them, each (angle in degrees, (base x, base y), (offset x, offset y),
    [dash lengths]), already scaled and turned by the hatch's pattern scale and angle."""
    ogr = _ogr()
    empty = ogr.Geometry(ogr.wkbMultiLineString)
    if boundary is None or boundary.IsEmpty() or not definitions:
        return empty
    rings = _rings(boundary, [])
    box = boundary.GetEnvelope()
    if not rings or not all(math.isfinite(v) for v in box):
        return empty
    families = [family for family in map(_Family, definitions) if family.valid]
    segments = []
    for family, step, solid in plan(families, box, max_segments):
        segments.extend(family.segments(rings, step, solid))
    if not segments:
        return empty
    return ogr.CreateGeometryFromWkb(_multiline_wkb(segments))
