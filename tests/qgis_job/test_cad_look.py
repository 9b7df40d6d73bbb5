# -*- coding: utf-8 -*-
"""The drawing as the CAD program shows it: block symbols with fills, nested blocks, paper
space, hidden layers and attributes, wide polylines and a drawing in code page 949 with a
TrueType text style. Each small drawing is converted with the real QGIS and its stitched
tiles are measured against ezdxf's CAD-like picture of the same ground box (cad_reference).

The reader of the DXF's own text (cad_look) is checked against what ezdxf wrote."""
import math
import sys
from pathlib import Path

import ezdxf
import numpy
import pytest

import cad_reference as ref
from conftest import driver_job, run_script, write_job

import cad_look
import dxf_source

EPSG = 5186
X0, Y0 = 200000.0, 550000.0
RED = (255, 0, 0)
SIDE_BY_SIDE = Path("/tmp/rastrel-look")


# ----------------------------------------------------------------------------- drawings

def _doc(version="R2010"):
    doc = ezdxf.new(version)
    return doc, doc.modelspace()


def draw_symbols(path):
    """A triangulation point (circle and SOLID), a manhole (circle and solid HATCH) and a
    flag block nested in another, all red, side by side."""
    doc, msp = _doc()
    tri = doc.blocks.new("삼각점")
    tri.add_circle((0, 0), 1.5, dxfattribs={"color": 1})
    tri.add_solid([(-1, -0.6), (1, -0.6), (0, 1.1)], dxfattribs={"color": 1})
    manhole = doc.blocks.new("MH")
    manhole.add_circle((0, 0), 1.5, dxfattribs={"color": 1})
    hatch = manhole.add_hatch(color=1)
    hatch.paths.add_polyline_path([(-1, -1), (1, -1), (1, 1), (-1, 1)], is_closed=True)
    flag = doc.blocks.new("FLAG")
    flag.add_solid([(0, 0), (0, 2), (1.5, 1)], dxfattribs={"color": 1})
    flag.add_line((0, 0), (0, 2), dxfattribs={"color": 1})
    pole = doc.blocks.new("POLE")
    pole.add_line((0, -2), (0, 0), dxfattribs={"color": 1})
    pole.add_blockref("FLAG", (0, 0))
    big = {"xscale": 4, "yscale": 4}
    msp.add_blockref("삼각점", (X0 + 10, Y0 + 10), dxfattribs=big)
    msp.add_blockref("MH", (X0 + 30, Y0 + 10), dxfattribs=big)
    msp.add_blockref("POLE", (X0 + 50, Y0 + 10), dxfattribs=big)
    # a survey point whose number is an attribute of an insert inside another block
    station = doc.blocks.new("측점")
    station.add_circle((0, 0), 0.3, dxfattribs={"color": 1})
    station.add_attdef("NO", (0.5, 0), dxfattribs={"height": 1.0})
    group = doc.blocks.new("측점군")
    inner = group.add_blockref("측점", (2, 1))
    inner.add_attrib("NO", "P17", (2.5, 1), dxfattribs={"height": 1.0, "color": 1})
    group.add_line((0, 0), (4, 0), dxfattribs={"color": 1})
    msp.add_blockref("측점군", (X0 + 70, Y0 + 10), dxfattribs={"xscale": 3, "yscale": 3,
                                                             "rotation": 30})
    msp.add_line((X0, Y0), (X0 + 80, Y0))
    doc.saveas(path)


