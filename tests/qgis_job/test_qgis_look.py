# -*- coding: utf-8 -*-
"""The drawing's look under real QGIS: the job's own tile loop against QGIS's tiles algorithm on
the same DXF, texts whole across tile edges, empty metatiles, the colours of the entities.

A mixed drawing (every kind of entity, colours by layer and by entity, Hangul texts, blocks,
hatches) comes from the benchmark's generator, small enough to render in seconds.
"""
import math
import os
import re
import resource
import subprocess
import sys

import ezdxf
from ezdxf.enums import TextEntityAlignment
import numpy
import pytest

from conftest import (HERE, decode_tile, driver_job, read_tiles, run_script, to_lonlat,
                      world_pixel, write_job, zoom_picture)

sys.path.insert(0, str(HERE.parents[1] / "bench"))
import make_big_dxf  # noqa: E402

BACKGROUND = (255, 244, 176)
MIXED = {"count": 300, "seed": 7, "width": 700.0, "height": 500.0}
ZOOMS = (12, 17)
DIRECT = HERE.parents[1] / "bench" / "direct_tiles.py"
COMPARED_BG = "#FFFFFF"
COMPARED_QUALITY = 75


def run_job(workdir, name, dxf, minz, maxz, **overrides):
    ws = workdir / (name + "_ws")
    ws.mkdir()
    # The job renders into its workspace's out_temp; the final path is the host's to fill.
    final = workdir / (name + ".mbtiles")
    package = ws / "render_temp.mbtiles"
    job = driver_job(dxf, final, package, 5186, minz, maxz, **overrides)
    run = run_script(write_job(ws / "job.json", **job))
    assert run.returncode == 0, run.describe()
    assert run.lines[-1] == "DONE"
    return package, ws, run


def tiles_of(package):
    return {(z, x, y): d for z, e in read_tiles(package).items() for x, y, d in e}


def rows_in_order(package):
    import sqlite3
    con = sqlite3.connect("file:{}?mode=ro".format(package), uri=True)
    try:
        return con.execute("SELECT rowid, zoom_level, tile_column, tile_row, tile_data FROM tiles "
                           "ORDER BY rowid").fetchall()
    finally:
        con.close()


