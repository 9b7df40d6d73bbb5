# -*- coding: utf-8 -*-
"""Linetypes and lineweights under real QGIS, measured on the stitched tiles.

Each case is one straight line 180 m long, west to east, on a row of its own in a drawing made
with ezdxf near the central meridian of EPSG:5186 (grid north is true north there, so the line is
a row of pixels). Two drawings: $LTSCALE 1 and $LTSCALE 2. Dash patterns are the drawing's own
linetypes (not ezdxf's presets), so the expected gaps follow from the table below alone.
"""
import math

import ezdxf
import numpy
import pytest

from conftest import to_lonlat, world_pixel, zoom_picture
from test_qgis_look import run_job

ORIGIN = (200000.0, 550000.0)
LENGTH = 180.0
ROW = 25.0
BACKGROUND = (255, 244, 176)
ZOOMS = (17, 19)

# name: (dash, gap, dash, gap, ...) in drawing units, 0 a dot
LINETYPES = {
    "DASH5": (2.4, 0.6),
    "CTR": (5.0, 1.0, 1.0, 1.0),
    "DOTS": (0.0, 1.0),
    "DASHDOTS": (2.5, 0.75, 0.0, 0.75),
}

# (id, $LTSCALE, layer's linetype, entity's linetype, entity's linetype scale, lineweight,
#  layer's lineweight, {zoom: "dashed" or "solid"})
# A pattern is "solid" at a zoom where it repeats over fewer than a few pixels; the cases are
# chosen far from that limit either way (ground metres are 1.26 Web Mercator metres here,
# 0.30 m a pixel at zoom 19 and 1.19 m at zoom 17).
LINE_CASES = [
    ("dash by entity", 1, None, "DASH5", 1.0, None, None, {17: "solid", 19: "dashed"}),
    ("centre by layer", 1, "CTR", None, 1.0, None, None, {19: "dashed"}),
    ("dots by entity", 1, None, "DOTS", 2.0, None, None, {17: "solid", 19: "dashed"}),
    ("too fine", 1, None, "DASH5", 0.15, None, None, {17: "solid", 19: "solid"}),
    ("thick dots", 1, None, "DOTS", 6.0, 200, None, {19: "dashed"}),
    ("ltscale and entity scale", 2, None, "DASH5", 3.0, None, None,
     {17: "dashed", 19: "dashed"}),
    ("ltscale by layer", 2, "CTR", None, 1.0, None, None, {19: "dashed"}),
    ("dash dot", 2, None, "DASHDOTS", 2.0, 50, None, {17: "dashed", 19: "dashed"}),
]

# (id, entity's lineweight, layer's lineweight, width in pixels at 96 dpi)
WEIGHT_CASES = [
    ("0.13 mm by entity", 13, None, 1.0),
    ("0.50 mm by entity", 50, None, 0.50 / 25.4 * 96),
    ("2.00 mm by entity", 200, None, 2.00 / 25.4 * 96),
    ("0.50 mm by layer", -1, 50, 0.50 / 25.4 * 96),
    ("2.00 mm by layer", -1, 200, 2.00 / 25.4 * 96),
    ("weight 0", 0, None, 1.0),
    ("no weight", None, None, 1.0),
]


def _pattern(linetype):
    return LINETYPES[linetype]