def draw_unseen(path):
    """Lines and texts on an OFF and a FROZEN layer, an invisible attribute, a paper-space
    title block whose lines reach over the model; one visible line for the extent."""
    doc, msp = _doc()
    doc.layers.add("꺼짐", color=1).off()
    doc.layers.add("동결", color=1).freeze()
    msp.add_line((X0, Y0), (X0 + 30, Y0))
    msp.add_line((X0, Y0 + 10), (X0 + 30, Y0 + 10), dxfattribs={"layer": "꺼짐", "color": 1})
    msp.add_text("OFF", dxfattribs={"layer": "꺼짐", "height": 2}).set_placement((X0, Y0 + 12))
    msp.add_line((X0, Y0 + 20), (X0 + 30, Y0 + 20), dxfattribs={"layer": "동결", "color": 1})
    msp.add_text("FROZEN", dxfattribs={"layer": "동결", "height": 2}).set_placement(
        (X0, Y0 + 22))
    point = doc.blocks.new("PT")
    point.add_circle((0, 0), 0.3)
    point.add_attdef("CODE", (0.5, 0), dxfattribs={"height": 1})
    insert = msp.add_blockref("PT", (X0 + 20, Y0 + 5))
    attrib = insert.add_attrib("CODE", "숨은코드", (X0 + 20.5, Y0 + 5), dxfattribs={"color": 1})
    attrib.is_invisible = True
    dimension = msp.add_linear_dim(base=(X0, Y0 + 30), p1=(X0, Y0 + 28), p2=(X0 + 20, Y0 + 28))
    dimension.render()
    paper = doc.layout("Layout1")
    paper.add_lwpolyline([(0, 0), (420, 0), (420, 297), (0, 297)], close=True)
    paper.add_line((X0, Y0 + 15), (X0 + 30, Y0 + 15), dxfattribs={"color": 1})
    doc.saveas(path)


def draw_wide(path):
    """A 4 m wide polyline, one from 1 m to 7 m wide, and one with a bulge, 1 m wide."""
    doc, msp = _doc()
    msp.add_lwpolyline([(X0, Y0), (X0 + 40, Y0)], dxfattribs={"const_width": 4.0})
    msp.add_lwpolyline([(X0, Y0 + 10, 1.0, 7.0), (X0 + 40, Y0 + 10, 0, 0)], format="xyseb")
    msp.add_lwpolyline([(X0, Y0 + 16, 0, 0, -1.0), (X0 + 10, Y0 + 16, 0, 0, 0)],
                       format="xyseb", dxfattribs={"const_width": 1.0})
    doc.saveas(path)


def draw_cp949(path):
    """An R2000 drawing in code page 949 whose text style is a TrueType font named in
    Hangul."""
    doc = ezdxf.new("R2000")
    doc.header["$DWGCODEPAGE"] = "ANSI_949"
    style = doc.styles.new("한글", dxfattribs={"font": "malgun.ttf"})
    style.set_extended_font_data("맑은 고딕")
    msp = doc.modelspace()
    msp.add_text("기준점 TP1", dxfattribs={"style": "한글", "height": 2}).set_placement(
        (X0 + 2, Y0 + 5))
    msp.add_line((X0, Y0), (X0 + 30, Y0))
    doc.saveas(path, encoding="cp949")


def draw_masked(path):
    """Blue lines, a WIPEOUT over part of them and a text over the mask; a red SPLINE given
    by its fit points only."""
    doc, msp = _doc()
    for i in range(10):
        msp.add_line((X0, Y0 + i), (X0 + 20, Y0 + i), dxfattribs={"color": 5})
    msp.add_wipeout([(X0 + 5, Y0 + 2), (X0 + 12, Y0 + 2), (X0 + 12, Y0 + 7), (X0 + 5, Y0 + 7)])
    msp.add_text("W", dxfattribs={"height": 3}).set_placement((X0 + 7, Y0 + 3))
    msp.add_spline(fit_points=SPLINE_FIT, dxfattribs={"color": 1})
    msp.add_line((X0, Y0 + 25), (X0 + 20, Y0 + 25))
    doc.saveas(path)


def draw_points(pdmode, pdsize):
    def draw(path):
        doc, msp = _doc()
        doc.header["$PDMODE"] = pdmode
        doc.header["$PDSIZE"] = pdsize
        msp.add_point((X0 + 10, Y0 + 10), dxfattribs={"color": 1})
        msp.add_line((X0, Y0), (X0 + 20, Y0))
        doc.saveas(path)
    return draw


