# -*- coding: utf-8 -*-
"""Whole runs of the job script under real QGIS on generated DXF drawings.

Each drawing is rendered once per module (small zoom ranges keep the runs short) and the
assertions share the result.
"""
import hashlib
import math
import os
import re
import shutil
import types
import uuid
from pathlib import Path

import pytest

import dxf_fixtures
import dxf_source
from conftest import driver_job, read_tiles, run_script, write_job

MARGIN_DEG = 0.05 / 60.0
BACKGROUND = (255, 244, 176)  # "#FFF4B0"


# ----------------------------------------------------------------------------- helpers

def to_lonlat(epsg, points):
    from osgeo import osr
    src = osr.SpatialReference()
    src.ImportFromEPSG(epsg)
    dst = osr.SpatialReference()
    dst.ImportFromEPSG(4326)
    for srs in (src, dst):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    tr = osr.CoordinateTransformation(src, dst)
    return [tr.TransformPoint(x, y)[:2] for x, y in points]


def frame_lonlat(epsg, frame):
    xmin, ymin, xmax, ymax = frame
    corners = to_lonlat(epsg, [(xmin, ymin), (xmin, ymax), (xmax, ymin), (xmax, ymax)])
    lons = [c[0] for c in corners]
    lats = [c[1] for c in corners]
    return min(lons), max(lons), min(lats), max(lats)


def xyz_tile(lon, lat, z):
    """Slippy-map tile of a point (the usual formula, written out here on its own)."""
    n = 1 << z
    x = int(math.floor((lon + 180.0) / 360.0 * n))
    r = math.radians(lat)
    y = int(math.floor((1.0 - math.asinh(math.tan(r)) / math.pi) / 2.0 * n))
    return x, y


def tile_grid(west, east, south, north, z):
    x0, y0 = xyz_tile(west, north, z)
    x1, y1 = xyz_tile(east, south, z)
    return {(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)}


def decode_rgb(jpg):
    """Pixel bands of a JPG tile, decoded by GDAL: [bytes of band 1, 2, 3]."""
    from osgeo import gdal
    name = "/vsimem/tile_{}.jpg".format(uuid.uuid4().hex)
    gdal.FileFromMemBuffer(name, jpg)
    try:
        ds = gdal.Open(name)
        bands = [ds.GetRasterBand(i + 1).ReadRaster() for i in range(3)]
        ds = None
    finally:
        gdal.Unlink(name)
    return bands


def is_background(jpg, tolerance=3):
    return all(min(band) >= c - tolerance and max(band) <= c + tolerance
               for band, c in zip(decode_rgb(jpg), BACKGROUND))


def parse_extent(line):
    m = re.fullmatch(r"EXTENT_4326_PAD: ([^,]+),([^,]+),([^,]+),([^,]+) \[EPSG:4326\]", line)
    assert m, line
    values = [float(v) for v in m.groups()]
    assert [repr(v) for v in values] == list(m.groups())  # shortest round-trip texts
    return values


