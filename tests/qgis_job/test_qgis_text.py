# -*- coding: utf-8 -*-
"""Texts where the drawing puts them, under real QGIS: each case of dxf_fixtures.TEXT_CASES is
one text alone in its cell; one render at zoom 17, then the label's pixels are found around its
insertion point and measured: the direction they run in, where they start relative to the
point, and their colour.
"""
import math
import sqlite3

import numpy
import pytest

import dxf_fixtures
from conftest import driver_job, run_script, to_lonlat, world_pixel, write_job, zoom_picture

ZOOM = 17
BACKGROUND = numpy.array((255, 244, 176))
WHITE = numpy.array((255, 255, 255))
RED = (255, 0, 0)
BLACK = (0, 0, 0)
# yellow, the reader's colour 2 (1.04:1 on the background), darkened to 3:1 keeping its hue
YELLOW_SHADE = (145, 145, 0)
WINDOW = 110  # px around the insertion point that hold the label and nothing else


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    work = tmp_path_factory.mktemp("texts")
    dxf = work / "texts.dxf"
    dxf_fixtures.write_text_cases(dxf)
    ws = work / "ws"
    ws.mkdir()
    # The job renders into its workspace's out_temp; the final path is the host's to fill.
    package = ws / "render_temp.mbtiles"
    job = driver_job(dxf, work / "texts.mbtiles", package, 5186, ZOOM, ZOOM)
    run = run_script(write_job(ws / "job.json", **job))
    assert run.returncode == 0, run.describe()
    picture, left, top = zoom_picture(package, ZOOM)
    return picture, left, top, ws


def _case(case_id):
    for index, case in enumerate(dxf_fixtures.TEXT_CASES):
        if case[0] == case_id:
            return index, case
    raise KeyError(case_id)


def label_pixels(rendered, x, y, color):
    """Pixels of the label's letters near drawing point (x, y): (along-x, up-y) offsets in px
    from the point, and their colours. Letters are told from the background and from the white
    buffer around them by their colour (black letters: every channel dark)."""
    picture, left, top, _ = rendered
    lon, lat = to_lonlat(5186, x, y)
    px, py = world_pixel(lon, lat, ZOOM)
    col0, row0 = int(px - left) - WINDOW, int(py - top) - WINDOW
    window = picture[row0:row0 + 2 * WINDOW, col0:col0 + 2 * WINDOW].astype(int)
    if color == BLACK:
        mask = window.max(axis=2) < 110
    else:
        mask = ((numpy.abs(window - color).max(axis=2) < 110)
                & (numpy.abs(window - BACKGROUND).max(axis=2) > 100)
                & (numpy.abs(window - WHITE).max(axis=2) > 100))
    rows, cols = numpy.nonzero(mask)
    u = cols + col0 + 0.5 - (px - left)
    v = -(rows + row0 + 0.5 - (py - top))
    return u, v, window[rows, cols], window


def text_frame(u, v, angle):
    """Offsets turned into the text's own frame: along its baseline, and up from it."""
    a = math.radians(angle)
    return u * math.cos(a) + v * math.sin(a), -u * math.sin(a) + v * math.cos(a)


def orientation(u, v):
    """Direction of the pixel cloud's long axis, degrees in [0, 180)."""
    cov = numpy.cov(numpy.vstack([u, v]))
    values, vectors = numpy.linalg.eigh(cov)
    x, y = vectors[:, numpy.argmax(values)]
    return math.degrees(math.atan2(y, x)) % 180.0


def _angle_gap(a, b):
    d = abs(a - b) % 180.0
    return min(d, 180.0 - d)


# (case, expected angle, horizontal anchor, vertical anchor, letter colour)
PLACEMENTS = [
    ("angle 0", 0.0, "left", "base", RED),
    ("angle 30", 30.0, "left", "base", RED),
    ("angle 90", 90.0, "left", "base", RED),
    ("angle 180", 180.0, "left", "base", RED),
    ("anchor 5", 0.0, "centre", "middle", BLACK),
    ("anchor 9", 0.0, "right", "top", BLACK),
    ("mtext two lines", 0.0, "centre", "middle", BLACK),
    # the insert turns its block's 10-degree text by 45 degrees more
    ("block insert", 55.0, "left", "base", BLACK),
    ("white", 0.0, "left", "base", BLACK),
    ("yellow", 0.0, "left", "base", YELLOW_SHADE),
]
TOLERANCE_PX = 4.0