def draw_hatches(path):
    """ANSI31 and ANSI37 pattern hatches and a solid one, each 15 m square with a 5 m hole,
    red; a block holding an ANSI31 hatch."""
    doc, msp = _doc()
    for i, name in enumerate(("ANSI31", "ANSI37", "SOLID")):
        x = X0 + 20 * i
        hatch = msp.add_hatch(color=1)
        hatch.paths.add_polyline_path([(x, Y0), (x + 15, Y0), (x + 15, Y0 + 15), (x, Y0 + 15)],
                                      is_closed=True)
        hatch.paths.add_polyline_path([(x + 5, Y0 + 5), (x + 10, Y0 + 5), (x + 10, Y0 + 10),
                                       (x + 5, Y0 + 10)], is_closed=True)
        if name != "SOLID":
            hatch.set_pattern_fill(name, scale=0.5, color=1)
    block = doc.blocks.new("빗금")
    inside = block.add_hatch(color=1)
    inside.paths.add_polyline_path([(0, 0), (10, 0), (10, 10), (0, 10)], is_closed=True)
    inside.set_pattern_fill("ANSI31", scale=0.5, color=1)
    block.add_circle((5, 5), 1)
    msp.add_blockref("빗금", (X0 + 60, Y0))
    # scaled and turned: its pattern's lines turn and widen with it
    msp.add_blockref("빗금", (X0 + 90, Y0), dxfattribs={"xscale": 1.5, "yscale": 1.5,
                                                      "rotation": 30})
    doc.saveas(path)


def draw_mtext(path):
    """A left-attached MTEXT 24 m wide, 3 m letters (drawn at their true size at zoom 19),
    whose words run over several lines, with a stacked fraction."""
    doc, msp = _doc()
    msp.add_mtext("STATION NUMBERS AND LEVELS OF THE POINTS \\S1/2; END",
                  dxfattribs={"char_height": 3, "width": 24, "insert": (X0 + 5, Y0 + 30),
                              "attachment_point": 1})
    msp.add_line((X0, Y0), (X0 + 40, Y0))
    doc.saveas(path)


SPLINE_FIT = [(X0, Y0 + 12), (X0 + 5, Y0 + 17), (X0 + 10, Y0 + 12), (X0 + 15, Y0 + 16),
              (X0 + 20, Y0 + 13)]


DRAWINGS = {"masked": draw_masked, "symbols": draw_symbols, "unseen": draw_unseen, "wide": draw_wide,
            "cp949": draw_cp949, "hatches": draw_hatches, "mtext": draw_mtext, "points 35": draw_points(35, 2.0),
            "points 66": draw_points(66, 3.0), "points 1": draw_points(1, 2.0)}


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """{name: (dxf, package, run)} of each drawing converted at zoom 17-19, made on first use."""
    work = tmp_path_factory.mktemp("cad_look")
    done = {}

    def get(name):
        if name not in done:
            dxf = work / (name + ".dxf")
            DRAWINGS[name](str(dxf))
            ws = work / (name + "_ws")
            ws.mkdir()
            package = ws / "render_temp.mbtiles"
            job = driver_job(dxf, work / (name + ".mbtiles"), package, EPSG, 17, 19)
            run = run_script(write_job(ws / "job.json", **job))
            assert run.returncode == 0, run.describe()
            done[name] = (dxf, package, run)
        return done[name]
    return get


def pictures(converted, name, z, box):
    """(tiles, reference) over a ground box at zoom z; both written side by side for a look."""
    dxf, package, _ = converted(name)
    tiles = ref.tiles_picture(package, z, EPSG, box)
    cad = ref.reference_picture(dxf, box, tiles.shape[:2])
    SIDE_BY_SIDE.mkdir(exist_ok=True)
    ref.side_by_side(SIDE_BY_SIDE / "{}_z{}_{}.png".format(name, z, int(box[0] - X0)), cad, tiles)
    return tiles, cad


