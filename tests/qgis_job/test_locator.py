# -*- coding: utf-8 -*-
"""The locator picture (qgis_job/locator.py) drawn by a real QGIS: the drawing's box in red where
the drawing is, on QGIS's own world map, and the plain picture when that map is missing."""
import importlib.util
import json
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import child_env

LOCATOR = Path(__file__).resolve().parents[2] / "qgis_job" / "locator.py"
SIZE = (320, 320)

DRAW = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
from qgis.core import QgsApplication
app = QgsApplication([], False)
app.initQgis()
import locator
request = json.loads(sys.argv[2])
kwargs = {}
if request.get("map_path") is not None:
    kwargs["map_path"] = request["map_path"]
out = locator.draw_locator(request["box"], request["out"], tuple(request["size"]), **kwargs)
print("OUT " + out)
print("MAP " + locator.world_map_path())
"""


@pytest.fixture(scope="module")
def loc():
    spec = importlib.util.spec_from_file_location("locator_under_test", LOCATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def draw(tmp_path, box, map_path=None):
    out = tmp_path / "locator.png"
    request = {"box": box, "out": str(out), "size": list(SIZE), "map_path": map_path}
    proc = subprocess.run([sys.executable, "-c", DRAW, str(LOCATOR.parent), json.dumps(request)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    stdout = proc.stdout.decode("utf-8", "replace")
    stderr = proc.stderr.decode("utf-8", "replace")
    assert proc.returncode == 0, stdout + stderr
    assert "OUT " + str(out) in stdout
    # both streams, as the host reads them into the user's log
    return out, stdout + stderr


def pixels(path):
    """The picture as a (rows, columns, bands) array."""
    import numpy
    from osgeo import gdal
    ds = gdal.Open(str(path))
    assert ds is not None and ds.RasterXSize == SIZE[0] and ds.RasterYSize == SIZE[1]
    bands = [ds.GetRasterBand(i + 1).ReadAsArray() for i in range(min(ds.RasterCount, 3))]
    return numpy.dstack(bands).astype(int)


def is_red(rgb):
    r, g, b = (int(v) for v in rgb[:3])
    return r > 150 and g < 110 and b < 110


def near(picture, x, y, radius, test):
    """Whether any pixel within `radius` of (x, y) passes `test`."""
    h, w = picture.shape[:2]
    for yy in range(max(0, int(y) - radius), min(h, int(y) + radius + 1)):
        for xx in range(max(0, int(x) - radius), min(w, int(x) + radius + 1)):
            if test(picture[yy, xx]):
                return True
    return False


def close_to(colour):
    return lambda rgb: all(abs(int(a) - b) <= 12 for a, b in zip(rgb[:3], colour))


# (name, box: west, south, east, north)
BOXES = [
    # The sample drawing around Seoul City Hall: a few hundred metres, drawn at least a few pixels.
    ("seoul sample", (126.9705, 37.5610, 126.9855, 37.5715)),
    # The same drawing read as EPSG:5181: about 100 km north.
    ("seoul as 5181", (126.9705, 38.4610, 126.9855, 38.4715)),
    # Busan, a wider box.
    ("busan", (128.95, 35.05, 129.15, 35.20)),
    # Outside the fixed view (north China): the view widens to take it in.
    ("north china", (116.9, 39.4, 117.6, 39.9)),
]


@pytest.mark.parametrize("name,box", BOXES, ids=[b[0] for b in BOXES])
def test_box_is_red_where_the_drawing_is(loc, tmp_path, name, box):
    out, _ = draw(tmp_path, box)
    picture = pixels(out)
    view = loc.locator_view(box, SIZE)
    assert view[0] <= box[0] and view[2] >= box[2] and view[1] <= box[1] and view[3] >= box[3]
    cx, cy = loc.to_pixel((box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0, view, SIZE)
    assert 0 <= cx < SIZE[0] and 0 <= cy < SIZE[1]
    assert near(picture, cx, cy, 3, is_red), (name, cx, cy, picture[int(cy), int(cx)])
    # Red only around the box (its outline, its fill and the ring of a small box): a corner of
    # the picture far from the box holds none.
    far_x = 5 if cx > SIZE[0] / 2 else SIZE[0] - 6
    far_y = 5 if cy > SIZE[1] / 2 else SIZE[1] - 6
    assert not near(picture, far_x, far_y, 3, is_red)


def test_world_map_draws_land_and_sea(loc, tmp_path):
    box = BOXES[0][1]
    out, output = draw(tmp_path, box)
    assert "world_map.gpkg" in output and Path(loc.__file__).exists()
    # opening QGIS's world map makes GDAL warn (a date in its table of contents); the user's
    # log gets no such line on every run
    assert "Warning" not in output, output
    picture = pixels(out)
    view = loc.locator_view(box, SIZE)
    # Inland South Korea (Chungbuk) is land; the East Sea off Ulleung is sea.
    land = loc.to_pixel(127.9, 36.6, view, SIZE)
    sea = loc.to_pixel(130.3, 36.4, view, SIZE)
    # (a province line may pass right there: a pixel beside it is the land's colour)
    assert near(picture, land[0], land[1], 3, close_to(loc.LAND))
    assert not near(picture, land[0], land[1], 3, close_to(loc.SEA))
    assert close_to(loc.SEA)(picture[int(sea[1]), int(sea[0])])


def test_plain_picture_without_the_world_map(loc, tmp_path):
    box = BOXES[0][1]
    out, _ = draw(tmp_path, box, map_path=str(tmp_path / "no_such_map.gpkg"))
    picture = pixels(out)
    view = loc.locator_view(box, SIZE)
    cx, cy = loc.to_pixel((box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0, view, SIZE)
    assert near(picture, cx, cy, 3, is_red)
    # No land drawn: inland Korea shows the sea colour (or a graticule line beside it).
    land = loc.to_pixel(127.9, 36.6, view, SIZE)
    assert near(picture, land[0], land[1], 2, close_to(loc.SEA))
    assert not near(picture, land[0], land[1], 2, close_to(loc.LAND))