def _point(case_id):
    index, (_, kind, *_rest) = _case(case_id)
    if kind == "block":
        return dxf_fixtures.block_text_point(index)
    return dxf_fixtures.text_case_point(index)


@pytest.mark.parametrize("case_id, angle, hali, vali, color", PLACEMENTS,
                         ids=[p[0] for p in PLACEMENTS])
def test_label_sits_as_drawn(rendered, case_id, angle, hali, vali, color):
    u, v, colors, _ = label_pixels(rendered, *_point(case_id), color)
    assert len(u) >= 40, "no label letters found near the point"
    assert _angle_gap(orientation(u, v), angle) <= 4.0, orientation(u, v)
    along, up = text_frame(u, v, angle)
    start, end, bottom, top = along.min(), along.max(), up.min(), up.max()
    # where the letters start along the baseline, relative to the point
    expected_along = {"left": start, "centre": (start + end) / 2, "right": end}[hali]
    assert abs(expected_along) <= TOLERANCE_PX, (start, end)
    # and across it: capitals stand on the baseline; the middle and top anchors measure the
    # text's box, whose top lies above the capitals by the font's spare ascent
    if vali == "base":
        assert abs(bottom) <= TOLERANCE_PX, (bottom, top)
    elif vali == "middle":
        assert abs((bottom + top) / 2) <= TOLERANCE_PX, (bottom, top)
    else:
        assert -3 * TOLERANCE_PX <= top <= 0.5, (bottom, top)


def test_letters_run_along_their_angle_not_upright(rendered):
    """A text at 180 degrees reads upside down, running to the left of its point."""
    u, v, _, _ = label_pixels(rendered, *_point("angle 180"), RED)
    assert u.max() <= TOLERANCE_PX and u.min() < -30
    assert v.max() <= TOLERANCE_PX  # hangs below its baseline, upside down


@pytest.mark.parametrize("case_id, color, other", [
    # red reads well on the background (3.6:1) and keeps its colour
    ("angle 0", RED, BLACK),
    # white (1.1:1) does not and has no hue to keep: black instead
    ("white", BLACK, WHITE),
    # yellow does not either: a darker yellow, not black
    ("yellow", YELLOW_SHADE, BLACK),
])
def test_label_colour(rendered, case_id, color, other):
    u, _, colors, window = label_pixels(rendered, *_point(case_id), color)
    assert len(u) >= 40
    # the letters are of one colour: hardly any pixel of the window is dark unless they are
    dark = (window.max(axis=2) < 110).sum()
    if color == BLACK:
        assert dark == len(u)
    else:
        assert dark <= 5, dark


def test_two_line_mtext_stays_two_lines(rendered):
    u, v, _, _ = label_pixels(rendered, *_point("mtext two lines"), BLACK)
    rows = numpy.unique(numpy.round(v).astype(int))
    height = rows.max() - rows.min()
    single_u, single_v, _, _ = label_pixels(rendered, *_point("anchor 5"), BLACK)
    single = single_v.max() - single_v.min()
    assert height >= 2 * single, (height, single)
    # an empty band between the two lines
    gaps = numpy.diff(rows)
    assert gaps.max() >= 2, rows


def test_label_text_has_no_mtext_codes(rendered):
    """The words that labels show come from the drawing reader, which reads MTEXT codes."""
    ws = rendered[3]
    con = sqlite3.connect("file:{}?mode=ro".format(ws / "drawing.gpkg"), uri=True)
    try:
        texts = [t for (t,) in con.execute("SELECT Text FROM drawing WHERE Text IS NOT NULL "
                                           "AND rastrel_style LIKE 'LABEL(%'")]
    finally:
        con.close()
    assert "FIRST LINE\nSECOND LINE" in texts
    assert texts and not any("\\" in t or "{" in t or "}" in t for t in texts), texts


def test_crossing_labels_are_both_shown(rendered):
    """Labels stay where their texts are, so they cannot step aside: both are drawn."""
    red, _, _, _ = label_pixels(rendered, *_point("crossing"), RED)
    blue, _, _, _ = label_pixels(rendered, *_point("crossing"), (0, 0, 255))
    assert len(red) >= 40 and len(blue) >= 40, (len(red), len(blue))
