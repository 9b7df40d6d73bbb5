# -*- coding: utf-8 -*-
"""A pattern hatch's lines (hatch_pattern.py) against the pattern definitions that ezdxf writes
into a DXF: ANSI31, ANSI37, ANSI33 and BRICK at several scales and angles, read back from the saved
file as the copy step reads a HATCH's pattern lines."""
import math
import time

import ezdxf
import pytest
from osgeo import ogr

import hatch_pattern

# a square with a square hole, and an L-shaped area with a round hole, in drawing units
SQUARE = [(0, 0), (100, 0), (100, 100), (0, 100)]
SQUARE_HOLE = [(40, 40), (60, 40), (60, 60), (40, 60)]
ELL = [(10, 10), (130, 10), (130, 50), (60, 50), (60, 120), (10, 120)]
ROUND_HOLE = [(35 + 12 * math.cos(a / 20.0 * math.pi), 35 + 12 * math.sin(a / 20.0 * math.pi))
              for a in range(40)]
SHAPES = {"square with hole": (SQUARE, SQUARE_HOLE), "L with round hole": (ELL, ROUND_HOLE)}


def polygon(outer, hole):
    wkt = "POLYGON(({}),({}))".format(
        ",".join("{} {}".format(*p) for p in outer + outer[:1]),
        ",".join("{} {}".format(*p) for p in hole + hole[:1]))
    return ogr.CreateGeometryFromWkt(wkt)


def definitions_from_dxf(path, name, scale, angle, shape, tmp_path):
    """The pattern lines of a hatch of pattern `name` as ezdxf writes them and reads them back."""
    outer, hole = SHAPES[shape]
    doc = ezdxf.new("R2010")
    hatch = doc.modelspace().add_hatch(color=1)
    hatch.set_pattern_fill(name, scale=scale, angle=angle)
    hatch.paths.add_polyline_path(outer, is_closed=True)
    hatch.paths.add_polyline_path(hole, is_closed=True)
    doc.saveas(str(path))
    read = ezdxf.readfile(str(path)).modelspace().query("HATCH")[0]
    return [(line.angle, tuple(line.base_point), tuple(line.offset),
             list(line.dash_length_items)) for line in read.pattern.lines]


def segments(lines):
    out = []
    for i in range(lines.GetGeometryCount()):
        part = lines.GetGeometryRef(i)
        out.append((part.GetX(0), part.GetY(0), part.GetX(part.GetPointCount() - 1),
                    part.GetY(part.GetPointCount() - 1)))
    return out


def family_frames(definitions):
    """Per definition: (angle mod 180, unit u, unit normal n with positive spacing, spacing,
    s of the base point, t of the base point, shift along per line, dashes)."""
    frames = []
    for angle, base, offset, dashes in definitions:
        a = math.radians(angle)
        u = (math.cos(a), math.sin(a))
        n = (-u[1], u[0])
        spacing = offset[0] * n[0] + offset[1] * n[1]
        if spacing < 0:
            n, spacing = (-n[0], -n[1]), -spacing
        frames.append((angle % 180.0, u, n, spacing, base[0] * n[0] + base[1] * n[1],
                       base[0] * u[0] + base[1] * u[1], offset[0] * u[0] + offset[1] * u[1],
                       dashes))
    return frames


def on_family(seg, frame):
    """Whether a segment lies on one of a family's lines: its angle, and its place across a
    whole number of spacings from the base point. Returns the line's index or None."""
    angle, u, n, spacing, s0 = frame[:5]
    x0, y0, x1, y1 = seg
    seg_angle = math.degrees(math.atan2(y1 - y0, x1 - x0)) % 180.0
    if min(abs(seg_angle - angle), 180.0 - abs(seg_angle - angle)) > 1e-6 and \
            math.hypot(x1 - x0, y1 - y0) > 1e-9:
        return None
    s = ((x0 + x1) / 2.0) * n[0] + ((y0 + y1) / 2.0) * n[1]
    k = (s - s0) / spacing
    return int(round(k)) if abs(k - round(k)) < 1e-6 else None


CASES = [
    # pattern, scale, angle, shape
    ("ANSI31", 1.0, 0.0, "square with hole"),
    ("ANSI31", 2.5, 30.0, "L with round hole"),
    ("ANSI37", 1.5, 0.0, "square with hole"),
    ("ANSI37", 1.0, 15.0, "L with round hole"),
    ("ANSI33", 1.0, 0.0, "square with hole"),
    ("ANSI33", 2.0, 60.0, "L with round hole"),
]
IDS = ["{}-x{}-{}deg-{}".format(*c) for c in CASES]


