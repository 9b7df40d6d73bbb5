#!/usr/bin/env python3
"""A direct run of QGIS's XYZ-tiles-to-MBTiles algorithm as a user runs it from its dialog: the
reference that the converter's time and tiles are compared with. The drawing's layers added as QGIS
offers them, the dialog's defaults (metatile 4, a thread per core; DIRECT_METATILE and
DIRECT_THREADS change them; DIRECT_NO_TEXTS=1 leaves the text entities out; DIRECT_BACKGROUND and
DIRECT_QUALITY the background colour and JPG quality, which QGIS 3.40 and later heed and 3.22 does
not: it draws on white at quality 75), none of the converter's own work (no job file, no estimate,
no texts of its own, no metadata repair).

    python3 bench/direct_tiles.py DXF EPSG MINZ MAXZ OUT.mbtiles
"""
import os
import sys

if os.name != "nt" and not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                       QgsDataProvider, QgsProject, QgsVectorLayer)

dxf, epsg, minz, maxz, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
app = QgsApplication([], False)
app.initQgis()
sys.path.append(os.path.join(QgsApplication.pkgDataPath(), "python", "plugins"))
import processing  # noqa: E402
from processing.core.Processing import Processing  # noqa: E402
Processing.initialize()

# A DXF holds points, lines, polygons and block inserts in one OGR layer; QGIS opens one kind
# of geometry per layer and asks which to add: a user adds them all, fills at the bottom.
crs = QgsCoordinateReferenceSystem.fromEpsgId(epsg)
base = QgsVectorLayer(dxf, "dxf", "ogr")
order = {"Polygon": 0, "GeometryCollection": 1, "LineString": 2, "Point": 3}
kinds = []
for description in base.dataProvider().subLayers():
    parts = description.split(QgsDataProvider.sublayerSeparator())
    kinds.append((order.get(parts[3].replace("25D", "").replace("Multi", ""), 4), parts[1],
                  parts[3]))
layers = []
for _, name, kind in sorted(kinds):
    layer = QgsVectorLayer("{}|layername={}|geometrytype={}".format(dxf, name, kind), kind, "ogr")
    if layer.isValid() and layer.featureCount() != 0:
        if os.environ.get("DIRECT_NO_TEXTS") and kind.startswith("Point"):
            # linework, fills and points only: the text entities left out
            layer.setSubsetString("OGR_STYLE IS NULL OR OGR_STYLE NOT LIKE 'LABEL(%'")
        layer.setCrs(crs)
        QgsProject.instance().addMapLayer(layer)
        layers.append(layer)
if not layers:
    base.setCrs(crs)
    QgsProject.instance().addMapLayer(base)
    layers.append(base)
extent = layers[0].extent()
for layer in layers[1:]:
    extent.combineExtentWith(layer.extent())
ct = QgsCoordinateTransform(crs, QgsCoordinateReferenceSystem.fromEpsgId(4326),
                            QgsProject.instance().transformContext())
box = ct.transformBoundingBox(extent)
d = 0.05 / 60.0
extent = f"{box.xMinimum() - d},{box.xMaximum() + d},{box.yMinimum() - d},{box.yMaximum() + d} [EPSG:4326]"
alg = "qgis:tilesxyzmbtiles"
if QgsApplication.processingRegistry().algorithmById(alg) is None:
    alg = "native:tilesxyzmbtiles"
params = {"EXTENT": extent, "ZOOM_MIN": minz, "ZOOM_MAX": maxz, "DPI": 96, "TILE_FORMAT": 1,
          "QUALITY": int(os.environ.get("DIRECT_QUALITY", "90")),
          "METATILESIZE": int(os.environ.get("DIRECT_METATILE", "4")),
          "BACKGROUND_COLOR": os.environ.get("DIRECT_BACKGROUND", "#FFF4B0"), "ANTIALIAS": True,
          "OUTPUT_FILE": out}
names = {p.name() for p in QgsApplication.processingRegistry().algorithmById(alg).parameterDefinitions()}
if "THREADS" in names:
    params["THREADS"] = int(os.environ.get("DIRECT_THREADS", str(os.cpu_count() or 1)))
if os.path.exists(out):
    os.remove(out)
processing.run(alg, {k: v for k, v in params.items() if k in names})
# QGIS 3.22 can crash taking itself apart with several layers loaded; the package is closed.
sys.stdout.flush()
os._exit(0)
