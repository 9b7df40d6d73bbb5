# -*- coding: utf-8 -*-
"""The locator picture: where a drawing lands, on a small map of the Korean peninsula.

The job draws it as soon as it knows the drawing's padded box in degrees, before any tile, so
the window can show the user where the drawing will land while the tiles are still drawn. A
wrong coordinate system usually still lands near Korea (the Korean grids differ by a false
northing or a central meridian); a picture of where it landed is what the user checks before
driving there.

The map is QGIS's own world map (resources/data/world_map.gpkg under QGIS's data folder). When
it is missing the picture is plain: sea colour, a graticule and the box.

Uses QGIS's public Python API only; Qt enums are written in their scoped form, which PyQt5 5.15
and PyQt6 both accept.
"""
import math
import os

import job_messages as messages
from job_protocol import JobError

# The fixed view: the peninsula and the neighbouring coasts.
VIEW_WEST, VIEW_SOUTH, VIEW_EAST, VIEW_NORTH = 124.0, 33.0, 132.0, 43.0
# Space kept around a box that lies outside the fixed view, in degrees.
VIEW_MARGIN = 1.0
# The smallest side of the drawn box, in pixels: a drawing of a few hundred metres is still seen.
MIN_BOX_PX = 6

SEA = (170, 204, 232)
LAND = (242, 239, 230)
COAST = (120, 120, 120)
BORDER = (170, 170, 170)
GRID = (140, 170, 200)
BOX = (220, 0, 0)

DEFAULT_SIZE = (320, 320)


def world_map_path():
    """QGIS's world map, where this QGIS keeps its data."""
    from qgis.core import QgsApplication
    return os.path.join(QgsApplication.pkgDataPath(), "resources", "data", "world_map.gpkg")


def locator_view(box_wsen, size_px=DEFAULT_SIZE):
    """The map's extent in degrees (west, south, east, north) for a box: the fixed view, widened
    to take the box in when it lies outside, then widened in one direction to the picture's
    shape (degrees of longitude drawn shorter by the cosine of the middle latitude)."""
    west, south, east, north = (float(v) for v in box_wsen)
    vw, vs, ve, vn = VIEW_WEST, VIEW_SOUTH, VIEW_EAST, VIEW_NORTH
    if west < vw or east > ve or south < vs or north > vn:
        vw = max(-180.0, min(vw, west - VIEW_MARGIN))
        ve = min(180.0, max(ve, east + VIEW_MARGIN))
        vs = max(-85.0, min(vs, south - VIEW_MARGIN))
        vn = min(85.0, max(vn, north + VIEW_MARGIN))
    width, height = size_px
    mid_lat = (vs + vn) / 2.0
    x_scale = max(math.cos(math.radians(mid_lat)), 0.1)
    # Ground units: longitude degrees shortened by x_scale.
    span_x = (ve - vw) * x_scale
    span_y = vn - vs
    want = width / float(height)
    if span_x / span_y < want:
        grow = (span_y * want / x_scale - (ve - vw)) / 2.0
        vw, ve = vw - grow, ve + grow
    else:
        grow = (span_x / want - span_y) / 2.0
        vs, vn = vs - grow, vn + grow
    return (vw, vs, ve, vn)


def to_pixel(lon, lat, view, size_px=DEFAULT_SIZE):
    """Picture position (x, y) of a point, for the view from locator_view()."""
    vw, vs, ve, vn = view
    width, height = size_px
    return ((lon - vw) / (ve - vw) * width, (vn - lat) / (vn - vs) * height)


def _box_rect(box_wsen, view, size_px):
    from qgis.PyQt.QtCore import QRectF

    west, south, east, north = box_wsen
    x0, y0 = to_pixel(west, north, view, size_px)
    x1, y1 = to_pixel(east, south, view, size_px)
    rect = QRectF(min(x0, x1), min(y0, y1), abs(x1 - x0), abs(y1 - y0))
    if rect.width() < MIN_BOX_PX or rect.height() < MIN_BOX_PX:
        centre = rect.center()
        side_w = max(rect.width(), MIN_BOX_PX)
        side_h = max(rect.height(), MIN_BOX_PX)
        rect = QRectF(centre.x() - side_w / 2.0, centre.y() - side_h / 2.0, side_w, side_h)
    return rect


def _quietly(make, *args):
    """make(*args) with GDAL's warnings kept out of the job's output: QGIS's own world map
    makes GDAL warn of a date in its table of contents each time it is opened, which would reach
    the user's log on every run. Whether the layer is usable is told by the layer itself."""
    try:
        from osgeo import gdal
    except ImportError:
        return make(*args)
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        return make(*args)
    finally:
        gdal.PopErrorHandler()


def _world_layers(path):
    """The world map's countries layer (and provinces, for the Korean provinces' lines) with a
    plain look; none when the file is missing or unreadable."""
    from qgis.core import QgsFillSymbol, QgsSingleSymbolRenderer, QgsVectorLayer

    if not os.path.isfile(path):
        return []
    layers = []
    looks = (
        ("states_provinces", "{},{},{}".format(*LAND), "{},{},{}".format(*BORDER), "0.1"),
        ("countries", "0,0,0,0", "{},{},{}".format(*COAST), "0.3"),
    )
    for name, fill, line, width in looks:
        layer = _quietly(QgsVectorLayer, "{}|layername={}".format(path, name), name, "ogr")
        if not layer.isValid():
            continue
        symbol = QgsFillSymbol.createSimple({"color": fill, "outline_color": line,
                                             "outline_width": width, "outline_width_unit": "MM"})
        layer.setRenderer(QgsSingleSymbolRenderer(symbol))
        layers.append(layer)
    # Drawn in order: provinces (land) first, the country outlines over them.
    return layers


