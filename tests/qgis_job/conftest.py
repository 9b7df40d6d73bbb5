# -*- coding: utf-8 -*-
"""Shared helpers for the job-script tests.

The job script's modules are imported straight from qgis_job/ for their pure parts, and the
script is run as a child process under this interpreter (QGIS's Python) for everything that
needs QGIS.
"""
import importlib.util
import json
import os
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
JOB_DIR = HERE.parents[1] / "qgis_job"
SCRIPT = JOB_DIR / "qgis_job.py"

for folder in (HERE, JOB_DIR):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

import job_protocol  # noqa: E402  (found through the path set just above)

# The line forms the script prints itself (the job protocol's table); QGIS's own lines are others.
SCRIPT_FORMS = [(entry["text"], bool(entry.get("whole")))
                for entry in job_protocol.TABLE["lines"] if entry["from"] == "job"]


def is_script_line(line):
    """Whether a line of the script's output has one of the protocol's forms."""
    return any(line == text if whole else line.startswith(text) for text, whole in SCRIPT_FORMS)


def pytest_configure(config):
    # Real-QGIS tests must run wherever this suite runs: no QGIS is a failure, not a skip.
    try:
        import qgis.core  # noqa: F401
    except ImportError as exc:
        raise pytest.UsageError(
            "QGIS's Python modules cannot be imported by {}: {}".format(sys.executable, exc))


def write_job(path, **members):
    """Writes a job file the way the host does: UTF-8, no BOM, non-ASCII as is, indent 2."""
    Path(path).write_text(json.dumps(members, ensure_ascii=False, indent=2), encoding="utf-8")
    return Path(path)


def driver_job(dxf, out_final, out_temp, epsg, minz, maxz, **overrides):
    """All twelve members, as the render driver writes them."""
    job = {"dxf": str(dxf), "out_final": str(out_final), "out_temp": str(out_temp),
           "epsg": epsg, "minz": minz, "maxz": maxz, "dpi": 96, "quality": 90,
           "antialias": True, "bg_color": "#FFF4B0", "margin_minutes": 0.05, "force_text": True}
    job.update(overrides)
    return job


def child_env(**extra):
    """The child's environment: no display (the script must cope) and no user DXF encoding."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DXF_ENCODING"):
        env.pop(name, None)
    env.update(extra)
    return env


class Run:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.lines = [line.rstrip() for line in proc.stdout.splitlines()]
        self.script_lines = [line for line in self.lines if is_script_line(line)]

    def describe(self):
        return "exit {}\n--- stdout\n{}\n--- stderr\n{}".format(
            self.returncode, self.stdout, self.stderr[-4000:])


def run_script(*args, env=None, timeout=600, answer=None):
    """Runs `python -u qgis_job.py ARGS...` as the driver does; output decoded as UTF-8. The
    script's standard input holds `answer` (the size question's, a line) and then ends; without
    it the input ends at once, as when the host asks nothing."""
    proc = subprocess.run([sys.executable, "-u", str(SCRIPT)] + [str(a) for a in args],
                          input=b"" if answer is None else (answer + "\n").encode("utf-8"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=child_env() if env is None else env, timeout=timeout)
    proc.stdout = proc.stdout.decode("utf-8", "replace")
    proc.stderr = proc.stderr.decode("utf-8", "replace")
    return Run(proc)


def read_tiles(path):
    """{zoom: [(x, y_xyz, data), ...]} from an MBTiles file (rows stored bottom-up, TMS)."""
    con = sqlite3.connect("file:{}?mode=ro".format(path), uri=True)
    try:
        rows = con.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles").fetchall()
    finally:
        con.close()
    tiles = {}
    for z, x, tms_row, data in rows:
        tiles.setdefault(z, []).append((x, (1 << z) - 1 - tms_row, bytes(data)))
    return tiles


# ----------------------------------------------------------------------------- tile pictures

def to_lonlat(epsg, x, y):
    """Longitude and latitude of a point given in EPSG:epsg (GIS axis order both ways)."""
    from osgeo import osr
    src = osr.SpatialReference()
    src.ImportFromEPSG(epsg)
    dst = osr.SpatialReference()
    dst.ImportFromEPSG(4326)
    for srs in (src, dst):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(src, dst).TransformPoint(x, y)[:2]


def world_pixel(lon, lat, z, tile_size=256):
    """Pixel position of a point in the whole XYZ world image of zoom z (fractions kept)."""
    import math
    n = (1 << z) * tile_size
    px = (lon + 180.0) / 360.0 * n
    py = (1.0 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2.0 * n
    return px, py


def decode_tile(jpg):
    """A JPG tile decoded by GDAL as a (rows, columns, 3) array of bytes."""
    import uuid

    import numpy
    from osgeo import gdal
    name = "/vsimem/tile_{}.jpg".format(uuid.uuid4().hex)
    gdal.FileFromMemBuffer(name, jpg)
    try:
        ds = gdal.Open(name)
        bands = [ds.GetRasterBand(i + 1).ReadAsArray() for i in range(3)]
        ds = None
    finally:
        gdal.Unlink(name)
    return numpy.dstack(bands)


def zoom_picture(path, z, tile_size=256):
    """All tiles of zoom z of an MBTiles file put together: (picture, left, top), where left
    and top are the world pixel position (world_pixel) of the picture's corner."""
    import numpy
    entries = read_tiles(path)[z]
    xs = [x for x, _, _ in entries]
    ys = [y for _, y, _ in entries]
    x0, y0 = min(xs), min(ys)
    picture = numpy.zeros(((max(ys) - y0 + 1) * tile_size, (max(xs) - x0 + 1) * tile_size, 3),
                          numpy.uint8)
    for x, y, data in entries:
        row, col = (y - y0) * tile_size, (x - x0) * tile_size
        picture[row:row + tile_size, col:col + tile_size] = decode_tile(data)
    return picture, x0 * tile_size, y0 * tile_size
