# -*- coding: utf-8 -*-
"""The drawing's look under real QGIS: tiles drawn from the spatially indexed copy against tiles
drawn straight from the DXF, and the colours of the entities in them.

A mixed drawing (every kind of entity, colours by layer and by entity, Hangul texts, blocks,
hatches) comes from the benchmark's generator, small enough to render in seconds.
"""
import math
import shutil
import sqlite3
import subprocess
import sys

import ezdxf
from ezdxf.enums import TextEntityAlignment
import numpy
import pytest

from conftest import (HERE, driver_job, read_tiles, run_script, to_lonlat, world_pixel,
                      write_job, zoom_picture)

sys.path.insert(0, str(HERE.parents[1] / "bench"))
import make_big_dxf  # noqa: E402

BACKGROUND = (255, 244, 176)
MIXED = {"count": 300, "seed": 7, "width": 700.0, "height": 500.0}
ZOOMS = (12, 17)


def run_job(workdir, name, dxf, minz, maxz, prepare_ws=None, **overrides):
    ws = workdir / (name + "_ws")
    ws.mkdir()
    if prepare_ws is not None:
        prepare_ws(ws)
    # The job renders into its workspace's out_temp; the final path is the host's to fill.
    final = workdir / (name + ".mbtiles")
    package = ws / "render_temp.mbtiles"
    job = driver_job(dxf, final, package, 5186, minz, maxz, **overrides)
    run = run_script(write_job(ws / "job.json", **job))
    assert run.returncode == 0, run.describe()
    assert run.lines[-1] == "DONE"
    return package, ws, run


def ogr_feature_count(dxf):
    from osgeo import ogr
    ds = ogr.Open(str(dxf))
    return ds.GetLayer(0).GetFeatureCount()


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    work = tmp_path_factory.mktemp("look")
    dxf = work / "혼합 도면.dxf"
    make_big_dxf.build(dxf, **MIXED)
    runs = {
        "indexed": run_job(work, "indexed", dxf, *ZOOMS, render_source="indexed"),
        "ogr": run_job(work, "ogr", dxf, *ZOOMS, render_source="ogr"),
        # a folder stands where the copy would be written: the job draws from the DXF instead
        "blocked": run_job(work, "blocked", dxf, *ZOOMS, render_source="indexed",
                           prepare_ws=lambda ws: (ws / "drawing_index.gpkg").mkdir()),
    }
    return dxf, runs


def _mean_abs_diff(a, b):
    from conftest import decode_tile
    return numpy.abs(decode_tile(a).astype(int) - decode_tile(b).astype(int)).mean(axis=(0, 1))


@pytest.mark.parametrize("run", ["indexed", "blocked"])
def test_same_tiles_as_drawn_from_the_dxf(mixed, run):
    _, runs = mixed
    got = {(z, x, y): d for z, e in read_tiles(runs[run][0]).items() for x, y, d in e}
    ref = {(z, x, y): d for z, e in read_tiles(runs["ogr"][0]).items() for x, y, d in e}
    assert got.keys() == ref.keys()
    worst = max(_mean_abs_diff(got[k], ref[k]).max() for k in ref)
    assert worst <= 2.0, worst