# ----------------------------------------------------------------------------- under QGIS

@pytest.mark.parametrize("what, box", [
    ("triangulation point: circle and SOLID", (X0 + 2, Y0 + 2, X0 + 18, Y0 + 18)),
    ("manhole: circle and solid HATCH", (X0 + 22, Y0 + 2, X0 + 38, Y0 + 18)),
    ("nested flag block", (X0 + 45, Y0 + 1, X0 + 57, Y0 + 20)),
])
def test_block_symbols_show_their_fills(converted, what, box):
    tiles, cad = pictures(converted, "symbols", 19, box)
    expected = ref.colour_mask(cad, RED).sum()
    seen = ref.colour_mask(tiles, RED).sum()
    assert expected > 50, "the reference draws the symbol"
    assert 0.6 * expected <= seen <= 1.6 * expected, (what, expected, seen)


def test_attribute_of_an_insert_inside_a_block_is_shown(converted):
    """The point number of a survey point inside a group block, where the CAD program shows
    it (GDAL reads such attributes on some versions only)."""
    box = (X0 + 68, Y0 + 10, X0 + 80, Y0 + 22)
    tiles, cad = pictures(converted, "symbols", 19, box)
    spots = []
    for picture in (cad, tiles):
        rows, columns = numpy.nonzero(ref.tinted(picture, "red"))
        assert rows.size > 20
        spots.append((rows.mean(), columns.mean()))
    assert math.dist(*spots) <= 8, spots


@pytest.mark.parametrize("what, box", [
    ("line and text on an OFF layer", (X0 - 1, Y0 + 9, X0 + 31, Y0 + 15)),
    ("line and text on a FROZEN layer", (X0 - 1, Y0 + 19, X0 + 31, Y0 + 25)),
    ("invisible attribute", (X0 + 20.4, Y0 + 4, X0 + 30, Y0 + 7)),
    ("paper-space line over the model", (X0 - 1, Y0 + 14, X0 + 31, Y0 + 16)),
    ("a dimension's definition point", (X0 - 1.0, Y0 + 27.5, X0 - 0.3, Y0 + 28.5)),
])
def test_what_cad_does_not_show_is_not_drawn(converted, what, box):
    tiles, cad = pictures(converted, "unseen", 19, box)
    assert ref.ink(cad).sum() == 0, "the reference shows nothing there"
    assert ref.ink(tiles).sum() <= 5, what


def test_unseen_entities_count_for_nothing_and_are_told(converted, tmp_path):
    """Paper space and hidden entities take no part in the extent or the estimate: the drawing
    gives the tiles of its one visible line, and the log says what was left out."""
    _, _, run = converted("unseen")
    doc, msp = _doc()
    msp.add_line((X0, Y0), (X0 + 30, Y0))
    msp.add_circle((X0 + 20, Y0 + 5), 0.3)
    msp.add_linear_dim(base=(X0, Y0 + 30), p1=(X0, Y0 + 28), p2=(X0 + 20, Y0 + 28)).render()
    plain = tmp_path / "plain.dxf"
    doc.saveas(plain)
    ws = tmp_path / "ws"
    ws.mkdir()
    alone = run_script(write_job(ws / "job.json", **driver_job(
        plain, tmp_path / "p.mbtiles", ws / "render_temp.mbtiles", EPSG, 17, 19)))
    assert alone.returncode == 0, alone.describe()

    def told(r, start):
        return [line for line in r.lines if line.startswith(start)]
    assert told(run, "EST_TILES_TOTAL:") == told(alone, "EST_TILES_TOTAL:")
    assert told(run, "STRAY") == []
    left_out = told(run, "[INFO] CAD에서 보이지 않는 요소")
    assert len(left_out) == 1 and "종이 공간(배치) 2개" in left_out[0], run.lines
    # the OFF layer's line and text, the FROZEN layer's, the invisible attribute
    assert "숨은 속성 5개" in left_out[0], left_out
    assert "치수 정의점 3개" in left_out[0], left_out