def write_drawing(path, ltscale, line_cases, weight_cases):
    """The cases of one $LTSCALE, one row each; hidden lines (a layer that is off) on the
    rows after them. Returns {case id: (x0, y)}."""
    doc = ezdxf.new("R2010")
    doc.header["$LTSCALE"] = ltscale
    for name, pattern in LINETYPES.items():
        dxf_pattern = [sum(pattern)]
        for i, length in enumerate(pattern):
            dxf_pattern.append(length if i % 2 == 0 else -length)
        doc.linetypes.add(name, pattern=dxf_pattern, description=name)
    msp = doc.modelspace()
    x0, y0 = ORIGIN
    rows = {}
    row = 0
    for case in line_cases:
        case_id, _, layer_lt, entity_lt, entity_scale, weight, layer_weight, _ = case
        layer = "L{}".format(row)
        doc.layers.add(layer, color=7, linetype=layer_lt or "Continuous",
                       lineweight=layer_weight if layer_weight is not None else -3)
        attribs = {"layer": layer, "color": 256}
        if entity_lt:
            attribs["linetype"] = entity_lt
        if entity_scale != 1.0:
            attribs["ltscale"] = entity_scale
        if weight is not None:
            attribs["lineweight"] = weight
        y = y0 + row * ROW
        msp.add_line((x0, y), (x0 + LENGTH, y), dxfattribs=attribs)
        rows[case_id] = (x0, y)
        row += 1
    for case_id, weight, layer_weight, _ in weight_cases:
        layer = "W{}".format(row)
        doc.layers.add(layer, color=7,
                       lineweight=layer_weight if layer_weight is not None else -3)
        attribs = {"layer": layer, "color": 256}
        if weight is not None:
            attribs["lineweight"] = weight
        y = y0 + row * ROW
        msp.add_line((x0, y), (x0 + LENGTH, y), dxfattribs=attribs)
        rows[case_id] = (x0, y)
        row += 1
    if weight_cases:
        # hidden: a thick dashed line and a plain one on a layer that is off
        hidden = doc.layers.add("HIDDEN", color=1)
        hidden.off()
        for case_id, attribs in (("hidden thick dashed", {"lineweight": 200, "linetype": "DASH5",
                                                          "ltscale": 3.0}),
                                 ("hidden plain", {})):
            y = y0 + row * ROW
            msp.add_line((x0, y), (x0 + LENGTH, y), dxfattribs=dict(attribs, layer="HIDDEN"))
            rows[case_id] = (x0, y)
            row += 1
    # a frame around everything, well away from the rows
    top = row * ROW
    for a, b in (((-20, -20), (LENGTH + 20, -20)), ((LENGTH + 20, -20), (LENGTH + 20, top)),
                 ((LENGTH + 20, top), (-20, top)), ((-20, top), (-20, -20))):
        msp.add_line((x0 + a[0], y0 + a[1]), (x0 + b[0], y0 + b[1]), dxfattribs={"color": 8})
    doc.saveas(str(path))
    return rows


@pytest.fixture(scope="module")
def drawn(tmp_path_factory):
    """{$LTSCALE: (rows, {zoom: (picture, left, top)})}, each drawing converted once."""
    work = tmp_path_factory.mktemp("lines")
    out = {}
    for ltscale in (1, 2):
        dxf = work / "lines_{}.dxf".format(ltscale)
        rows = write_drawing(dxf, ltscale, [c for c in LINE_CASES if c[1] == ltscale],
                             WEIGHT_CASES if ltscale == 1 else [])
        package, _, _ = run_job(work, "lines_{}".format(ltscale), dxf, ZOOMS[0], ZOOMS[1],
                                force_text=False)
        out[ltscale] = (rows, {z: zoom_picture(package, z) for z in ZOOMS})
    return out


def luminance(pixels):
    pixels = numpy.asarray(pixels, dtype=float)
    return 0.299 * pixels[..., 0] + 0.587 * pixels[..., 1] + 0.114 * pixels[..., 2]


BG_LUMA = luminance(BACKGROUND)


def line_profile(drawn_level, x0, y, half_rows, margin_m=4.0):
    """Ink coverage around a west-east line from (x0, y) to (x0 + LENGTH, y): an array of
    (columns, 2 * half_rows + 1) coverages (0 background, 1 black), and the pixels per drawing
    metre along it. The line's ends (margin_m) are left out."""
    picture, left, top = drawn_level[0]
    z = drawn_level[1]
    ends = []
    for x in (x0 + margin_m, x0 + LENGTH - margin_m):
        lon, lat = to_lonlat(5186, x, y)
        px, py = world_pixel(lon, lat, z)
        ends.append((px - left, py - top))
    (c0, r0), (c1, r1) = ends
    columns = numpy.arange(int(math.ceil(c0)), int(math.floor(c1)) + 1)
    rows = numpy.rint(r0 + (columns - c0) * (r1 - r0) / (c1 - c0)).astype(int)
    offsets = numpy.arange(-half_rows, half_rows + 1)
    window = picture[rows[:, None] + offsets[None, :], columns[:, None]]
    coverage = numpy.clip((BG_LUMA - luminance(window)) / BG_LUMA, 0.0, 1.0)
    return coverage, (c1 - c0) / (LENGTH - 2 * margin_m)