def mean_abs_diff(a, b):
    return numpy.abs(decode_tile(a).astype(int) - decode_tile(b).astype(int)).mean(axis=(0, 1))


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    work = tmp_path_factory.mktemp("look")
    dxf = work / "혼합 도면.dxf"
    make_big_dxf.build(dxf, **MIXED)
    # QGIS has no symbol for a CAD point's pen and draws its default marker there, where the job
    # draws a dot of the point's colour (test_thin_entity_colours): the comparison leaves the
    # POINT entities out of the drawing.
    # Linetypes, lineweights and hatch patterns the job draws as the CAD program does, where
    # QGIS's algorithm draws weights in map units, dashes solid and patterns as solid fills
    # (test_cad_look and test_qgis_lines hold the job's against a CAD-like picture): here every
    # line is continuous and unweighted, every hatch solid.
    doc = ezdxf.readfile(str(dxf))
    for layout in [doc.modelspace()] + list(doc.blocks):
        for point in layout.query("POINT"):
            layout.delete_entity(point)
        for entity in layout:
            entity.dxf.discard("lineweight")
            entity.dxf.discard("linetype")
            if entity.dxftype() == "HATCH" and not entity.has_solid_fill:
                entity.set_solid_fill(color=entity.dxf.color)
    for layer in doc.layers:
        layer.dxf.linetype = "Continuous"
        layer.dxf.discard("lineweight")
    dxf = work / "혼합 도면 점 없음.dxf"
    doc.saveas(str(dxf))
    # QGIS's tiles algorithm as a user runs it from its dialog (metatile 4, a thread per core)
    # on the DXF itself, and the job, on the same background at the same JPG quality: white at
    # 75, which QGIS 3.22's algorithm uses whatever it is asked for (3.40 and later heed what
    # they are asked), so that both tiles carry the same JPEG noise on every version.
    direct = work / "direct.mbtiles"
    proc = subprocess.run([sys.executable, str(DIRECT), str(dxf), "5186", str(ZOOMS[0]),
                           str(ZOOMS[1]), str(direct)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600,
                          env=dict(os.environ, DIRECT_NO_TEXTS="1", DIRECT_BACKGROUND=COMPARED_BG,
                                   DIRECT_QUALITY=str(COMPARED_QUALITY)))
    assert proc.returncode == 0, proc.stdout.decode("utf-8", "replace")
    own, _, _ = run_job(work, "own", dxf, *ZOOMS, force_text=False, bg_color=COMPARED_BG,
                        quality=COMPARED_QUALITY)
    return dxf, own, direct


def test_same_tiles_as_qgis_tiles_algorithm(mixed):
    """Linework, fills and points, texts off on both sides: the same tile set, and each tile
    within 2 per channel of QGIS's own on average."""
    _, own, direct = mixed
    got, ref = tiles_of(own), tiles_of(direct)
    assert got.keys() == ref.keys()
    worst = max((mean_abs_diff(got[k], ref[k]).max(), k) for k in ref)
    assert worst[0] <= 2.0, worst


def test_mixed_tiles_show_the_drawing(mixed):
    """The comparison above means something: most tiles of the top zoom carry drawing."""
    _, own, _ = mixed
    picture, _, _ = zoom_picture(own, ZOOMS[1])
    drawn = numpy.abs(picture.astype(int) - 255).max(axis=2) > 40
    tiles = drawn.reshape(picture.shape[0] // 256, 256, picture.shape[1] // 256, 256)
    per_tile = tiles.any(axis=(1, 3))
    assert per_tile.mean() >= 0.5, per_tile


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


# ----------------------------------------------------------------------------- texts at edges

EDGE_ORIGIN = (199000.0, 552000.0)
EDGE_ZOOM = 17


def _from_lonlat(lon, lat):
    from osgeo import osr
    src, dst = osr.SpatialReference(), osr.SpatialReference()
    src.ImportFromEPSG(4326)
    dst.ImportFromEPSG(5186)
    for srs in (src, dst):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(src, dst).TransformPoint(lon, lat)[:2]


def _tile_edges(x, y, zoom):
    """The drawing's x of the tile column edge nearest to (x, y) at zoom, and the y of the tile
    row edge nearest to it."""
    lon, lat = to_lonlat(5186, x, y)
    n = 1 << zoom
    edge_lon = round((lon + 180.0) / 360.0 * n) / n * 360.0 - 180.0
    row = round((1.0 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2.0 * n)
    edge_lat = math.degrees(math.atan(math.sinh(math.pi * (1.0 - 2.0 * row / n))))
    return _from_lonlat(edge_lon, lat)[0], _from_lonlat(lon, edge_lat)[1]


EDGE_TEXTS = [
    # (name, offset from the column edge, offset from the row edge, text, angle, height); a
    # text on a row edge has its baseline some metres (pixels, at this zoom) below the edge, so
    # that the letters themselves cross it whatever font the machine gives for them. 3 m
    # letters are drawn at the readable size at this zoom, 20 m ones at their own (21 px).
    ("column edge", -12.0, 40.0, "경계를 넘는 글자 ABC", 0.0, 3.0),
    ("row edge", 60.0, -6.0, "행 경계 위의 측점 No.12+340", 0.0, 3.0),
    ("corner", -8.0, -4.0, "모서리 ◆ 교차 TEXT", 30.0, 3.0),
    ("large on a column edge", -100.0, 80.0, "큰 글자 BIG", 0.0, 20.0),
]


def write_edge_drawing(path):
    """Texts laid across a tile column edge, a row edge and a corner of four tiles at zoom 17,
    with a frame far enough around them that the edge tiles are drawn."""
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    edge_x, edge_y = _tile_edges(EDGE_ORIGIN[0], EDGE_ORIGIN[1], EDGE_ZOOM)
    for _, dx, dy, text, angle, height in EDGE_TEXTS:
        msp.add_text(text, height=height, rotation=angle,
                     dxfattribs={"color": 1}).set_placement((edge_x + dx, edge_y + dy))
    x0, y0 = edge_x - 150, edge_y - 150
    msp.add_lwpolyline([(x0, y0), (x0 + 300, y0), (x0 + 300, y0 + 300), (x0, y0 + 300)],
                       close=True, dxfattribs={"color": 8})
    doc.saveas(str(path))
    return edge_x, edge_y


@pytest.fixture(scope="module")
def edges(tmp_path_factory):
    work = tmp_path_factory.mktemp("edges")
    dxf = work / "edges.dxf"
    edge = write_edge_drawing(dxf)
    tiled, _, _ = run_job(work, "tiled", dxf, EDGE_ZOOM, EDGE_ZOOM, metatile=1)
    # one render of the whole area in a single image, cut afterwards
    whole, _, _ = run_job(work, "whole", dxf, EDGE_ZOOM, EDGE_ZOOM, metatile=16)
    return edge, zoom_picture(tiled, EDGE_ZOOM), zoom_picture(whole, EDGE_ZOOM)


def test_stitched_tiles_equal_one_render(edges):
    _, (tiled, left, top), (whole, left2, top2) = edges
    assert (left, top) == (left2, top2) and tiled.shape == whole.shape
    diff = numpy.abs(tiled.astype(int) - whole.astype(int))
    # JPEG noise only: each tile is encoded on its own in both runs
    assert diff.mean() <= 1.0 and (diff.max(axis=2) > 60).mean() < 0.002, diff.mean()


@pytest.mark.parametrize("name, dx, dy, text, angle, height", EDGE_TEXTS,
                         ids=[t[0] for t in EDGE_TEXTS])
def test_text_drawn_on_both_sides_of_the_edge(edges, name, dx, dy, text, angle, height):
    """Red letters on each side of the edge the text crosses (metatile 1: each tile alone)."""
    (edge_x, edge_y), (tiled, left, top), _ = edges
    lon, lat = to_lonlat(5186, edge_x, edge_y)
    px, py = world_pixel(lon, lat, EDGE_ZOOM)
    ex, ey = int(round(px - left)), int(round(py - top))
    assert ex % 256 == 0 and ey % 256 == 0
    red = ((tiled[:, :, 0].astype(int) > 150) & (tiled[:, :, 1] < 110) & (tiled[:, :, 2] < 110))
    lon, lat = to_lonlat(5186, edge_x + dx, edge_y + dy)
    tx, ty = world_pixel(lon, lat, EDGE_ZOOM)
    tx, ty = int(round(tx - left)), int(round(ty - top))
    # rows close enough to the text's point to leave out the other texts
    window = red[max(ty - 25, 0):ty + 25, max(tx - 200, 0):tx + 200]
    rows, cols = numpy.nonzero(window)
    assert len(cols) > 50, name
    cols = cols + max(tx - 200, 0)
    rows = rows + max(ty - 25, 0)
    if "row edge" not in name:
        assert (cols < ex).sum() > 10 and (cols >= ex).sum() > 10, name
    if "column edge" not in name:
        assert (rows < ey).sum() > 3 and (rows >= ey).sum() > 3, name


# ----------------------------------------------------------------------------- empty metatiles

def write_sparse_drawing(path, spots=((0, 0), (2400, 1800), (4800, 0))):
    """A few small marks kilometres apart: most metatiles of the higher zooms hold nothing."""
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    for n, (dx, dy) in enumerate(spots):
        x, y = EDGE_ORIGIN[0] + dx, EDGE_ORIGIN[1] + dy
        msp.add_circle((x, y), 6, dxfattribs={"color": 5})
        msp.add_line((x - 10, y), (x + 10, y), dxfattribs={"color": 1, "lineweight": 100})
        msp.add_text("측점{}".format(n + 1), height=2).set_placement((x + 8, y + 8))
    doc.saveas(str(path))


@pytest.fixture(scope="module")
def sparse(tmp_path_factory):
    work = tmp_path_factory.mktemp("sparse")
    dxf = work / "sparse.dxf"
    write_sparse_drawing(dxf)
    return work, dxf


def test_empty_metatiles_same_bytes_as_rendered(sparse):
    work, dxf = sparse
    skipped, _, run = run_job(work, "skipped", dxf, 14, 17)
    full, _, _ = run_job(work, "full", dxf, 14, 17, skip_empty=False)
    got, ref = tiles_of(skipped), tiles_of(full)
    assert got.keys() == ref.keys()
    assert [k for k in ref if got[k] != ref[k]] == []
    report = [line for line in run.lines if line.startswith("[INFO] 빈 메타타일 ")]
    assert len(report) == 1, run.describe()
    assert int(re.match(r"\[INFO\] 빈 메타타일 (\d+)개", report[0]).group(1)) > 10, report


def metatile_counts(run):
    """(skipped, rendered) metatiles as the job's log reports them."""
    report = [line for line in run.lines if line.startswith("[INFO] 빈 메타타일 ")]
    assert len(report) == 1, run.describe()
    skipped, rendered = re.match(r"\[INFO\] 빈 메타타일 (\d+)개.*\(렌더링 (\d+)개\)",
                                 report[0]).groups()
    return int(skipped), int(rendered)


def test_a_long_line_makes_only_the_metatiles_it_crosses_drawn(tmp_path):
    """A polyline from one corner of the drawing to the other has a box as large as the
    drawing: the metatiles that box covers but the line never comes near are written as
    background without a render, and are what a render gives; so is a text far from it."""
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    x, y = EDGE_ORIGIN
    msp.add_lwpolyline([(x, y), (x + 2400, y + 1500), (x + 4800, y + 3000)],
                       dxfattribs={"color": 1, "lineweight": 50})
    msp.add_text("측점", height=2).set_placement((x + 4700, y + 100))
    dxf = tmp_path / "diagonal.dxf"
    doc.saveas(str(dxf))
    skipped_run, _, run = run_job(tmp_path, "skipped", dxf, 15, 18)
    full, _, _ = run_job(tmp_path, "full", dxf, 15, 18, skip_empty=False)
    got, ref = tiles_of(skipped_run), tiles_of(full)
    assert got.keys() == ref.keys()
    assert [k for k in ref if got[k] != ref[k]] == []
    skipped, rendered = metatile_counts(run)
    # boxes alone would render nearly every metatile; the line and the text meet about a third
    assert rendered < (skipped + rendered) / 2, (skipped, rendered)


def test_same_package_whatever_the_threads(sparse):
    work, dxf = sparse
    one, _, _ = run_job(work, "one", dxf, 14, 16, threads=1)
    two, _, _ = run_job(work, "two", dxf, 14, 16, threads=2)
    again, _, _ = run_job(work, "again", dxf, 14, 16, threads=2)
    assert tiles_of(one) == tiles_of(two)
    # written in one fixed order
    assert rows_in_order(two) == rows_in_order(again)


def _peak_rss_mib(job_path):
    """Peak resident memory of one run of the job script in a process of its own."""
    probe = ("import resource, subprocess, sys; "
             "subprocess.run([sys.executable, '-u', sys.argv[1], sys.argv[2]], check=True, "
             "stdout=subprocess.DEVNULL); "
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    from conftest import SCRIPT, child_env
    out = subprocess.run([sys.executable, "-c", probe, str(SCRIPT), str(job_path)],
                         stdout=subprocess.PIPE, env=child_env(), check=True, timeout=900)
    return int(out.stdout.decode().split()[-1]) / 1024.0


def test_memory_does_not_grow_with_the_tiles(sparse):
    """Zoom 14-19 draws 64 times the tiles of zoom 14-16; the memory stays within 1.3 times."""
    work, dxf = sparse
    peaks = {}
    for name, maxz in (("low", 16), ("high", 19)):
        ws = work / ("mem_" + name)
        ws.mkdir()
        job = driver_job(dxf, work / (name + ".mbtiles"), ws / "render_temp.mbtiles", 5186, 14,
                         maxz)
        peaks[name] = _peak_rss_mib(write_job(ws / "job.json", **job))
    assert peaks["high"] <= 1.3 * peaks["low"], peaks


# ----------------------------------------------------------------------------- no processing

def test_runs_without_the_processing_framework(sparse, tmp_path):
    """The job needs nothing of QGIS's processing plugin: with importing it made to fail, the
    job draws the same tiles."""
    work, dxf = sparse
    blocker = tmp_path / "blocker"
    (blocker / "processing").mkdir(parents=True)
    (blocker / "processing" / "__init__.py").write_text(
        "raise ImportError('processing is not available here')\n", encoding="utf-8")
    ws = tmp_path / "ws"
    ws.mkdir()
    from conftest import child_env
    job = driver_job(dxf, tmp_path / "p.mbtiles", ws / "render_temp.mbtiles", 5186, 14, 15)
    run = run_script(write_job(ws / "job.json", **job),
                     env=child_env(PYTHONPATH=str(blocker)))
    assert run.returncode == 0 and run.lines[-1] == "DONE", run.describe()
    reference, _, _ = run_job(work, "with_processing", dxf, 14, 15)
    assert tiles_of(ws / "render_temp.mbtiles") == tiles_of(reference)