@pytest.mark.parametrize("what, y, width_m", [
    ("constant width 4 m", 0.0, 4.0),
    ("from 1 m to 7 m, at its middle", 10.0, 4.0),
])
@pytest.mark.parametrize("z", [17, 19])
def test_wide_polylines_keep_their_width(converted, what, y, width_m, z):
    box = (X0 + 5, Y0 + y - 4.5, X0 + 35, Y0 + y + 4.5)
    tiles, cad = pictures(converted, "wide", z, box)
    column = tiles.shape[1] // 2
    row = ref.metres_to_rows(EPSG, box, z, Y0 + y)
    expected = width_m * ref.pixels_per_metre(EPSG, box, z)
    for picture, name in ((cad, "reference"), (tiles, "tiles")):
        measured = ref.stroke_width(ref.ink(picture), column, row, reach=60)
        assert abs(measured - expected) <= max(1.5, 0.15 * expected), (what, name, measured,
                                                                        expected)


def test_a_wide_arc_covers_its_half_ring(converted):
    """A 1 m wide semicircle of radius 5 m: ink where the ring lies, none at its centre."""
    box = (X0 - 2, Y0 + 14, X0 + 12, Y0 + 22)
    tiles, cad = pictures(converted, "wide", 19, box)
    inked, cad_inked = ref.ink(tiles), ref.ink(cad)
    share = (inked & cad_inked).sum() / max(1, cad_inked.sum())
    assert cad_inked.sum() > 200 and share > 0.8, share
    assert abs(int(inked.sum()) - int(cad_inked.sum())) <= 0.2 * cad_inked.sum()


def test_a_wipeout_hides_what_lies_under_it(converted):
    """Inside the mask only the text drawn after it shows; the lines beside it are there."""
    _, _, run = converted("masked")
    tiles, cad = pictures(converted, "masked", 19, (X0 + 5.5, Y0 + 2.5, X0 + 11.5, Y0 + 6.5))
    assert ref.tinted(cad, "blue", 25).sum() == 0
    assert ref.tinted(tiles, "blue", 25).sum() == 0
    beside, _ = pictures(converted, "masked", 19, (X0 + 13, Y0 + 0.5, X0 + 19, Y0 + 8.5))
    assert ref.tinted(beside, "blue", 25).sum() > 200


def test_a_spline_by_fit_points_is_drawn_through_them(converted):
    box = (X0 - 1, Y0 + 10, X0 + 21, Y0 + 19)
    tiles, cad = pictures(converted, "masked", 19, box)
    red, cad_red = ref.tinted(tiles, "red"), ref.tinted(cad, "red")
    assert cad_red.sum() > 100 and red.sum() > 100
    for x, y in SPLINE_FIT[1:-1]:
        row, column = (ref.metres_to_rows(EPSG, box, 19, y),
                       ref.metres_to_column(EPSG, box, 19, x))
        assert red[row - 3:row + 4, column - 3:column + 4].any(), (x, y)
    # the curve lies where the reference's lies: most of its ink within 3 px of it
    near = numpy.zeros_like(cad_red)
    for dr in range(-3, 4):
        for dc in range(-3, 4):
            near |= numpy.roll(numpy.roll(cad_red, dr, axis=0), dc, axis=1)
    assert (red & near).sum() >= 0.9 * red.sum()