def sha(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def prepare(workdir, name, dxf, epsg, minz, maxz, frame, temp_dir=None, minimal=False, **overrides):
    """Writes a job like the render driver does: workspace folder, temporary and final paths."""
    ws = workdir / (name + "_ws")
    ws.mkdir()
    temp = Path(temp_dir or ws) / "render_temp_{}.mbtiles".format(name)
    final = workdir / "출력 {}".format(name) / "sub" / (Path(dxf).stem + ".mbtiles")
    job = driver_job(dxf, final, temp, epsg, minz, maxz, **overrides)
    if minimal:
        job = {k: job[k] for k in ("dxf", "out_final", "out_temp", "epsg", "minz", "maxz")}
    return types.SimpleNamespace(job_path=write_job(ws / "job.json", **job), dxf=Path(dxf),
                                 final=final, temp=temp, epsg=epsg, minz=minz, maxz=maxz,
                                 frame=frame, job=job, run=None)


def render(*args, **kwargs):
    r = prepare(*args, **kwargs)
    r.run = run_script(r.job_path)
    return r


def header_block(r):
    """Checks the script's lines up to EST_TILES_TOTAL: (extent, estimate, the lines after)."""
    lines = r.run.script_lines
    assert re.fullmatch(r"\[INFO\] QGIS \S+.*, 타일: 자체 렌더 루프 \(스레드 \d+, 메타타일 \d+x\d+\)",
                        lines[0]), lines[0]
    assert lines[1] == "CRS_EPSG_USED: {}".format(r.epsg)
    assert lines[2].startswith("CRS_SRC_WKT: PROJCS[") and lines[2].endswith(" ...")
    assert len(lines[2]) == len("CRS_SRC_WKT: ") + 200 + len(" ...")
    i = 3
    assert lines[i:i + 6] == [
        "=== QGIS MBTiles 생성 시작 ===",
        "INPUT: {}".format(r.dxf),
        "OUT_FINAL: {}".format(r.final),
        "OUT_TEMP : {}".format(r.temp),
        "EPSG:{}  ZOOM:{}~{}  FORMAT:jpg".format(r.epsg, r.minz, r.maxz),
        lines[i + 5],
    ]
    extent = parse_extent(lines[i + 5])
    i += 6
    estimate = {}
    for z in range(r.minz, r.maxz + 1):
        m = re.fullmatch(r"EST_TILES z(\d+): (\d+)", lines[i])
        assert m and int(m.group(1)) == z, lines[i]
        estimate[z] = int(m.group(2))
        i += 1
    assert lines[i] == "EST_TILES_TOTAL: {}".format(sum(estimate.values()))
    return extent, estimate, lines[i + 1:]


# ----------------------------------------------------------------------------- runs

@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("runs")


@pytest.fixture(scope="module")
def seoul(workdir):
    """EPSG:5186 drawing with every kind of entity; all twelve job members; zoom 12 to 16."""
    dxf = workdir / "도면 폴더" / "seoul 5186.dxf"
    dxf.parent.mkdir()
    frame = dxf_fixtures.write_full_drawing(dxf, origin=dxf_fixtures.SEOUL_5186)
    return render(workdir, "seoul", dxf, 5186, 12, 16, frame)


def _other_volume(path):
    shm = Path("/dev/shm")
    if shm.is_dir() and os.access(shm, os.W_OK) and shm.stat().st_dev != Path(path).stat().st_dev:
        return shm
    return None


@pytest.fixture(scope="module")
def unified(workdir):
    """EPSG:5179 drawing; a job of the six required members only; temporary file on another
    volume when the machine has one, so the final move has to copy."""
    dxf = workdir / "unified_5179.dxf"
    frame = dxf_fixtures.write_full_drawing(dxf, origin=dxf_fixtures.SEOUL_5179, size=(2500.0, 1800.0))
    other = _other_volume(workdir)
    temp_dir = None
    if other is not None:
        temp_dir = other / "rastrel-test-{}".format(uuid.uuid4().hex)
        temp_dir.mkdir()
    try:
        yield render(workdir, "unified", dxf, 5179, 13, 15, frame, temp_dir=temp_dir, minimal=True)
    finally:
        if temp_dir is not None:
            shutil.rmtree(temp_dir, ignore_errors=True)


@pytest.fixture(scope="module")
def hatch_runs(workdir):
    """One solid hatch and nothing else, rendered with text forcing on and off; one zoom."""
    dxf = workdir / "hatch_only.dxf"
    frame = dxf_fixtures.write_hatch_only(dxf)
    on = render(workdir, "hatch_on", dxf, 5186, 16, 16, frame)
    off = render(workdir, "hatch_off", dxf, 5186, 16, 16, frame, force_text=False)
    return on, off


# ----------------------------------------------------------------------------- successful runs

@pytest.mark.parametrize("which", ["seoul", "unified"])
def test_line_sequence(request, which):
    r = request.getfixturevalue(which)
    assert r.run.returncode == 0, r.run.describe()
    _, _, rest = header_block(r)
    assert rest[0] == "FORCE_TEXT_VISIBLE: True"
    assert rest[1].startswith("LOCATOR: ") and os.path.isabs(rest[1][len("LOCATOR: "):]), rest
    assert re.fullmatch(r"\[INFO\] 빈 메타타일 \d+개는 렌더링 없이 배경 타일로 썼습니다 \(렌더링 \d+개\)\.",
                        rest[-2]), rest
    progress = rest[2:-2]
    assert progress and all(re.fullmatch(r"PROGRESS \d+%", p) for p in progress), rest
    values = [int(p[9:-1]) for p in progress]
    assert values[-1] == 100 and len(set(values)) == len(values)
    assert rest[-1] == "DONE" and r.run.lines[-1] == "DONE"
    assert not any(line.startswith("[QGIS-ERROR]") for line in r.run.lines), r.run.describe()


@pytest.mark.parametrize("which", ["seoul", "unified"])
def test_output_left_for_the_host(request, which):
    """The package stays where the job was told to write it; the final path is the host's."""
    r = request.getfixturevalue(which)
    assert r.run.returncode == 0, r.run.describe()
    assert r.temp.is_file() and not r.final.exists()
    assert r.temp.read_bytes()[:16] == b"SQLite format 3\x00"


@pytest.mark.parametrize("which", ["seoul", "unified"])
def test_padded_extent_follows_drawing(request, which):
    r = request.getfixturevalue(which)
    extent, _, _ = header_block(r)
    west, east, south, north = frame_lonlat(r.epsg, r.frame)
    expected = [west - MARGIN_DEG, east + MARGIN_DEG, south - MARGIN_DEG, north + MARGIN_DEG]
    assert extent == pytest.approx(expected, abs=2e-6)


@pytest.mark.parametrize("which", ["seoul", "unified"])
def test_tiles_match_estimate_and_lie_on_drawing(request, which):
    r = request.getfixturevalue(which)
    extent, estimate, _ = header_block(r)
    tiles = read_tiles(r.temp)
    assert sorted(tiles) == list(range(r.minz, r.maxz + 1))
    west, east, south, north = frame_lonlat(r.epsg, r.frame)
    for z, entries in tiles.items():
        got = {(x, y) for x, y, _ in entries}
        assert len(got) == len(entries) == estimate[z], z
        assert got == tile_grid(extent[0], extent[1], extent[2], extent[3], z), z
        # every tile that the drawing itself touches is there
        assert tile_grid(west, east, south, north, z) <= got, z
        assert all(data[:3] == b"\xff\xd8\xff" for _, _, data in entries)


def test_seoul_tile_position(seoul):
    """The drawing lies near 127.00 E, 37.55 N: check the absolute tile numbers once."""
    tiles = read_tiles(seoul.temp)
    got = {(x, y) for x, y, _ in tiles[12]}
    assert got and got <= {(3492, 1586), (3493, 1586), (3492, 1587), (3493, 1587)}


def test_background_colour_on_jpg_tiles(seoul):
    # the drawing fills the middle; tiles at the corners of zoom 16 show only background
    tiles = read_tiles(seoul.temp)
    assert sum(is_background(data) for _, _, data in tiles[16]) >= 1
    assert not all(is_background(data) for _, _, data in tiles[16])


def test_hatch_gets_no_label(hatch_runs):
    on, off = hatch_runs
    for r in (on, off):
        assert r.run.returncode == 0, r.run.describe()
    _, est_on, rest_on = header_block(on)
    _, est_off, rest_off = header_block(off)
    assert list(est_on) == [16] and est_on == est_off
    assert rest_on[0] == "FORCE_TEXT_VISIBLE: True" and rest_off[0] == "FORCE_TEXT_VISIBLE: False"
    # GDAL puts "SOLID" in the hatch's text field; with labels only on points the tiles come out
    # exactly as without any labels.
    tiles_on = {(x, y): data for x, y, data in read_tiles(on.temp)[16]}
    tiles_off = {(x, y): data for x, y, data in read_tiles(off.temp)[16]}
    assert tiles_on.keys() == tiles_off.keys()
    assert [k for k in tiles_on if tiles_on[k] != tiles_off[k]] == []
    assert any(is_background(d) for d in tiles_on.values())
    assert not all(is_background(d) for d in tiles_on.values())


# ----------------------------------------------------------------------------- failing runs

def not_a_drawing(path):
    path.write_bytes(b"\x00\x01 this is not a drawing\n")


def opened_by_nothing(rest):
    """GDAL 3.6 only says it cannot open the file, 3.10 and later add why (in English): the
    job's text, then GDAL's words if any, on the one line."""
    return rest == "" or rest.startswith(" ")


def refused_before_gdal(rest):
    return rest == ""


@pytest.mark.parametrize("write, fatal, tail, copy_made", [
    (not_a_drawing, "[FATAL] DXF를 열 수 없습니다(OGR).", opened_by_nothing, None),
    # GDAL reads a binary DXF on some versions only, and then without its encoding: refused,
    # whatever the version, before GDAL opens it (no copy of the drawing is begun)
    (dxf_fixtures.write_binary_survey_sketch,
     "[FATAL] 바이너리 DXF라서 읽지 않았습니다. CAD 프로그램에서 ASCII DXF로 다시 저장한 뒤 "
     "변환하세요: {dxf}", refused_before_gdal, False),
], ids=["not a drawing", "binary DXF"])
def test_drawing_the_job_cannot_take(workdir, write, fatal, tail, copy_made):
    """A file the job cannot read as a drawing: the CRS lines, then one fatal line that names
    the cause, status 2, the earlier package untouched."""
    name = "refused_" + write.__name__
    bad = workdir / (name + ".dxf")
    write(bad)
    r = prepare(workdir, name, bad, 5186, 10, 11, None)
    r.final.parent.mkdir(parents=True)
    r.final.write_bytes(b"previous package")
    r.run = run_script(r.job_path)
    assert r.run.returncode == 2, r.run.describe()
    lines = r.run.script_lines
    assert lines[1] == "CRS_EPSG_USED: 5186" and lines[2].startswith("CRS_SRC_WKT: PROJCS[")
    assert len(lines) == 4 and r.run.lines[-1] == lines[3], r.run.describe()
    expected = fatal.format(dxf=bad)
    assert lines[3].startswith(expected) and tail(lines[3][len(expected):]), lines[3]
    assert "Traceback (most recent call last)" in r.run.stderr
    assert r.final.read_bytes() == b"previous package"
    if copy_made is not None:
        assert (r.job_path.parent / dxf_source.COPY_FILE_NAME).exists() == copy_made


def test_drawing_without_entities(workdir):
    empty = workdir / "empty.dxf"
    import ezdxf
    ezdxf.new("R2010").saveas(str(empty))
    r = render(workdir, "empty", empty, 5186, 10, 11, None)
    assert r.run.returncode == 2, r.run.describe()
    assert r.run.lines[-1] == "[FATAL] DXF에 그릴 요소가 없습니다(빈 도면)."
    assert not r.temp.exists()


@pytest.mark.parametrize("answer", ["stop", None], ids=["stop", "end of input"])
def test_size_guard_asks_before_the_tiles(seoul, workdir, answer):
    """Above max_tiles the job prints its question and reads the answer from its standard
    input; "stop", or the input's end, ends it before any tile."""
    name = "guard_" + (answer or "eof")
    r = prepare(workdir, name, seoul.dxf, 5186, 12, 16, seoul.frame, max_tiles=5)
    r.run = run_script(r.job_path, answer=answer)
    assert r.run.returncode == 2, r.run.describe()
    checks = [line for line in r.run.lines if line.startswith("SIZE_CHECK: ")]
    assert len(checks) == 1 and checks[0].startswith("SIZE_CHECK: total=") and " limit=5 " in checks[0]
    assert r.run.lines[-1] == "[FATAL] 예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다."
    assert not any(line.startswith("PROGRESS ") for line in r.run.lines)
    assert not r.temp.exists()


def test_failed_rerun_keeps_previous_package(seoul, workdir):
    """A run that fails after the old outputs were cleared leaves the earlier package alone."""
    assert seoul.run.returncode == 0, seoul.run.describe()
    ws = workdir / "rerun_ws"
    ws.mkdir()
    final = workdir / "rerun_out" / "seoul.mbtiles"
    final.parent.mkdir()
    shutil.copyfile(seoul.temp, final)
    before = sha(final)
    blocked = ws / "render_temp.mbtiles"
    blocked.mkdir()  # QGIS cannot write its MBTiles file where a folder stands
    job = driver_job(seoul.dxf, final, blocked, 5186, 12, 13)
    run = run_script(write_job(ws / "job.json", **job))
    assert run.returncode == 2, run.describe()
    assert "FORCE_TEXT_VISIBLE: True" in run.script_lines  # it got past the header
    fatal = [line for line in run.lines if line.startswith("[FATAL] ")]
    assert fatal == ["[FATAL] MBTiles 파일에 쓰지 못했습니다({}): [Errno 21] Is a directory".format(
        blocked)] and "DONE" not in run.lines, run.describe()
    assert sha(final) == before
    assert sorted(p.name for p in final.parent.iterdir()) == ["seoul.mbtiles"]


# ----------------------------------------------------------------------------- strays and blocks

def write_stray_drawing(path):
    """Fifty short lines near Seoul City Hall and one point at the origin, as CAD files often
    carry one."""
    import ezdxf
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    x0, y0 = 198000.0, 551500.0
    for n in range(50):
        msp.add_line((x0 + 8 * n, y0), (x0 + 8 * n + 5, y0 + 40), dxfattribs={"color": 1})
    msp.add_point((0.0, 0.0), dxfattribs={"layer": "기준점"})
    doc.saveas(str(path))


def _last_total(run):
    totals = [int(line.split(": ")[1]) for line in run.lines
              if line.startswith("EST_TILES_TOTAL: ")]
    return totals[-1], totals


@pytest.mark.parametrize("how", ["asked, drop", "asked, stop", "job says drop"])
def test_stray_point_at_the_origin(workdir, how):
    dxf = workdir / "stray.dxf"
    if not dxf.exists():
        write_stray_drawing(dxf)
    name = "stray_" + how.replace(", ", "_").replace(" ", "_")
    ws = workdir / (name + "_ws")
    ws.mkdir()
    job = driver_job(dxf, workdir / (name + ".mbtiles"), ws / "render_temp.mbtiles", 5186, 14, 16,
                     max_tiles=1000000, drop_strays=how == "job says drop")
    answer = how.split(", ")[1] if how.startswith("asked") else None
    run = run_script(write_job(ws / "job.json", **job), answer=answer)
    strays = [line for line in run.lines if line.startswith("STRAY: ")]
    assert strays == ["STRAY: kind=POINT at=0.0,0.0 layer=기준점"], run.describe()
    summary = [line for line in run.lines if line.startswith("STRAYS: count=1 total_without=")]
    assert len(summary) == 1, run.describe()
    without = int(summary[0].rsplit("=", 1)[1])
    assert without < 20
    checks = [line for line in run.lines if line.startswith("SIZE_CHECK: ")]
    if how == "asked, stop":
        # far under the limit, but the point multiplies the tiles a thousand times: asked
        assert len(checks) == 1 and checks[0].endswith(" strays=1 without={}".format(without))
        assert run.returncode == 2 and run.lines[-1] == (
            "[FATAL] 예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다.")
        assert _last_total(run)[0] > 1000 * without
        return
    assert run.returncode == 0, run.describe()
    total, totals = _last_total(run)
    assert total == without
    assert len(checks) == (1 if how == "asked, drop" else 0)
    assert len(totals) == (2 if how == "asked, drop" else 1)
    assert "[INFO] 떨어진 요소 1개를 빼고 그립니다." in run.lines
    tiles = read_tiles(ws / "render_temp.mbtiles")
    assert sum(len(entries) for entries in tiles.values()) == total
    # the tiles lie on the lines near Seoul, none at the origin
    lon, lat = to_lonlat(5186, [(198000.0, 551500.0)])[0]
    assert all(abs(x - xyz_tile(lon, lat, z)[0]) <= 2 for z, entries in tiles.items()
               for x, _, _ in entries)


def write_nested_blocks(path, levels=12, fan=8):
    """A few kilobytes that expand to fan ** levels entities: each block inserts the one below
    it fan times."""
    import ezdxf
    doc = ezdxf.new("R2010")
    leaf = doc.blocks.new("B0")
    leaf.add_line((0, 0), (1, 1))
    for level in range(1, levels + 1):
        block = doc.blocks.new("B{}".format(level))
        for n in range(fan):
            block.add_blockref("B{}".format(level - 1), (n * 2.0, 0))
    doc.modelspace().add_blockref("B{}".format(levels), (198000.0, 551500.0))
    doc.saveas(str(path))


def test_nested_blocks_refused_before_loading(workdir):
    dxf = workdir / "nested.dxf"
    write_nested_blocks(dxf)
    assert dxf.stat().st_size < 100000
    import time
    started = time.monotonic()
    r = render(workdir, "nested", dxf, 5186, 14, 15, None)
    assert time.monotonic() - started < 60
    assert r.run.returncode == 2, r.run.describe()
    m = re.match(r"\[FATAL\] 도면의 블록을 모두 펼치면 요소가 ([\d,]+)개로, 한도 [\d,]+개를 넘어",
                 r.run.lines[-1])
    assert m and int(m.group(1).replace(",", "")) >= 8 ** 12, r.run.lines[-1]
    assert not r.temp.exists()


LANDING_REFUSED = "[FATAL] 도면 위치(좌표계)가 확인되지 않아 타일 생성을 시작하지 않았습니다."


def _lonlat_of(line):
    lon, lat = line.rsplit("lonlat=", 1)[1].split(",")
    return float(lon), float(lat)


@pytest.mark.parametrize("drawing, answer", [
    ("square", "go"), ("square", "stop"), ("square", None), ("stray", "go\ndrop"),
], ids=["go", "stop", "end of input", "stray point, then the size question"])
def test_landing_asked_before_the_tiles(workdir, drawing, answer):
    """With 'landing_crs' the job prints where the drawing's centre lands under each other
    system, then asks under the chosen one and reads the answer before any tile; the centre is
    the drawing's body's, a stray point at the origin does not move it."""
    name = "landing_" + drawing + "_" + (answer or "eof").replace("\n", "_")
    if drawing == "square":
        dxf = workdir / "landing_square.dxf"
        if not dxf.exists():
            dxf_fixtures.write_small_square(dxf)
    else:
        dxf = workdir / "stray.dxf"
        if not dxf.exists():
            write_stray_drawing(dxf)
    ws = workdir / (name + "_ws")
    ws.mkdir()
    extra = {"max_tiles": 1000000} if drawing == "stray" else {}
    job = driver_job(dxf, workdir / (name + ".mbtiles"), ws / "render_temp.mbtiles", 5186, 14, 14,
                     landing_crs=[5186, 5181, 5174, 32652], **extra)
    run = run_script(write_job(ws / "job.json", **job), answer=answer)
    lines = run.lines
    others = [line for line in lines if line.startswith("LANDING_AS: ")]
    # the chosen system is not among the others
    assert [line.split()[1] for line in others] == ["epsg=5181", "epsg=5174", "epsg=32652"], run.describe()
    checks = [i for i, line in enumerate(lines) if line.startswith("LANDING_CHECK: lonlat=")]
    assert len(checks) == 1, run.describe()
    at = checks[0]
    assert any(line.startswith("EXTENT_4326_PAD: ") for line in lines[:at])
    assert not any(line.startswith(("PROGRESS ", "SIZE_CHECK: ")) for line in lines[:at])
    lon, lat = _lonlat_of(lines[at])
    cx, cy = dxf_fixtures.SEOUL_5186 if drawing == "square" else (198000.0, 551500.0)
    if drawing == "square":
        want = to_lonlat(5186, [(cx, cy)])[0]
        assert abs(lon - want[0]) < 1e-7 and abs(lat - want[1]) < 1e-7, (lon, lat, want)
    else:
        # around the drawing near Seoul, not halfway to the stray point at (0, 0)
        assert 126.9 < lon < 127.1 and 37.5 < lat < 37.65, (lon, lat)
    # 5181 is 5186 with a false northing 100 km smaller: the same numbers land about 0.9 deg north
    lon_5181, lat_5181 = _lonlat_of(others[0])
    assert abs(lon_5181 - lon) < 0.01 and 0.85 < lat_5181 - lat < 0.95, (lon_5181, lat_5181)
    # UTM 52N reads Seoul's numbers as 300 km west of 129 E and 550 km north of the equator
    lon_utm, lat_utm = _lonlat_of(others[2])
    assert 125.5 < lon_utm < 127 and 4 < lat_utm < 6, (lon_utm, lat_utm)
    if answer is None or answer == "stop":
        assert run.returncode == 2 and lines[-1] == LANDING_REFUSED, run.describe()
        assert not any(line.startswith("PROGRESS ") for line in lines)
        assert not (ws / "render_temp.mbtiles").exists()
        return
    assert run.returncode == 0, run.describe()
    if drawing == "stray":
        sizes = [i for i, line in enumerate(lines) if line.startswith("SIZE_CHECK: ")]
        assert len(sizes) == 1 and sizes[0] > at, run.describe()
        assert "[INFO] 떨어진 요소 1개를 빼고 그립니다." in lines