@pytest.fixture
def hatched(tmp_path, request):
    name, scale, angle, shape = request.param
    definitions = definitions_from_dxf(tmp_path / "h.dxf", name, scale, angle, shape, tmp_path)
    boundary = polygon(*SHAPES[shape])
    return definitions, boundary, hatch_pattern.pattern_lines(boundary, definitions)


@pytest.mark.parametrize("hatched", CASES, ids=IDS, indirect=True)
def test_every_segment_lies_on_a_pattern_line(hatched):
    definitions, _, lines = hatched
    frames = family_frames(definitions)
    segs = segments(lines)
    assert len(segs) > 20
    stray = [s for s in segs if all(on_family(s, f) is None for f in frames)]
    assert stray == [], stray[:3]


@pytest.mark.parametrize("hatched", CASES, ids=IDS, indirect=True)
def test_nothing_outside_the_boundary_or_inside_the_hole(hatched):
    _, boundary, lines = hatched
    outside = lines.Difference(boundary.Buffer(1e-7))
    assert outside.IsEmpty() or outside.Length() < 1e-6, outside.Length()
    hole = ogr.Geometry(ogr.wkbPolygon)
    hole.AddGeometry(boundary.GetGeometryRef(1))
    inside_hole = lines.Intersection(hole.Buffer(-1e-7))
    assert inside_hole.IsEmpty() or inside_hole.Length() < 1e-6, inside_hole.Length()


@pytest.mark.parametrize("hatched", CASES, ids=IDS, indirect=True)
def test_spacing_and_coverage(hatched):
    """Each family's lines follow one another at its spacing (no line missing), and the
    total length is the area over the spacing times the share of each period drawn."""
    definitions, boundary, lines = hatched
    frames = family_frames(definitions)
    segs = segments(lines)
    expected = 0.0
    for frame in frames:
        dashes = frame[7]
        drawn = (sum(d for d in dashes if d > 0) / sum(abs(d) for d in dashes)) if dashes else 1.0
        expected += boundary.GetArea() * drawn / frame[3]
        ks = sorted({on_family(s, frame) for s in segs} - {None})
        steps = {b - a for a, b in zip(ks, ks[1:])}
        assert steps <= {1}, steps
    total = sum(math.hypot(x1 - x0, y1 - y0) for x0, y0, x1, y1 in segs)
    assert abs(total - expected) <= 0.03 * expected, (total, expected)


@pytest.mark.parametrize("name, scale, angle", [("ANSI33", 1.0, 0.0), ("ANSI33", 2.0, 60.0),
                                               ("ANSI33", 0.5, 90.0), ("BRICK", 0.5, 0.0),
                                               ("BRICK", 0.3, 30.0), ("staggered", 1.0, 0.0)])
def test_dashes_keep_their_lengths_and_start_at_the_base_point(tmp_path, name, scale, angle):
    """The pattern's dashed lines (ANSI33's second, BRICK's cross joints, and a family whose
    lines are each shifted along by the offset): away from the boundary each dash is as long as the pattern's
    dash, each gap as its gap, and the dashes begin a whole number of periods from the line's
    own base point (base + k * offset)."""
    if name == "staggered":
        # each line's dashes half a period along from the last's: the offset has a part along
        # the lines (ezdxf's own presets have none)
        definitions = [(90.0, (0.0, 0.0), (-6.35, 3.175), [3.175, -3.175])]
    else:
        definitions = definitions_from_dxf(tmp_path / "h.dxf", name, scale, angle,
                                           "square with hole", tmp_path)
    boundary = polygon(*SHAPES["square with hole"])
    frames = family_frames(definitions)
    dashed = [f for f in frames if len(f[7]) == 2]
    assert dashed
    inner = boundary.Buffer(-1e-6)
    lines = segments(hatch_pattern.pattern_lines(boundary, definitions))
    whole = 0
    for frame in dashed:
        angle_f, u, n, spacing, s0, t0, shift, dashes = frame
        # one dash and one gap, in either order (BRICK's cross joints begin with the gap)
        dash, gap = max(dashes), -min(dashes)
        period = dash + gap
        lead = 0.0 if dashes[0] > 0 else gap
        by_line = {}
        for seg in lines:
            k = on_family(seg, frame)
            if k is None:
                continue
            a = seg[0] * u[0] + seg[1] * u[1]
            b = seg[2] * u[0] + seg[3] * u[1]
            by_line.setdefault(k, []).append((min(a, b), max(a, b), seg))
        for k, pieces in by_line.items():
            pieces.sort()
            for (a, b, seg), (c, _, seg_next) in zip(pieces, pieces[1:]):
                # a dash, the gap after it and the next dash, all away from the boundary
                ends = sorted([seg[:2], seg[2:], seg_next[:2], seg_next[2:]],
                              key=lambda p: p[0] * u[0] + p[1] * u[1])
                span = ogr.CreateGeometryFromWkt("LINESTRING({} {},{} {})".format(
                    *ends[0], *ends[-1]))
                if inner.Contains(span):
                    assert abs(b - a - dash) < 1e-6, (k, b - a, dash)
                    assert abs(c - b - gap) < 1e-6, (k, c - b, gap)
                    phase = (a - lead - (t0 + k * shift)) / period
                    assert abs(phase - round(phase)) < 1e-6, (k, phase)
                    whole += 1
    assert whole >= 20, whole