@pytest.mark.parametrize("name, size_m", [
    ("points 35", 4.0),   # a cross reaching 2 m out each way in a circle 2 m across
    ("points 66", 6.0),   # a plus reaching 3 m out each way in a square of 3 m
    ("points 1", 0.0),    # nothing
])
def test_points_drawn_as_pdmode_says(converted, name, size_m):
    box = (X0 + 5, Y0 + 5, X0 + 15, Y0 + 15)
    tiles, cad = pictures(converted, name, 19, box)
    expected = size_m * ref.pixels_per_metre(EPSG, box, 19)
    for picture, which in ((cad, "reference"), (tiles, "tiles")):
        rows, columns = numpy.nonzero(ref.tinted(picture, "red", 40))
        if not size_m:
            assert rows.size == 0, which
            continue
        assert rows.size > 20, which
        for extent in (rows.max() - rows.min() + 1, columns.max() - columns.min() + 1):
            assert abs(extent - expected) <= max(4, 0.2 * expected), (which, extent, expected)
    if size_m:
        # the figure's strokes, not a filled blot: the reference's ink within a few percent
        assert ref.tinted(tiles, "red", 40).sum() <= 2.0 * ref.tinted(cad, "red", 40).sum()


@pytest.mark.parametrize("what, x, low, high", [
    ("ANSI31", 0, 0.05, 0.5),
    ("ANSI37", 20, 0.08, 0.6),
    ("SOLID", 40, 0.9, 1.0),
])
def test_hatch_patterns_drawn_as_their_lines(converted, what, x, low, high):
    """The share of the hatched ring in the hatch's colour is the reference's, a pattern far
    from a solid block; nothing in the hole."""
    ring = (X0 + x + 0.5, Y0 + 0.5, X0 + x + 14.5, Y0 + 4.5)
    hole = (X0 + x + 5.5, Y0 + 5.5, X0 + x + 9.5, Y0 + 9.5)
    tiles, cad = pictures(converted, "hatches", 19, ring)
    shares = [ref.tinted(p, "red", 40).mean() for p in (cad, tiles)]
    assert low <= shares[0] <= high and low <= shares[1] <= high, shares
    assert abs(shares[1] - shares[0]) <= 0.5 * shares[0], shares
    tiles, cad = pictures(converted, "hatches", 19, hole)
    assert ref.tinted(tiles, "red", 40).sum() == 0


@pytest.mark.parametrize("what, box, degrees", [
    ("as defined", (X0 + 60.5, Y0 + 0.5, X0 + 69.5, Y0 + 3.5), 45),
    ("scaled 1.5 and turned 30°", (X0 + 86, Y0 + 4, X0 + 93, Y0 + 9), 75),
])
def test_pattern_hatches_inside_blocks_drawn_as_their_lines(converted, what, box, degrees):
    """The block's pattern, its lines turned with the insert (a block is drawn as one piece):
    as dense as the same pattern drawn in the model (whose share the CAD-like picture
    confirms, test_hatch_patterns_drawn_as_their_lines), its strokes at the pattern's angle
    plus the insert's. ezdxf's picture of a hatch inside a block differs between its
    versions (denser, or not turned), so the block is measured against the model's hatch."""
    tiles, _ = pictures(converted, "hatches", 19, box)
    red = ref.tinted(tiles, "red", 40)
    model, _ = pictures(converted, "hatches", 19, (X0 + 0.5, Y0 + 0.5, X0 + 14.5, Y0 + 4.5))
    expected = ref.tinted(model, "red", 40).mean() / (1.5 if degrees == 75 else 1.0)
    assert abs(red.mean() - expected) <= 0.35 * expected, (what, red.mean(), expected)
    assert ref.along(red, degrees) > 0.6 and ref.along(red, degrees - 30) < 0.5, (
        ref.along(red, degrees), ref.along(red, degrees - 30))


def test_cp949_drawing_with_a_truetype_style_converts(converted):
    _, _, run = converted("cp949")
    assert run.lines[-1] == "DONE"
    tiles, cad = pictures(converted, "cp949", 19, (X0 + 1, Y0 + 4, X0 + 16, Y0 + 9))
    assert ref.ink(tiles).sum() > 100, "the text is drawn"


# ----------------------------------------------------------------------------- the reader

