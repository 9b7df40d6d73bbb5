# -*- coding: utf-8 -*-
"""The tile loop: which metatiles to draw, in a fixed order, drawn by QGIS's map renderer a
few at a time, the texts laid over them, cut into tiles, encoded once as JPG and written.

A metatile where no entity and no text lies (the spatial index asked, with a margin for line
widths and symbols) is not rendered: each of its tiles is the one background tile, encoded
once, byte for byte what a render of the empty area gives."""

import collections
import concurrent.futures
import itertools
import os
import sys
import threading

import job_messages as messages
import tile_grid
from job_protocol import JobError
from qgis_names import qgis_enum
from tile_grid import TILE_SIZE

# Pixels around a metatile in which an entity can still reach into it (line widths, point
# symbols, hatch outlines); the entities' boxes are asked with it.
SYMBOL_MARGIN_PX = 32
# Metatiles in line at most (rendering, waiting for their texts, or empty and waiting to be
# written in order behind them): memory stays the same however many tiles a level has.
LINE_LIMIT = 256
# Metatile side in tiles, by measurement: 4 x 4 tiles (1024 px) draws a level's tiles in a
# fraction of the time of single tiles; larger blocks save little more and take more memory.
METATILE_SIDE = 4


def choose_threads(requested):
    """Render jobs at once: the job's setting, else one per core."""
    if requested > 0:
        return requested
    return max(1, min(os.cpu_count() or 1, 8))


def choose_metatile(requested):
    return requested if requested > 0 else METATILE_SIDE


# Byte offsets of red, green and blue in a pixel of a 32-bit QImage (0xAARRGGBB in the host's
# byte order).
RGB_OFFSETS = (2, 1, 0) if sys.byteorder == "little" else (1, 2, 3)


def blank_cells(image, cells, blank_image):
    """{(column, row)} of those cells (256-pixel tiles of the image) whose pixels are all
    those of blank_image, one tile of background: Qt compares the pixels' bytes."""
    return {(column, row) for column, row in cells
            if image.copy(column * TILE_SIZE, row * TILE_SIZE, TILE_SIZE, TILE_SIZE) == blank_image}


def encode_jpg_tiles(image, cells, quality, blank=None):
    """JPG bytes of each 256-pixel tile of an opaque 32-bit image, cells being (column, row) of
    the tiles, through GDAL's JPEG driver: the encoder that QGIS's own tiles have always gone
    through, chroma halved as it does by default. The image's red, green and blue are handed to
    GDAL as three bands read in place, without a converted copy of the image. blank: (the
    background tile's image, its JPG bytes): a tile whose every pixel is the background is
    that tile, byte for byte what encoding it gives, without encoding it again."""
    from osgeo import gdal

    height, line = image.height(), image.bytesPerLine()
    bits = image.constBits()
    bits.setsize(line * height)
    # read in place: the image is held (by the caller) until its tiles are encoded
    pixels = memoryview(bits)
    mem, jpeg = gdal.GetDriverByName("MEM"), gdal.GetDriverByName("JPEG")
    options = ["QUALITY={}".format(quality)]
    name = "/vsimem/rastrel_tile_{}_{}.jpg".format(os.getpid(), threading.get_ident())
    tiles = []
    try:
        plain = blank_cells(image, cells, blank[0]) if blank else set()
        for column, row in cells:
            if (column, row) in plain:
                tiles.append(blank[1])
                continue
            corner = row * TILE_SIZE * line + column * TILE_SIZE * 4
            raster = mem.Create("", TILE_SIZE, TILE_SIZE, 3, gdal.GDT_Byte)
            for band, start in enumerate(RGB_OFFSETS, 1):
                raster.GetRasterBand(band).WriteRaster(
                    0, 0, TILE_SIZE, TILE_SIZE, pixels[corner + start:],
                    buf_xsize=TILE_SIZE, buf_ysize=TILE_SIZE, buf_type=gdal.GDT_Byte,
                    buf_pixel_space=4, buf_line_space=line)
            out = jpeg.CreateCopy(name, raster, options=options)
            raster = None
            if out is None:
                raise JobError(messages.JPG_FAILED.format(gdal.GetLastErrorMsg()))
            out = None
            size = gdal.VSIStatL(name).size
            handle = gdal.VSIFOpenL(name, "rb")
            try:
                tiles.append(bytes(gdal.VSIFReadL(1, size, handle)))
            finally:
                gdal.VSIFCloseL(handle)
    finally:
        if gdal.VSIStatL(name) is not None:
            gdal.Unlink(name)
    return tiles