def level(drawn, ltscale, z):
    rows, pictures = drawn[ltscale]
    return rows, (pictures[z], z)


def count_gaps(ink):
    """Runs of columns without ink that have ink on both sides."""
    inked = numpy.nonzero(ink)[0]
    if len(inked) < 2:
        return 0
    inner = ink[inked[0]:inked[-1] + 1].astype(int)
    return int((numpy.diff(inner) == -1).sum())


def expected_gaps(pattern, scale, window_m):
    """Gaps of a pattern (drawing units, times scale) that lie whole within the window of
    the line (start, end) measured from the line's start."""
    start, end = window_m
    lengths = [length * scale for length in pattern]
    position, count = 0.0, 0
    while position < end:
        for i, length in enumerate(lengths):
            if i % 2 and start < position and position + length < end:
                count += 1
            position += length
    return count


def case_row(case_id):
    return next(c for c in LINE_CASES if c[0] == case_id)


@pytest.mark.parametrize("case_id, z", [(c[0], z) for c in LINE_CASES for z in sorted(c[7])],
                         ids=["{}-z{}".format(c[0], z) for c in LINE_CASES for z in sorted(c[7])])
def test_linetype_gaps_along_the_line(drawn, case_id, z):
    """Gaps counted along the line against those its pattern gives over the same length, at
    a zoom where the pattern shows; none where it is too fine to show."""
    _, ltscale, layer_lt, entity_lt, entity_scale, weight, _, looks = case_row(case_id)
    rows, drawn_level = level(drawn, ltscale, z)
    x0, y = rows[case_id]
    width_px = max(1.0, (weight or 0) / 100.0 / 25.4 * 96)
    coverage, px_per_m = line_profile(drawn_level, x0, y, int(width_px / 2) + 3)
    across = coverage.sum(axis=1)
    # a column is ink where it carries a quarter of the line's full width
    ink = across > 0.25 * width_px
    gaps = count_gaps(ink)
    if looks[z] == "solid":
        assert gaps == 0 and ink.mean() > 0.97, (case_id, z, gaps, ink.mean())
        return
    pattern = _pattern(entity_lt or layer_lt)
    margin = 4.0
    want = expected_gaps(pattern, ltscale * entity_scale, (margin, LENGTH - margin))
    assert want >= 8, want
    assert abs(gaps - want) <= max(2, 0.05 * want), (case_id, z, gaps, want)


@pytest.mark.parametrize("case_id, weight, layer_weight, want_px", WEIGHT_CASES,
                         ids=[c[0] for c in WEIGHT_CASES])
@pytest.mark.parametrize("z", ZOOMS)
def test_lineweight_width_in_pixels(drawn, case_id, weight, layer_weight, want_px, z):
    """The stroke's width (ink summed across the line) is the weight at 96 dpi at every zoom,
    at least a pixel."""
    rows, drawn_level = level(drawn, 1, z)
    x0, y = rows[case_id]
    coverage, _ = line_profile(drawn_level, x0, y, 10)
    width = float(numpy.median(coverage.sum(axis=1)))
    assert abs(width - want_px) <= max(0.3, 0.08 * want_px), (case_id, z, width, want_px)


@pytest.mark.parametrize("case_id", ["hidden thick dashed", "hidden plain"])
@pytest.mark.parametrize("z", ZOOMS)
def test_hidden_pen_leaves_no_ink(drawn, case_id, z):
    rows, drawn_level = level(drawn, 1, z)
    x0, y = rows[case_id]
    coverage, _ = line_profile(drawn_level, x0, y, 10)
    assert coverage.sum(axis=1).max() < 0.3, (case_id, z, coverage.sum(axis=1).max())