def test_reader_finds_widths_patterns_and_text_details(tmp_path):
    doc, msp = _doc()
    wide = msp.add_lwpolyline([(0, 0, 0.5, 3.0, 0.25), (10, 0, 0, 0, 0), (10, 5, 0, 0, 0)],
                              format="xyseb", close=True)
    thin = msp.add_lwpolyline([(0, 0), (5, 5)])
    pattern = msp.add_hatch(color=3)
    pattern.paths.add_polyline_path([(0, 0), (10, 0), (10, 10)], is_closed=True)
    pattern.set_pattern_fill("ANSI37", scale=0.5, angle=30)
    solid = msp.add_hatch(color=3)
    solid.paths.add_polyline_path([(0, 0), (10, 0), (10, 10)], is_closed=True)
    text = msp.add_text("기울임", dxfattribs={"oblique": 15})
    mtext = msp.add_mtext("첫 줄\\P{\\C1;빨강} \\S1/2;", dxfattribs={"width": 12,
                                                                  "attachment_point": 4})
    block = doc.blocks.new("B")
    block.add_lwpolyline([(0, 0), (1, 1)], dxfattribs={"const_width": 1})
    doc.saveas(tmp_path / "d.dxf")
    look = cad_look.read_look(str(tmp_path / "d.dxf"))

    assert set(look.polylines) == {wide.dxf.handle.upper()}, "only top-level ones with a width"
    line = look.polylines[wide.dxf.handle.upper()]
    assert line.closed and line.const_width == 0
    assert line.vertices[0] == pytest.approx((0, 0, 0.5, 3.0, 0.25))
    assert thin.dxf.handle.upper() not in look.polylines

    assert set(look.hatches) == {pattern.dxf.handle.upper()}
    written = ezdxf.readfile(str(tmp_path / "d.dxf")).entitydb[pattern.dxf.handle]
    expected = [(l.angle, l.base_point.x, l.base_point.y, l.offset.x, l.offset.y,
                 tuple(l.dash_length_items)) for l in written.pattern.lines]
    assert len(expected) == 2
    for got, want in zip(look.hatches[pattern.dxf.handle.upper()], expected):
        assert got[:5] == pytest.approx(want[:5]) and got[5] == pytest.approx(want[5])

    assert look.texts[text.dxf.handle.upper()] == {"oblique": pytest.approx(15)}
    mt = look.texts[mtext.dxf.handle.upper()]
    assert mt["column_width"] == pytest.approx(12) and mt["attachment"] == 4
    assert mt["raw_mtext"] == "첫 줄\\P{\\C1;빨강} \\S1/2;"
    assert look.acadver == "AC1024"


def test_rewrites_read_by_gdal_as_drawn(tmp_path):
    """A WIPEOUT becomes a mask over its own outline, a fit-point SPLINE a polyline through
    its fit points, both with their handle and layer; the rest of the file is unchanged."""
    from osgeo import ogr
    draw_masked(str(tmp_path / "m.dxf"))
    look = cad_look.read_look(str(tmp_path / "m.dxf"))
    assert len(look.rewrites) == 2
    cad_look.write_rewritten(str(tmp_path / "m.dxf"), look.rewrites, str(tmp_path / "r.dxf"))
    doc = ezdxf.readfile(str(tmp_path / "m.dxf"))
    wipeout = doc.modelspace().query("WIPEOUT")[0]
    spline = doc.modelspace().query("SPLINE")[0]
    ds = ogr.Open(str(tmp_path / "r.dxf"))
    features = {f.GetField("EntityHandle"): f for f in ds.GetLayer(0)}
    assert len(features) == len(doc.modelspace())
    mask = features[wipeout.dxf.handle].GetGeometryRef()
    outline = ogr.CreateGeometryFromWkt("POLYGON (({}))".format(
        ",".join("{} {}".format(v.x, v.y) for v in wipeout.boundary_path_wcs())))
    assert mask.SymDifference(outline).GetArea() < 1e-6
    assert features[wipeout.dxf.handle].GetStyleString() == "BRUSH(fc:#000001)"
    curve = features[spline.dxf.handle].GetGeometryRef()
    for x, y in SPLINE_FIT:
        point = ogr.CreateGeometryFromWkt("POINT ({} {})".format(x, y))
        assert curve.Distance(point) < 1e-6
    assert features[spline.dxf.handle].GetStyleString() == "PEN(c:#ff0000)"