def _draw_graticule(painter, view, size_px):
    from qgis.PyQt.QtCore import QPointF, Qt
    from qgis.PyQt.QtGui import QColor, QPen

    vw, vs, ve, vn = view
    step = 1.0 if (ve - vw) <= 20 else 5.0 if (ve - vw) <= 90 else 30.0
    pen = QPen(QColor(*GRID))
    pen.setStyle(Qt.PenStyle.DotLine)
    pen.setWidthF(1.0)
    painter.setPen(pen)
    lines = []
    value = math.ceil(vw / step) * step
    while value <= ve:  # meridians
        lines.append(((value, vn), (value, vs)))
        value += step
    value = math.ceil(vs / step) * step
    while value <= vn:  # parallels
        lines.append(((vw, value), (ve, value)))
        value += step
    for start, end in lines:
        painter.drawLine(QPointF(*to_pixel(*start, view, size_px)), QPointF(*to_pixel(*end, view, size_px)))


class LocatorPicture:
    """The locator picture of a drawing's box (west, south, east, north in degrees) into the
    PNG file out_path: QGIS renders the world map in a thread of its own as soon as the picture
    is made, beside whatever the job does next; finish() waits for it, draws the graticule and
    the box over it and saves the picture. map_path: the world map to use (default: QGIS's
    own); a missing map gives the plain picture. Needs a running QgsApplication."""

    def __init__(self, box_wsen, out_path, size_px=DEFAULT_SIZE, map_path=None):
        from qgis.core import (QgsCoordinateReferenceSystem, QgsMapRendererCustomPainterJob,
                               QgsMapSettings, QgsRectangle)
        from qgis.PyQt.QtCore import QSize
        from qgis.PyQt.QtGui import QColor, QImage, QPainter

        self.box = box_wsen
        self.out_path = str(out_path)
        self.size = (int(size_px[0]), int(size_px[1]))
        self.view = locator_view(box_wsen, self.size)
        self.image = QImage(self.size[0], self.size[1], QImage.Format.Format_ARGB32)
        self.image.fill(QColor(*SEA))
        self.layers = _world_layers(world_map_path() if map_path is None else map_path)
        self.painter = QPainter(self.image)
        self.painter.setRenderHint(QPainter.RenderHint.Antialiasing, True)
        self.settings = self.job = None
        if self.layers:
            settings = QgsMapSettings()
            settings.setLayers(list(reversed(self.layers)))  # the first is drawn last
            settings.setDestinationCrs(QgsCoordinateReferenceSystem("EPSG:4326"))
            settings.setOutputSize(QSize(*self.size))
            settings.setBackgroundColor(QColor(*SEA))
            settings.setExtent(QgsRectangle(*self.view))
            self.settings = settings
            self.job = QgsMapRendererCustomPainterJob(settings, self.painter)
            self.job.start()

    def finish(self):
        """Waits for the map, draws the rest, saves the picture; returns its path."""
        from qgis.PyQt.QtCore import Qt
        from qgis.PyQt.QtGui import QBrush, QColor, QPen

        painter, (width, height), view = self.painter, self.size, self.view
        try:
            if self.job is not None:
                self.job.waitForFinished()
                # The map was drawn to the extent QGIS settled on; the box goes where QGIS put it.
                drawn = self.settings.visibleExtent()
                view = (drawn.xMinimum(), drawn.yMinimum(), drawn.xMaximum(), drawn.yMaximum())
            _draw_graticule(painter, view, self.size)

            rect = _box_rect(self.box, view, self.size)
            pen = QPen(QColor(*BOX))
            pen.setWidthF(2.0)
            pen.setStyle(Qt.PenStyle.SolidLine)
            painter.setPen(pen)
            painter.setBrush(QBrush(QColor(BOX[0], BOX[1], BOX[2], 90)))
            painter.drawRect(rect)
            # A small box also gets a ring around it, so that the eye finds it on the map.
            if rect.width() < 3 * MIN_BOX_PX and rect.height() < 3 * MIN_BOX_PX:
                painter.setBrush(QBrush(Qt.BrushStyle.NoBrush))
                painter.drawEllipse(rect.center(), 3 * MIN_BOX_PX, 3 * MIN_BOX_PX)
            painter.setPen(QPen(QColor(60, 60, 60)))
            painter.setBrush(QBrush(Qt.BrushStyle.NoBrush))
            painter.drawRect(0, 0, width - 1, height - 1)
        finally:
            painter.end()
        if not self.image.save(self.out_path, "PNG"):
            raise JobError(messages.LOCATOR_SAVE_FAILED.format(self.out_path))
        return self.out_path


def draw_locator(box_wsen, out_path, size_px=DEFAULT_SIZE, map_path=None):
    """Draws the locator picture (see LocatorPicture) and returns out_path."""
    return LocatorPicture(box_wsen, out_path, size_px, map_path).finish()
