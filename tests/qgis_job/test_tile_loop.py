# -*- coding: utf-8 -*-
"""The tile loop's probe of QGIS's render job: whether the job paints the background over the
whole image itself (then the loop leaves its images unfilled); its metatile images used again
for later metatiles."""
import subprocess
import sys

import pytest

from conftest import JOB_DIR, child_env

PROBE = r"""
import sys
sys.path.insert(0, sys.argv[1])
from qgis.core import QgsApplication, QgsProject, QgsVectorLayer
app = QgsApplication([], False)
app.initQgis()
import tile_loop
layer = QgsVectorLayer("Point?crs=EPSG:5186", "nothing", "memory")
job = {"bg_color": sys.argv[2], "dpi": 96, "antialias": True, "quality": 90}
loop = tile_loop.TileLoop([layer], None, None, job, 1, 4, QgsProject.instance().transformContext())
print(loop.render_paints_background())
"""


@pytest.mark.parametrize("background", ["#FFF4B0", "#000000", "#FFFFFF", "#808080"])
def test_qgis_render_job_paints_the_background(background):
    proc = subprocess.run([sys.executable, "-c", PROBE, str(JOB_DIR), background],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[-1] == "True", proc.stdout + proc.stderr


REUSE = r"""
import collections, hashlib, sys
sys.path.insert(0, sys.argv[1])
from qgis.core import (QgsApplication, QgsFeature, QgsGeometry, QgsLineSymbol, QgsProject,
                       QgsSingleSymbolRenderer, QgsVectorLayer)
app = QgsApplication([], False)
app.initQgis()
import tile_loop

# a fan of red lines over a few hundred metres in Seoul, in Web Mercator
layer = QgsVectorLayer("LineString?crs=EPSG:3857", "fan", "memory")
features = []
for i in range(12):
    feature = QgsFeature()
    feature.setGeometry(QgsGeometry.fromWkt(
        "LINESTRING ({} {}, {} {})".format(14135000 + 40 * i, 4518000, 14135400, 4518050 + 30 * i)))
    features.append(feature)
layer.dataProvider().addFeatures(features)
layer.setRenderer(QgsSingleSymbolRenderer(QgsLineSymbol.createSimple(
    {"line_color": "255,0,0", "line_width": "0.6"})))

class Everywhere:  # every metatile holds something: all are rendered
    def any_within_mercator(self, *box):
        return True

class Writer:
    def __init__(self):
        self.tiles = {}
    def add(self, z, x, y, data):
        self.tiles[(z, x, y)] = hashlib.sha1(data).hexdigest()

class Progress:
    def advance(self, tiles=1):
        pass

def tiles(reuse, paints_background):
    job = {"bg_color": "#FFF4B0", "dpi": 96, "antialias": True, "quality": 90,
           "minz": 17, "maxz": 19, "skip_empty": False}
    loop = tile_loop.TileLoop([layer], Everywhere(), None, job, 2, 2,
                              QgsProject.instance().transformContext())
    loop._paints_background = paints_background
    if not reuse:
        loop.spare_per_size = 0  # a new image every time
    made = []
    new_image = loop._image
    loop._image = lambda *args, **kw: made.append(1) or new_image(*args, **kw)
    writer = Writer()
    loop.run((126.972, 126.984, 37.560, 37.569), writer, Progress())
    return writer.tiles, len(made), loop.rendered

fresh, fresh_made, rendered = tiles(False, True)
again, again_made, _ = tiles(True, True)
print("run", rendered, fresh_made, again_made, len(fresh), fresh == again, len(set(fresh.values())))

# where QGIS would not paint the background, a spare image is filled before it is drawn on
from qgis.PyQt.QtGui import QColor
import tile_grid
job = {"bg_color": "#FFF4B0", "dpi": 96, "antialias": True, "quality": 90}
loop = tile_loop.TileLoop([layer], Everywhere(), None, job, 2, 2,
                          QgsProject.instance().transformContext())
meta = tile_grid.Metatile(17, 0, 0, 1, 1)
for paints in (False, True):
    loop._paints_background = paints
    used = loop._image(2, 2)
    used.fill(QColor("#FF0000"))
    loop._spare_images = {(used.width(), used.height()): collections.deque([used])}
    loop._spare_level = 17
    image = loop._metatile_image(meta)
    colours = {image.pixel(x, y) for x in range(0, 512, 7) for y in range(0, 512, 7)}
    print("fill", paints, image is used,
          colours == {loop.background.rgb()})
"""


def test_metatile_images_used_again_give_the_same_tiles():
    """The loop draws later metatiles into the images of earlier ones; every pixel is painted
    again (by QGIS's background, or by the loop's own fill where QGIS would not paint it), so
    the tiles are those of a new image per metatile."""
    proc = subprocess.run([sys.executable, "-c", REUSE, str(JOB_DIR)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    out = [line.split() for line in proc.stdout.splitlines()]
    run = next((words for words in out if words[:1] == ["run"]), None)
    fill = {words[1]: words[2:] for words in out if words[:1] == ["fill"]}
    assert run is not None and set(fill) == {"True", "False"}, proc.stdout + proc.stderr
    _, rendered, fresh_made, again_made, _, same, distinct = run
    assert int(rendered) >= 100, proc.stdout
    # every metatile had its own image without spares, a few served them all with them
    assert int(fresh_made) >= int(rendered), proc.stdout
    assert int(again_made) <= int(rendered) // 3, proc.stdout
    assert same == "True", proc.stdout
    assert int(distinct) > 3, proc.stdout  # the tiles differ: lines were drawn
    # the spare image was taken; filled with the background where QGIS would not paint it
    assert fill["False"] == ["True", "True"], proc.stdout
    assert fill["True"][0] == "True", proc.stdout


LINE = r"""
import concurrent.futures, sys
sys.path.insert(0, sys.argv[1])
from qgis.core import QgsApplication, QgsProject, QgsVectorLayer
app = QgsApplication([], False)
app.initQgis()
import tile_grid, tile_loop

class FirstOnly:  # the first metatile holds something, every other one nothing
    def __init__(self):
        self.asked = 0
    def any_within_mercator(self, *box):
        self.asked += 1
        return self.asked == 1

class SlowRender:  # renders until the loop waits for it
    def __init__(self):
        self.done = False
        self.examined_at_wait = None
    def isActive(self):
        return not self.done
    def waitForFinished(self):
        if self.examined_at_wait is None:
            self.examined_at_wait = len(examined)
        self.done = True

class Writer:
    def __init__(self):
        self.keys = []
    def add(self, z, x, y, data):
        self.keys.append((z, x, y))

class Progress:
    def advance(self, tiles=1):
        pass

box = (126.90, 127.00, 37.50, 37.60)
job = {"bg_color": "#FFF4B0", "dpi": 96, "antialias": True, "quality": 90,
       "minz": 16, "maxz": 19, "skip_empty": True}
layer = QgsVectorLayer("Point?crs=EPSG:3857", "nothing", "memory")
loop = tile_loop.TileLoop([layer], FirstOnly(), None, job, 2, 4,
                          QgsProject.instance().transformContext())
examined, renders = [], []
is_empty = loop._is_empty
loop._is_empty = lambda meta, texts: examined.append(meta) or is_empty(meta, texts)
def start(meta):
    renders.append(SlowRender())
    return None, None, renders[-1]
def finish(meta, started, text_indexes, encoder):
    started[2].waitForFinished()
    done = concurrent.futures.Future()
    done.set_result([b"drawn"] * meta.tiles)
    return done
loop._start, loop._finish = start, finish
writer = Writer()
loop.run(box, writer, Progress())
metas = list(tile_grid.metatiles(box, 16, 19, 4))
in_order = [(m.z, x, y) for m in metas for x, y, _, _ in m.cells()]
print("line", len(metas), len(renders), renders[0].examined_at_wait, tile_loop.LINE_LIMIT,
      writer.keys == in_order)
"""


def test_metatiles_in_line_are_bounded_behind_a_render():
    """Behind a render that has not ended, the loop puts at most LINE_LIMIT metatiles in line
    (empty ones included) before it waits, so memory does not grow with a level's tiles; every
    tile is written once, in order."""
    proc = subprocess.run([sys.executable, "-c", LINE, str(JOB_DIR)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    words = next((line.split() for line in proc.stdout.splitlines() if line.startswith("line")),
                 None)
    assert words is not None, proc.stdout + proc.stderr
    metas, renders, examined, limit, in_order = int(words[1]), int(words[2]), int(words[3]), \
        int(words[4]), words[5]
    assert metas > 4 * limit and renders == 1, proc.stdout
    assert examined <= limit + 1, proc.stdout
    assert in_order == "True", proc.stdout