def test_nested_attributes_read_once_where_the_block_puts_them(tmp_path):
    """Taken out of the block and written after the model's insert: GDAL reads exactly one
    text, at the attribute's place in the block moved, scaled and turned by the insert."""
    from osgeo import gdal, ogr
    draw_symbols(str(tmp_path / "s.dxf"))
    look = cad_look.read_look(str(tmp_path / "s.dxf"))
    cad_look.write_rewritten(str(tmp_path / "s.dxf"), look.rewrites, str(tmp_path / "r.dxf"))
    gdal.SetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", "FALSE")
    try:
        ds = ogr.Open(str(tmp_path / "r.dxf"))
        texts = [(f.GetField("Text"), f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY(),
                  f.GetStyleString()) for f in ds.GetLayer(0) if "LABEL(" in (f.GetStyleString() or "")]
    finally:
        gdal.SetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", None)
    assert [t[0] for t in texts] == ["P17"]
    turn = math.radians(30)
    x, y = 2.5 * 3, 1 * 3
    assert texts[0][1] == pytest.approx(X0 + 70 + x * math.cos(turn) - y * math.sin(turn))
    assert texts[0][2] == pytest.approx(Y0 + 10 + x * math.sin(turn) + y * math.cos(turn))
    assert "s:3g" in texts[0][3] and "a:30" in texts[0][3] and "c:#ff0000" in texts[0][3]


@pytest.mark.parametrize("codepage, acadver, codec", [
    ("ANSI_949", "AC1015", "cp949"),
    ("ANSI_949", "AC1024", "utf-8"),   # 2007 and later store UTF-8 whatever the code page
    ("ANSI_1252", "AC1009", "cp1252"),
    ("", "", "cp1252"),
    ("ANSI_99999", "AC1015", "cp1252"),
])
def test_codec_of_the_drawing(codepage, acadver, codec):
    assert cad_look.python_codec(codepage, acadver) == codec


def test_reading_beside_gives_what_reading_here_gives(tmp_path):
    draw_wide(str(tmp_path / "w.dxf"))
    here = cad_look.read_look(str(tmp_path / "w.dxf"))
    beside = cad_look.reading_beside(str(tmp_path / "w.dxf"))
    assert beside.helper is not None
    assert beside() == here and here.polylines
    missing = cad_look.reading_beside(str(tmp_path / "w.dxf"), python=str(tmp_path / "none"))
    assert missing.helper is None and missing() == here
    with pytest.raises(OSError):
        cad_look.reading_beside(str(tmp_path / "gone.dxf"))()


@pytest.mark.parametrize("vertices, const_width, closed, area", [
    ([(0, 0, 0, 0, 0), (10, 0, 0, 0, 0)], 2.0, False, 20.0),
    ([(0, 0, 1.0, 3.0, 0), (10, 0, 0, 0, 0)], 0.0, False, 20.0),
    # a half circle of radius 5, 1 m wide: half a ring
    ([(0, 0, 0, 0, 1.0), (10, 0, 0, 0, 0)], 1.0, False, math.pi * (5.5 ** 2 - 4.5 ** 2) / 2),
    # a closed square, 1 m wide: the ring, its outer corners bevelled
    ([(0, 0, 0, 0, 0), (10, 0, 0, 0, 0), (10, 10, 0, 0, 0), (0, 10, 0, 0, 0)], 1.0, True,
     11 ** 2 - 9 ** 2 - 4 * 0.125),
])
def test_wide_polyline_area(vertices, const_width, closed, area):
    polygon = dxf_source.wide_polyline_polygon(
        cad_look.Polyline(closed, const_width, vertices))
    assert polygon.GetArea() == pytest.approx(area, rel=0.02)