def test_mixed_tiles_show_the_drawing(mixed):
    """The comparison above means something: most tiles of the top zoom carry drawing."""
    _, runs = mixed
    picture, _, _ = zoom_picture(runs["indexed"][0], ZOOMS[1])
    drawn = numpy.abs(picture.astype(int) - BACKGROUND).max(axis=2) > 40
    tiles = drawn.reshape(picture.shape[0] // 256, 256, picture.shape[1] // 256, 256)
    per_tile = tiles.any(axis=(1, 3))
    assert per_tile.mean() >= 0.5, per_tile


def test_indexed_copy_holds_every_entity_with_an_rtree(mixed):
    dxf, runs = mixed
    copy = runs["indexed"][1] / "drawing_index.gpkg"
    assert copy.is_file() and not (runs["ogr"][1] / "drawing_index.gpkg").exists()
    con = sqlite3.connect("file:{}?mode=ro".format(copy), uri=True)
    try:
        count, styled = con.execute(
            "SELECT COUNT(*), COUNT(rastrel_style) FROM drawing_0").fetchone()
        rtree = con.execute("SELECT COUNT(*) FROM rtree_drawing_0_geom").fetchone()[0]
    finally:
        con.close()
    assert count == ogr_feature_count(dxf) == rtree and styled == count
    assert count > MIXED["count"]  # block inserts add the texts of their blocks


# ----------------------------------------------------------------------------- colours

LOOK_ORIGIN = (198000.0, 551500.0)


def write_look_drawing(path):
    """A red solid hatch, a blue POINT, a green line, a magenta-by-layer circle and a TEXT, in
    a frame. The TEXT comes first: entity order does not decide any geometry type."""
    x0, y0 = LOOK_ORIGIN
    doc = ezdxf.new("R2010")
    doc.layers.add("보라", color=6)
    msp = doc.modelspace()
    msp.add_text("표지", height=4).set_placement((x0 + 20, y0 + 180))
    for a, b in (((0, 0), (300, 0)), ((300, 0), (300, 200)), ((300, 200), (0, 200)),
                 ((0, 200), (0, 0))):
        msp.add_line((x0 + a[0], y0 + a[1]), (x0 + b[0], y0 + b[1]), dxfattribs={"color": 8})
    hatch = msp.add_hatch(color=1)
    hatch.set_solid_fill(color=1)
    hatch.paths.add_polyline_path([(x0 + 40, y0 + 40), (x0 + 120, y0 + 40), (x0 + 120, y0 + 120),
                                   (x0 + 40, y0 + 120)], is_closed=True)
    msp.add_point((x0 + 200, y0 + 60), dxfattribs={"color": 5})
    # 2.11 mm reaches the reader as a pen of 2.11 ground units: about 2 px at zoom 17
    msp.add_line((x0 + 160, y0 + 150), (x0 + 280, y0 + 150), dxfattribs={"color": 3,
                                                                          "lineweight": 211})
    msp.add_circle((x0 + 230, y0 + 100), 20, dxfattribs={"layer": "보라"})
    doc.saveas(str(path))


@pytest.fixture(scope="module")
def look(tmp_path_factory):
    work = tmp_path_factory.mktemp("colours")
    dxf = work / "look.dxf"
    write_look_drawing(dxf)
    package, _, _ = run_job(work, "look", dxf, 17, 17)
    return zoom_picture(package, 17)


def _near(picture, left, top, x, y, radius):
    """Pixels within radius of drawing point (x, y) at zoom 17, as an (n, 3) array."""
    lon, lat = to_lonlat(5186, LOOK_ORIGIN[0] + x, LOOK_ORIGIN[1] + y)
    px, py = world_pixel(lon, lat, 17)
    col, row = int(round(px - left)), int(round(py - top))
    return picture[row - radius:row + radius + 1, col - radius:col + radius + 1].reshape(-1, 3)


@pytest.mark.parametrize("what, x, y, radius, color, share", [
    # the hatch is filled with its own colour, not outlined
    ("solid hatch", 80, 80, 10, (255, 0, 0), 0.95),
    ("empty ground", 150, 20, 5, BACKGROUND, 0.95),
])
def test_area_colours(look, what, x, y, radius, color, share):
    picture, left, top = look
    pixels = _near(picture, left, top, x, y, radius).astype(int)
    close = (numpy.abs(pixels - color).max(axis=1) <= 40).mean()
    assert close >= share, (what, pixels.tolist()[:9])


@pytest.mark.parametrize("what, x, y, color", [
    # a CAD point is drawn as a dot of its colour
    ("point", 200, 60, (0, 0, 255)),
    ("line", 220, 150, (0, 255, 0)),
    ("circle by layer", 250, 100, (255, 0, 255)),
])
def test_thin_entity_colours(look, what, x, y, color):
    """One or two pixels wide, smoothed and then blurred by JPEG: the pixel nearest to the
    colour within 3 px of the entity is nearer to it than to the background or to black."""
    picture, left, top = look
    pixels = _near(picture, left, top, x, y, 3).astype(int)
    distance = numpy.abs(pixels - color).max(axis=1)
    best = pixels[distance.argmin()]
    assert distance.min() <= 128, (what, best.tolist())
    assert numpy.abs(best - BACKGROUND).max() > 128 and best.max() > 128, (what, best.tolist())


def test_text_entity_keeps_its_label(look):
    picture, left, top = look
    # the label of "표지" is dark text over a white buffer, around its insertion point
    pixels = _near(picture, left, top, 20, 180, 20).astype(int)
    assert (pixels.max(axis=1) < 100).sum() >= 10


# ----------------------------------------------------------------------------- texts

TEXT_ORIGIN = (199000.0, 552000.0)
TEXT_ZOOMS = (14, 18)


def _from_lonlat(lon, lat):
    from osgeo import osr
    src, dst = osr.SpatialReference(), osr.SpatialReference()
    src.ImportFromEPSG(4326)
    dst.ImportFromEPSG(5186)
    for srs in (src, dst):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(src, dst).TransformPoint(lon, lat)[:2]


def _tile_edge(x, y, zoom):
    """The drawing's x of the tile column edge next to (x, y) at zoom, and the y of the tile
    row edge next to it."""
    lon, lat = to_lonlat(5186, x, y)
    n = 1 << zoom
    edge_lon = round((lon + 180.0) / 360.0 * n) / n * 360.0 - 180.0
    row = round((1.0 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2.0 * n)
    edge_lat = math.degrees(math.atan(math.sinh(math.pi * (1.0 - 2.0 * row / n))))
    return _from_lonlat(edge_lon, lat)[0], _from_lonlat(lon, edge_lat)[1]


def write_crowded_drawing(path):
    """Texts as a survey drawing crowds them: sixty of the same word (labels of one size, which
    the labeling engine draws in the order its unstable sort leaves them) piled on a spot in
    four colours and six angles, two-line texts at every anchor, texts across a zoom-17 tile
    edge (the engine puts them unturned on their point) and one just off it, and a text in a
    colour that cannot be read on the background; and hatches stacked in entity order."""
    import random

    rnd = random.Random(11)
    x0, y0 = TEXT_ORIGIN
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    for a, b in (((0, 0), (400, 0)), ((400, 0), (400, 300)), ((400, 300), (0, 300)),
                 ((0, 300), (0, 0))):
        msp.add_line((x0 + a[0], y0 + a[1]), (x0 + b[0], y0 + b[1]), dxfattribs={"color": 8})
    for _ in range(60):
        text = msp.add_text("표지", height=2.5, dxfattribs={
            "color": rnd.choice((1, 3, 5, 7)), "rotation": rnd.choice((0, 15, 33, 90, 180, 270))})
        text.set_placement((x0 + 60 + rnd.uniform(0, 25), y0 + 60 + rnd.uniform(0, 25)))
    for attachment in range(1, 10):
        mtext = msp.add_mtext("첫 줄\\P둘째 줄 12", dxfattribs={
            "char_height": 2.5, "attachment_point": attachment, "color": 5,
            "rotation": 20 * attachment})
        mtext.set_location((x0 + 150 + 25 * ((attachment - 1) % 3),
                            y0 + 60 + 25 * ((attachment - 1) // 3)))
    edge_x, edge_y = _tile_edge(x0 + 250, y0 + 200, 17)
    for i, (dx, dy, angle, align) in enumerate((
            (-3, 0, 0, "LEFT"), (-3, 8, 30, "LEFT"), (4, 16, 0, "RIGHT"),
            (-6, 24, 300, "MIDDLE_CENTER"), (0.5, 32, 0, "LEFT"))):
        text = msp.add_text("경계 {}".format(i), height=2.5, dxfattribs={
            "color": 1, "rotation": angle})
        text.set_placement((edge_x + dx, edge_y - 40 + dy), align=TextEntityAlignment[align])
    for dx in (-8, 0, 8):
        text = msp.add_text("가로 경계", height=2.5, dxfattribs={"color": 3})
        text.set_placement((edge_x - 60 + dx, edge_y + 1.5))
    text = msp.add_text("노란 글", height=2.5, dxfattribs={"true_color": 0xFFF0A0})
    text.set_placement((x0 + 300, y0 + 250))
    # solid hatches stacked in entity order, each over the one before: drawn in another order
    # (an R-tree's), whole squares change colour
    for i in range(40):
        hatch = msp.add_hatch(color=(1, 3, 5, 6)[i % 4])
        hatch.set_solid_fill(color=(1, 3, 5, 6)[i % 4])
        sx, sy = x0 + 20 + 9 * (i % 20), y0 + 150 + 40 * (i // 20)
        hatch.paths.add_polyline_path([(sx, sy), (sx + 30, sy), (sx + 30, sy + 30),
                                       (sx, sy + 30)], is_closed=True)
    doc.saveas(str(path))


@pytest.fixture(scope="module")
def crowded(tmp_path_factory):
    work = tmp_path_factory.mktemp("crowded")
    dxf = work / "글자 많은 도면.dxf"
    write_crowded_drawing(dxf)
    runs = {name: run_job(work, name, dxf, *TEXT_ZOOMS, **overrides)
            for name, overrides in (
                ("indexed", {"render_source": "indexed", "processes": 1}),
                ("ogr", {"render_source": "ogr"}),
                ("one_thread", {"render_source": "indexed", "processes": 1, "threads": 1}),
                ("two_threads", {"render_source": "indexed", "processes": 1, "threads": 2}),
                ("two_processes", {"render_source": "indexed", "processes": 2}))}
    packages = {name: package for name, (package, _, _) in runs.items()}
    packages["progress"] = {name: [line for line in runs[name][2].lines
                                   if line.startswith("PROGRESS ")]
                            for name in ("two_threads", "two_processes")}
    packages["dxf"] = dxf
    return packages


def test_crowded_drawing_same_as_drawn_from_the_dxf(crowded):
    """Texts drawn by the copy's text layer against the labeling engine's labels, and entities
    in entity order at every zoom (the copy's unsorted twin at the single-tile levels)."""
    got = {(z, x, y): d for z, e in read_tiles(crowded["indexed"]).items() for x, y, d in e}
    ref = {(z, x, y): d for z, e in read_tiles(crowded["ogr"]).items() for x, y, d in e}
    assert got.keys() == ref.keys()
    # the same pixels: labels piled in another order differ by several levels on the pile, so
    # do the stacked hatches
    worst = max(_mean_abs_diff(got[k], ref[k]).max() for k in ref)
    assert worst <= 0.5, worst
    # and the pile is there: at zoom 17 its tile is mostly text and buffer
    picture, left, top = zoom_picture(crowded["indexed"], 17)
    lon, lat = to_lonlat(5186, TEXT_ORIGIN[0] + 72, TEXT_ORIGIN[1] + 72)
    px, py = world_pixel(lon, lat, 17)
    spot = picture[int(py - top) - 12:int(py - top) + 12, int(px - left) - 12:int(px - left) + 12]
    assert (numpy.abs(spot.astype(int) - BACKGROUND).max(axis=2) > 60).mean() > 0.5


@pytest.mark.parametrize("run", ["two_threads", "two_processes"])
def test_tiles_do_not_depend_on_threads_or_processes(crowded, run):
    one = {(z, x, y): d for z, e in read_tiles(crowded["one_thread"]).items() for x, y, d in e}
    got = {(z, x, y): d for z, e in read_tiles(crowded[run]).items() for x, y, d in e}
    assert got == one and len(one) > 8


@pytest.mark.parametrize("run", ["two_threads", "two_processes"])
def test_one_progress_for_threads_and_processes(crowded, run):
    """Zoom levels drawn side by side (threads) or split between processes: one rising
    progress that ends at 100."""
    values = [int(line[len("PROGRESS "):-1]) for line in crowded["progress"][run]]
    assert values == sorted(set(values)) and values[-1] == 100 and len(values) >= 5


def test_second_process_failure_fails_the_job(crowded, tmp_path):
    """Where the second process cannot write its package the job fails with its reason, no
    process is left running and the earlier package at the output path is untouched."""
    ws = tmp_path / "ws"
    # a folder stands where the second process's package would be written
    (ws / "part" / "render_temp.mbtiles").mkdir(parents=True)
    # the user's earlier package at the output path
    final = tmp_path / "out" / "out.mbtiles"
    final.parent.mkdir()
    shutil.copyfile(crowded["one_thread"], final)
    before = final.read_bytes()
    job = driver_job(crowded["dxf"], final, ws / "render_temp.mbtiles", 5186,
                     *TEXT_ZOOMS, render_source="indexed", processes=2)
    run = run_script(write_job(ws / "job.json", **job))
    assert run.returncode == 2, run.describe()
    assert run.lines[-1].startswith("[FATAL] 두 번째 QGIS 프로세스가 실패했습니다: "), run.lines[-1]
    assert "DONE" not in run.lines
    leftover = subprocess.run(["pgrep", "-f", str(ws / "part" / "job.json")],
                              capture_output=True, text=True)
    assert leftover.stdout == ""
    assert final.read_bytes() == before and [p.name for p in final.parent.iterdir()] == [
        "out.mbtiles"]


# ----------------------------------------------------------------------------- a pile of texts

PILE_ZOOM = 13


@pytest.fixture(scope="module")
def pile(tmp_path_factory):
    """2,400 texts within 200 m at all angles, all on one tile at zoom 13: their boxes cover the
    tile about a hundred times over, so the text layer looks for labels that later ones paint
    over in full and leaves them out (about two hundred here)."""
    import random

    work = tmp_path_factory.mktemp("pile")
    dxf = work / "글자 더미.dxf"
    rnd = random.Random(5)
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    x0, y0 = TEXT_ORIGIN
    for _ in range(2400):
        text = msp.add_text(" ".join(rnd.choice(make_big_dxf.WORDS)
                                     for _ in range(rnd.randint(1, 3))),
                            height=2.5, dxfattribs={"color": rnd.choice((1, 3, 5, 7, 30)),
                                                    "rotation": rnd.uniform(0, 360)})
        text.set_placement((x0 + rnd.uniform(0, 200), y0 + rnd.uniform(0, 200)))
    doc.saveas(str(dxf))
    return {name: run_job(work, name, dxf, PILE_ZOOM, PILE_ZOOM, **overrides)[0]
            for name, overrides in (("indexed", {"render_source": "indexed", "processes": 1}),
                                    ("ogr", {"render_source": "ogr"}))}


def test_text_pile_same_as_drawn_by_the_labeling_engine(pile):
    got = {(z, x, y): d for z, e in read_tiles(pile["indexed"]).items() for x, y, d in e}
    ref = {(z, x, y): d for z, e in read_tiles(pile["ogr"]).items() for x, y, d in e}
    assert got.keys() == ref.keys() and len(got) == 1
    assert got == ref