def test_dashes_continue_across_tile_edges(drawn, tmp_path):
    """Each tile drawn alone (metatile 1) shows the dashes where one render of the whole area
    shows them: QGIS does not start the pattern again where it cuts a line at a tile's edge."""
    work = tmp_path
    dxf = work / "edges.dxf"
    write_drawing(dxf, 2, [c for c in LINE_CASES if c[1] == 2], [])
    single, _, _ = run_job(work, "single", dxf, 19, 19, force_text=False, metatile=1)
    whole, _, _ = run_job(work, "whole", dxf, 19, 19, force_text=False, metatile=16)
    a, left, top = zoom_picture(single, 19)
    b, left2, top2 = zoom_picture(whole, 19)
    assert (left, top) == (left2, top2) and a.shape == b.shape
    diff = numpy.abs(a.astype(int) - b.astype(int)).max(axis=2)
    # JPEG noise only; a pattern begun again at an edge moves whole dashes (differences > 100)
    assert (diff > 100).sum() < 20, (diff > 100).sum()


# ----------------------------------------------------------------------------- CAD-like picture

REFERENCE_CASES = [
    # linetypes by entity, whose dashes the CAD-like picture draws as a CAD program does (its
    # dots are mostly lost, and it takes no linetype from a layer)
    ("dash by entity", 19),
    ("ltscale and entity scale", 17),
    ("ltscale and entity scale", 19),
]


@pytest.fixture(scope="module")
def reference_drawn(tmp_path_factory):
    """{$LTSCALE: (dxf, package, rows)} for the CAD-like comparison."""
    work = tmp_path_factory.mktemp("lines_ref")
    out = {}
    for ltscale in (1, 2):
        dxf = work / "lines_{}.dxf".format(ltscale)
        rows = write_drawing(dxf, ltscale, [c for c in LINE_CASES if c[1] == ltscale], [])
        package, _, _ = run_job(work, "ref_{}".format(ltscale), dxf, 17, 19, force_text=False)
        out[ltscale] = (dxf, package, rows)
    return out


@pytest.mark.parametrize("case_id, z", REFERENCE_CASES,
                         ids=["{}-z{}".format(c, z) for c, z in REFERENCE_CASES])
def test_gaps_as_in_the_cad_like_picture(reference_drawn, case_id, z):
    """The gaps along the line on the tiles and in ezdxf's CAD-like picture of the same ground
    box at the same pixel size (side by side in /tmp/look-lines/)."""
    import os

    import cad_reference as cad

    ltscale = case_row(case_id)[1]
    dxf, package, rows = reference_drawn[ltscale]
    x0, y = rows[case_id]
    box = (x0 + 4.0, y - 6.0, x0 + LENGTH - 4.0, y + 6.0)
    tiles = cad.tiles_picture(package, z, 5186, box)
    reference = cad.reference_picture(dxf, box, tiles.shape[:2])
    os.makedirs("/tmp/look-lines", exist_ok=True)
    cad.side_by_side("/tmp/look-lines/ref_{}_z{}.png".format(case_id.replace(" ", "_"), z),
                     reference, tiles)
    row = cad.metres_to_rows(5186, box, z, y)
    counts = []
    for picture in (reference, tiles):
        # ink summed across the line, column by column; the reference's thin strokes are faint
        # and the tiles' gaps softened by JPEG, so a column is ink where it holds over a third
        # of what the line's solid parts hold
        across = numpy.clip((BG_LUMA - luminance(picture[row - 3:row + 4])) / BG_LUMA,
                            0.0, 1.0).sum(axis=0)
        full = numpy.percentile(across, 90)
        assert full > 0.2, full
        counts.append(count_gaps(across > full / 3.0))
    assert counts[0] >= 8, counts
    assert abs(counts[0] - counts[1]) <= max(2, 0.05 * counts[0]), counts