class TileLoop:
    """Draws every tile of the job's zoom range over a box into a TileWriter."""

    def __init__(self, layers, drawing, texts, job, threads, side, transform_context):
        """layers: the QGIS layers to render (top first); drawing: the DrawingCopy (the spatial
        index of its Web Mercator copy); texts: a TextSet or None; transform_context: the
        project's."""
        from qgis.core import QgsCoordinateReferenceSystem
        from qgis.PyQt.QtGui import QColor

        from texts import TextPainter

        self.layers = layers
        self.drawing = drawing
        self.texts = texts
        self.text_painter = (TextPainter(texts, job["antialias"])
                             if texts is not None and len(texts) else None)
        self.job = job
        self.threads = threads
        self.side = side
        self.background = QColor(job["bg_color"])
        if not self.background.isValid():
            self.background = QColor("#FFF4B0")
        self.mercator = QgsCoordinateReferenceSystem.fromEpsgId(3857)
        self.context = transform_context
        self.skipped = 0
        self.rendered = 0
        self._blank = None
        self._level = None
        self._text_blocks = {}
        # (z, column, row) of the blocks with no entity within their margin
        self._no_entities = set()
        self._paints_background = None
        self._settings = None
        self._settings_key = None
        # images whose tiles are encoded, by size, kept for the next metatiles of the level
        self._spare_images = {}
        self._spare_level = None
        self.spare_per_size = 3 * threads
        self._flags = (qgis_enum("Qgis.MapSettingsFlag.Antialiasing",
                                 "QgsMapSettings.Flag.Antialiasing"),
                       qgis_enum("Qgis.MapSettingsFlag.RenderMapTile",
                                 "QgsMapSettings.Flag.RenderMapTile"),
                       qgis_enum("Qgis.MapSettingsFlag.DrawLabeling",
                                 "QgsMapSettings.Flag.DrawLabeling"))

    # ---------------------------------------------------------------- one metatile

    def _image(self, columns, rows, filled=True):
        from qgis.PyQt.QtGui import QImage

        image = QImage(columns * TILE_SIZE, rows * TILE_SIZE,
                       QImage.Format.Format_ARGB32_Premultiplied)
        dots = int(round(self.job["dpi"] / 0.0254))
        image.setDotsPerMeterX(dots)
        image.setDotsPerMeterY(dots)
        if filled:
            image.fill(self.background)
        return image

    def render_paints_background(self):
        """Whether QGIS's render job paints the background colour over the whole image itself
        (QGIS does as it starts a job), so that an image it renders into needs no fill of its
        own. Asked once, with a render of nothing over a small image of another colour; where
        the answer is no, every image is filled first, as before."""
        if self._paints_background is None:
            from qgis.core import QgsMapRendererCustomPainterJob, QgsMapSettings, QgsRectangle
            from qgis.PyQt.QtCore import QSize
            from qgis.PyQt.QtGui import QColor, QPainter

            image = self._image(1, 1, filled=False)
            other = QColor(255 - self.background.red(), 255 - self.background.green(),
                           255 - self.background.blue())
            image.fill(other)
            settings = QgsMapSettings()
            settings.setDestinationCrs(self.mercator)
            settings.setOutputSize(QSize(TILE_SIZE, TILE_SIZE))
            settings.setExtent(QgsRectangle(0.0, 0.0, 1000.0, 1000.0))
            settings.setBackgroundColor(self.background)
            painter = QPainter(image)
            job = QgsMapRendererCustomPainterJob(settings, painter)
            job.start()
            job.waitForFinished()
            painter.end()
            background = self.background.rgb()
            self._paints_background = all(
                image.pixel(x, y) == background
                for x in (0, TILE_SIZE // 2, TILE_SIZE - 1) for y in (0, TILE_SIZE // 2, TILE_SIZE - 1))
        return self._paints_background

    def blank_tile(self):
        """The background tile, encoded once: (its image, its JPG bytes)."""
        if self._blank is None:
            image = self._image(1, 1)
            self._blank = (image, encode_jpg_tiles(image, [(0, 0)], self.job["quality"])[0])
        return self._blank

    def _map_settings(self, meta):
        """The map settings of a metatile: made once per zoom level and metatile size, the
        extent set for each (a render job takes its own copy of them as it is made)."""
        from qgis.core import (QgsExpressionContext, QgsExpressionContextUtils, QgsMapSettings,
                               QgsRectangle)
        from qgis.PyQt.QtCore import QSize

        key = (meta.z, meta.columns, meta.rows)
        if self._settings_key != key:
            settings = QgsMapSettings()
            settings.setLayers(self.layers)
            settings.setDestinationCrs(self.mercator)
            settings.setTransformContext(self.context)
            settings.setOutputDpi(self.job["dpi"])
            settings.setOutputSize(QSize(meta.columns * TILE_SIZE, meta.rows * TILE_SIZE))
            settings.setBackgroundColor(self.background)
            settings.setFlag(self._flags[0], self.job["antialias"])
            settings.setFlag(self._flags[1], True)
            # the texts are the job's own; QGIS's labelling engine would only be set up and
            # run over nothing for every metatile
            settings.setFlag(self._flags[2], False)
            # features just outside the metatile whose symbols reach into it (QGIS 3.22 and up)
            if hasattr(settings, "setExtentBuffer"):
                settings.setExtentBuffer(SYMBOL_MARGIN_PX * tile_grid.resolution(meta.z))
            settings.setExtent(QgsRectangle(*meta.mercator_box()))
            # the map's variables (@map_scale: the symbols' dash patterns are drawn solid where
            # too fine for the level), which a render does not set by itself; the scale is that
            # of every metatile of the level
            context = QgsExpressionContext()
            context.appendScope(QgsExpressionContextUtils.mapSettingsScope(settings))
            settings.setExpressionContext(context)
            self._settings, self._settings_key = settings, key
        self._settings.setExtent(QgsRectangle(*meta.mercator_box()))
        return self._settings

    def _is_empty(self, meta, text_indexes):
        """Whether nothing draws into a metatile: no text of its own and no entity within its
        margin. A block of the level above that had no entity within its margin holds this
        one, margin and all (half the pixels at half the size), so its blocks are not asked
        again: a drawing's empty surroundings are asked about once, at the top level."""
        if text_indexes:
            return False
        block = (meta.z, meta.x0 // self.side, meta.y0 // self.side)
        if (block[0] - 1, block[1] // 2, block[2] // 2) not in self._no_entities:
            if self.drawing.any_within_mercator(*meta.mercator_box(SYMBOL_MARGIN_PX)):
                return False
        self._no_entities.add(block)
        return True

    def _texts_on(self, meta):
        if self.text_painter is None:
            return []
        if self._level != meta.z:
            self._level = meta.z
            self._text_blocks = self.texts.by_block(meta.z, self.side,
                                                    tile_grid.mercator_to_pixel)
        return self._text_blocks.get((meta.x0 // self.side, meta.y0 // self.side), [])

    def _metatile_image(self, meta):
        """An image for a metatile: a spare one of its size where there is one (every pixel of
        it is painted again), else a new one. Four megabytes taken from the system and given
        back for every metatile cost more than drawing many of them."""
        width, height = meta.columns * TILE_SIZE, meta.rows * TILE_SIZE
        if self._spare_level != meta.z:
            # A level has at most four sizes of metatile; the whole one serves every level,
            # the cut ones at a level's edges are dropped with it.
            self._spare_level = meta.z
            whole = (self.side * TILE_SIZE, self.side * TILE_SIZE)
            self._spare_images = {whole: self._spare_images.get(whole, collections.deque())}
        try:
            image = self._spare_images.get((width, height), collections.deque()).popleft()
        except IndexError:
            return self._image(meta.columns, meta.rows,
                               filled=not self.render_paints_background())
        if not self.render_paints_background():
            image.fill(self.background)
        return image

    def _encode(self, image, cells):
        """The tiles' JPG bytes of a rendered metatile (in an encoder thread); the image is
        then spare, as many of a size kept as can be in flight at once."""
        tiles = encode_jpg_tiles(image, cells, self.job["quality"], self.blank_tile())
        spare = self._spare_images.setdefault((image.width(), image.height()),
                                              collections.deque())
        if len(spare) < self.spare_per_size:
            spare.append(image)
        return tiles

    def _start(self, meta):
        from qgis.core import QgsMapRendererCustomPainterJob
        from qgis.PyQt.QtGui import QPainter

        image = self._metatile_image(meta)
        painter = QPainter(image)
        job = QgsMapRendererCustomPainterJob(self._map_settings(meta), painter)
        job.start()
        return image, painter, job

    def _finish(self, meta, started, text_indexes, encoder):
        """Waits for a metatile's render, lays its texts over it and hands it to the encoder:
        a future of its tiles' JPG bytes, in the order of meta.cells()."""
        image, painter, job = started
        job.waitForFinished()
        errors = job.errors()
        if errors:
            painter.end()
            raise JobError(messages.RENDER_FAILED.format(
                "; ".join("{}: {}".format(e.layerID, e.message) for e in errors)))
        if text_indexes:
            self.text_painter.draw(painter, text_indexes, meta.pixel_box()[:2], meta.z,
                                   tile_grid.mercator_to_pixel)
        painter.end()
        self.rendered += 1
        cells = [(column, row) for _, _, column, row in meta.cells()]
        self.blank_tile()  # made here, once, before any encoder thread asks for it
        return encoder.submit(self._encode, image, cells)

    def _blank_future(self, meta):
        """A done future of the background tile for each tile of an empty metatile."""
        self.skipped += 1
        done = concurrent.futures.Future()
        done.set_result([self.blank_tile()[1]] * meta.tiles)
        return done

    # ---------------------------------------------------------------- the run

    def run(self, box, writer, progress):
        """Draws the tiles of box = (west, east, south, north) for the job's zoom range, in
        the order of tile_grid.metatiles: at most `threads` renders at once and as many
        rendered metatiles waiting for their texts, their tiles encoded by as many threads
        beside them (GDAL lets go of Python's lock while it encodes), and written in that order
        whatever order the renders and encodings end in. QGIS renders in threads of its own;
        this one lays the texts over the rendered metatiles and, while every render thread is
        busy, draws the images of the texts that the metatiles in line will need."""
        rendering = collections.deque()  # (meta, started render or None, text indexes)
        encoding = collections.deque()   # (meta, future of its tiles' bytes)
        queue_limit = 2 * self.threads

        def write_first():
            meta, future = encoding.popleft()
            for (x, y, _, _), data in zip(meta.cells(), future.result()):
                writer.add(meta.z, x, y, data)
            progress.advance(meta.tiles)

        def settle(entry):
            meta, started, text_indexes = entry
            future = self._blank_future(meta) if started is None else self._finish(
                meta, started, text_indexes, encoder)
            encoding.append((meta, future))
            while encoding and (encoding[0][1].done() or len(encoding) > 2 * self.threads):
                write_first()

        def can_take(entry):
            """Whether the metatile of entry = (meta, text indexes, empty) can be put in line
            now: an empty one while the line is shorter than LINE_LIMIT (it is written in
            order, behind the renders before it), another while a render thread is free and
            fewer than twice as many rendered metatiles wait."""
            if len(rendering) >= LINE_LIMIT:
                return False
            if entry[2]:
                return True
            started = [item[1] for item in rendering if item[1] is not None]
            return (len(started) < queue_limit
                    and sum(1 for item in started if item[2].isActive()) < self.threads)

        metas = tile_grid.metatiles(box, self.job["minz"], self.job["maxz"], self.side)
        upcoming = None  # (meta, its text indexes, whether it is empty), not yet in line
        encoder = concurrent.futures.ThreadPoolExecutor(max_workers=self.threads)
        try:
            while True:
                # in line: empty metatiles at once, the others while a render thread is free
                while True:
                    if upcoming is None:
                        meta = next(metas, None)
                        if meta is None:
                            break
                        text_indexes = self._texts_on(meta)
                        upcoming = (meta, text_indexes, self.job["skip_empty"]
                                    and self._is_empty(meta, text_indexes))
                    if not can_take(upcoming):
                        break
                    meta, text_indexes, empty = upcoming
                    rendering.append((meta, None, None) if empty
                                     else (meta, self._start(meta), text_indexes))
                    upcoming = None
                if not rendering:
                    break
                first = rendering[0][1]
                if first is None or not first[2].isActive():
                    settle(rendering.popleft())
                    continue
                # The first in line still renders: texts ahead are drawn meanwhile, until it
                # is done or the next metatile can be put in line.
                def busy():
                    return first[2].isActive() and (upcoming is None or not can_take(upcoming))
                if self.text_painter is not None:
                    self.text_painter.prepare(itertools.chain.from_iterable(
                        ((entry[0].z, index) for index in entry[2] or ())
                        for entry in rendering), busy)
                if busy():
                    first[2].waitForFinished()
            while encoding:
                write_first()
        finally:
            # a failure leaves no render running over a painter that goes away, and no encoding
            for _, started, _ in rendering:
                if started is not None:
                    started[2].cancel()
                    started[1].end()
            encoder.shutdown(wait=True)