def test_dots_are_short_dashes():
    """A dot (dash length 0) is drawn as a dash a tenth of the line spacing long, centred on
    its place."""
    definitions = [(0.0, (0.0, 0.0), (0.0, 2.0), [0.0, -1.0])]
    square = polygon([(0.3, 0.5), (50.3, 0.5), (50.3, 40.5), (0.3, 40.5)],
                     [(20.3, 19.5), (20.7, 19.5), (20.7, 20.5), (20.3, 20.5)])
    segs = segments(hatch_pattern.pattern_lines(square, definitions))
    lengths = [math.hypot(x1 - x0, y1 - y0) for x0, y0, x1, y1 in segs]
    assert len(segs) >= 900
    assert all(abs(length - 0.2) < 1e-9 for length in lengths), set(lengths)
    centres = {round((x0 + x1) / 2.0, 9) % 1.0 for x0, _, x1, _ in segs}
    assert centres <= {0.0, 1.0}, centres


def test_a_pattern_too_dense_is_drawn_coarser_within_the_cap(tmp_path):
    """ANSI31 at a scale of 1/2000 over a 100 x 100 square would need 89,000 lines: every
    other line is drawn (within MAX_SEGMENTS), at the same angle, in well under a few
    seconds."""
    definitions = definitions_from_dxf(tmp_path / "h.dxf", "ANSI31", 0.0005, 0.0,
                                       "square with hole", tmp_path)
    boundary = polygon(*SHAPES["square with hole"])
    frame = family_frames(definitions)[0]
    full = boundary.GetArea() / frame[3]
    started = time.perf_counter()
    lines = hatch_pattern.pattern_lines(boundary, definitions)
    elapsed = time.perf_counter() - started
    segs = segments(lines)
    ks = sorted({on_family(s, frame) for s in segs})
    assert None not in ks
    # one line in two: their indexes two apart, as many lines as the cap allows and no more
    assert {b - a for a, b in zip(ks, ks[1:])} == {2}
    assert len(ks) <= hatch_pattern.MAX_SEGMENTS
    assert 0.45 * full <= lines.Length() <= 0.55 * full, (lines.Length(), full)
    assert elapsed < 5.0, elapsed


def test_dashes_too_many_for_one_line_are_joined():
    """Nine lines of 50,000 dashes each: the lines are drawn continuous (the hole takes a metre
    out of one)."""
    definitions = [(0.0, (0.0, 0.0), (0.0, 10.0), [0.001, -0.001])]
    square = polygon([(0, 5), (100, 5), (100, 95), (0, 95)], [(50, 49), (51, 49), (51, 51),
                                                              (50, 51)])
    lines = hatch_pattern.pattern_lines(square, definitions)
    assert lines.GetGeometryCount() == 10
    assert abs(lines.Length() - (9 * 100 - 1)) < 1e-6, lines.Length()


@pytest.mark.parametrize("what, boundary, definitions", [
    ("between two lines", "POLYGON((1 1.2,5 1.2,5 1.8,1 1.8,1 1.2))",
     [(0.0, (0.0, 0.0), (0.0, 1.0), [])]),
    ("no definitions", "POLYGON((0 0,5 0,5 5,0 5,0 0))", []),
    ("empty boundary", "POLYGON EMPTY", [(0.0, (0.0, 0.0), (0.0, 1.0), [])]),
    ("offset along the lines only", "POLYGON((0 0,5 0,5 5,0 5,0 0))",
     [(0.0, (0.0, 0.0), (3.0, 0.0), [])]),
])
def test_nothing_to_draw_is_an_empty_multilinestring(what, boundary, definitions):
    lines = hatch_pattern.pattern_lines(ogr.CreateGeometryFromWkt(boundary), definitions)
    assert ogr.GT_Flatten(lines.GetGeometryType()) == ogr.wkbMultiLineString, what
    assert lines.IsEmpty(), what


def test_multipolygon_parts_are_each_hatched():
    two = ogr.CreateGeometryFromWkt("MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),"
                                    "((20 0,30 0,30 10,20 10,20 0)))")
    lines = hatch_pattern.pattern_lines(two, [(0.0, (0.0, 0.5), (0.0, 1.0), [])])
    assert lines.GetGeometryCount() == 20
    assert abs(lines.Length() - 200.0) < 1e-9
