#!/usr/bin/env python3
"""A minimal direct run of QGIS's XYZ-tiles-to-MBTiles algorithm: the reference that the
converter's end-to-end time is compared with. Same drawing, zooms and render settings, none of the
converter's own work (no job file, no estimate, no label forcing, no metadata repair).

    python3 bench/direct_tiles.py DXF EPSG MINZ MAXZ OUT.mbtiles
"""
import os
import sys

if os.name != "nt" and not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                       QgsProject, QgsVectorLayer)

dxf, epsg, minz, maxz, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
app = QgsApplication([], False)
app.initQgis()
sys.path.append(os.path.join(QgsApplication.pkgDataPath(), "python", "plugins"))
import processing  # noqa: E402
from processing.core.Processing import Processing  # noqa: E402
Processing.initialize()

layer = QgsVectorLayer(dxf, "dxf", "ogr")
layer.setCrs(QgsCoordinateReferenceSystem.fromEpsgId(epsg))
QgsProject.instance().addMapLayer(layer)
ct = QgsCoordinateTransform(layer.crs(), QgsCoordinateReferenceSystem.fromEpsgId(4326),
                            QgsProject.instance().transformContext())
box = ct.transformBoundingBox(layer.extent())
d = 0.05 / 60.0
extent = f"{box.xMinimum() - d},{box.xMaximum() + d},{box.yMinimum() - d},{box.yMaximum() + d} [EPSG:4326]"
alg = "qgis:tilesxyzmbtiles"
if QgsApplication.processingRegistry().algorithmById(alg) is None:
    alg = "native:tilesxyzmbtiles"
params = {"EXTENT": extent, "ZOOM_MIN": minz, "ZOOM_MAX": maxz, "DPI": 96, "TILE_FORMAT": 1,
          "QUALITY": 90, "METATILESIZE": 1, "BACKGROUND_COLOR": "#FFF4B0", "ANTIALIAS": True,
          "OUTPUT_FILE": out}
names = {p.name() for p in QgsApplication.processingRegistry().algorithmById(alg).parameterDefinitions()}
if "THREADS" in names:
    params["THREADS"] = 1
if os.path.exists(out):
    os.remove(out)
processing.run(alg, {k: v for k, v in params.items() if k in names})
app.exitQgis()
