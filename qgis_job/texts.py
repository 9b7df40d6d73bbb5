# -*- coding: utf-8 -*-
"""The drawing's texts, drawn by the job itself over the rendered linework.

Each text entity is drawn where the drawing puts it: at its point, turned by its angle about
that point, anchored as the text is (left, centre or right; baseline, middle, top or bottom),
in its colour, in one fixed font and size with a white buffer around the letters, the same
number of pixels at every zoom level. A text is drawn on every metatile its box meets, with
the same world pixel position on each, so that neighbouring tiles show it whole. Texts are
drawn in the drawing's entity order: a later text lies over an earlier one."""

import math
import re

from dxf_scan import decode_unicode_escapes

LABEL_FONT_FAMILY = "Arial"
LABEL_FONT_SIZE_PT = 10.0
LABEL_BUFFER_MM = 1.0
ANCHOR_HALI = {1: "Left", 2: "Center", 3: "Right"}
ANCHOR_VALI = {0: "Base", 1: "Half", 2: "Top", 3: "Bottom"}

# Colours that cannot be read on the background are drawn black instead (WCAG contrast).
LABEL_MIN_CONTRAST = 3.0
LABEL_FALLBACK_COLOR = "#000000"


def label_params(style):
    """(angle, anchor, colour) of an OGR LABEL style string such as
    LABEL(f:"Arial",t:"…",a:30,s:2.5g,p:1,c:#ff0000): angle in degrees counter-clockwise (0
    when missing), anchor 1-12 (1 when missing), colour "#rrggbb" in lower case or None. The
    text itself (t:) may hold anything, commas and quotes included, so it is cut out first."""
    params = re.sub(r't:"(?:[^"\\]|\\.)*"', "", style or "")
    angle = re.search(r"[(,]a:(-?[0-9.]+)", params)
    anchor = re.search(r"[(,]p:([0-9]+)", params)
    color = re.search(r"[(,]c:(#[0-9A-Fa-f]{6})", params)
    try:
        angle = float(angle.group(1)) if angle else 0.0
    except ValueError:
        angle = 0.0
    if not math.isfinite(angle):
        angle = 0.0
    return (angle, int(anchor.group(1)) if anchor else 1,
            color.group(1).lower() if color else None)


def anchor_alignment(anchor):
    """Horizontal and vertical alignment for an OGR anchor 1-12 (1-3 baseline, 4-6 middle,
    7-9 top, 10-12 bottom; left, centre, right each)."""
    if not 1 <= anchor <= 12:
        anchor = 1
    return ANCHOR_HALI[(anchor - 1) % 3 + 1], ANCHOR_VALI[(anchor - 1) // 3]


def relative_luminance(color):
    """Relative luminance (WCAG) of a QColor."""
    channels = []
    for c in (color.redF(), color.greenF(), color.blueF()):
        channels.append(c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4)
    return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2]


def contrast_ratio(a, b):
    la, lb = relative_luminance(a), relative_luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def drawn_color(color, background):
    """The QColor a text of colour "#rrggbb" (or None) is drawn in on the background QColor:
    its own, unless it reads worse than 3:1 there (or it has none), then black."""
    from qgis.PyQt.QtGui import QColor

    fallback = QColor(LABEL_FALLBACK_COLOR)
    if not color:
        return fallback
    own = QColor(color)
    if not own.isValid() or contrast_ratio(own, background) < LABEL_MIN_CONTRAST:
        return fallback
    return own


def text_lines(value):
    """The lines of a text value as OGR reads it, or None where it gives nothing to draw.
    Characters outside a drawing's code page, which older DXF versions store as "\\U+XXXX",
    are read back as the characters."""
    if value is None:
        return None
    lines = decode_unicode_escapes(str(value)).replace("\r\n", "\n").split("\n")
    return lines if any(line.strip() for line in lines) else None


def alignment_offset(hali, vali, width, height, descent_ratio, cap_ratio):
    """(xdiff, ydiff), y upwards, from the text's point to the bottom-left corner of its W x H
    box for the alignment hali ("Left", "Center", "Right") and vali ("Base", "Half", "Top",
    "Bottom")."""
    xdiff = {"Center": -width / 2.0, "Right": -width}.get(hali, 0.0)
    if vali == "Bottom":
        ydiff = 0.0
    elif vali == "Top":
        ydiff = -height
    elif vali == "Base":
        ydiff = -height * descent_ratio
    else:  # "Half"
        ydiff = -height * cap_ratio + height * (cap_ratio - descent_ratio) / 2.0
    return xdiff, ydiff


class PlacedText:
    """One text laid out in pixels about its point: the bottom-left corner of its box relative
    to the point (y down), its turn in degrees clockwise as the painter turns, its rows
    ((xoff, yoff) of each line's baseline start relative to the corner in the turned frame, and
    the line), its colour, and the box (left, top, right, bottom) relative to the point that
    holds the turned text and its buffer."""

    __slots__ = ("x", "y", "corner", "degrees", "rows", "color", "box", "look")

    def __init__(self, x, y, corner, degrees, rows, color, box):
        self.x, self.y = x, y
        self.corner, self.degrees, self.rows, self.color, self.box = (corner, degrees, rows,
                                                                      color, box)
        # what the text looks like wherever it lies: texts alike are drawn alike
        self.look = (tuple(rows), degrees, color.rgba(), corner, box)


class TextSet:
    """The texts of the drawing, laid out once in pixels (their size does not depend on the
    zoom level) with their points in Web Mercator."""

    def __init__(self, rows, to_mercator, dpi, background, leave_out=()):
        """rows: (fid, x, y, text, style) in entity order, x and y in the drawing's system;
        to_mercator(x, y) -> (mx, my) or None; background: the tiles' QColor; leave_out: fids
        of entities not drawn."""
        from qgis.PyQt.QtGui import QFont, QFontMetricsF, QPen, QRawFont
        from qgis.PyQt.QtCore import Qt

        self.font = QFont(LABEL_FONT_FAMILY)
        self.font.setPixelSize(int(LABEL_FONT_SIZE_PT * dpi / 72.0 + 0.5))
        metrics = QFontMetricsF(self.font)
        ascent, descent, font_height = metrics.ascent(), metrics.descent(), metrics.height()
        raw = QRawFont.fromFont(self.font)
        glyphs = raw.glyphIndexesForString("H")
        cap = raw.boundingRect(glyphs[0]).height() if glyphs else ascent
        descent_ratio = descent / font_height
        cap_ratio = (cap + 1 + descent) / font_height
        buffer_px = LABEL_BUFFER_MM * dpi / 25.4
        self.buffer_pen = QPen(Qt.GlobalColor.white)
        self.buffer_pen.setWidthF(buffer_px)
        self.buffer_pen.setJoinStyle(Qt.PenJoinStyle.RoundJoin)
        reach = buffer_px / 2.0 + 2.0  # the buffer's half width, and anti-aliasing

        colors = {}
        self.items = []
        for fid, x, y, text, style in rows:
            if fid in leave_out:
                continue
            lines = text_lines(text)
            if lines is None:
                continue
            point = to_mercator(x, y)
            if point is None:
                continue
            angle_ccw, anchor, color = label_params(style)
            hali, vali = anchor_alignment(anchor)
            if color not in colors:
                colors[color] = drawn_color(color, background)
            advances = [metrics.horizontalAdvance(line) for line in lines]
            width = max(advances)
            height = font_height + (len(lines) - 1) * (ascent + descent)
            xdiff, ydiff = alignment_offset(hali, vali, width, height, descent_ratio, cap_ratio)
            a = math.radians(angle_ccw)
            cos_a, sin_a = math.cos(a), math.sin(a)
            # the corner in pixels, y down: (xdiff, ydiff) turned counter-clockwise
            cx = xdiff * cos_a - ydiff * sin_a
            cy = -(xdiff * sin_a + ydiff * cos_a)
            corners = [(cx + u * cos_a - v * sin_a, cy - (u * sin_a + v * cos_a))
                       for u, v in ((0.0, 0.0), (width, 0.0), (width, height), (0.0, height))]
            xs = [p[0] for p in corners]
            ys = [p[1] for p in corners]
            box = (min(xs) - reach, min(ys) - reach, max(xs) + reach, max(ys) + reach)
            text_rows = []
            for i, line in enumerate(lines):
                xoff = (width - advances[i]) / 2.0 if len(lines) > 1 else 0.0
                yoff = -0.25 * ascent - (len(lines) - 1 - i) * (ascent + descent)
                text_rows.append((xoff, yoff, line))
            self.items.append(PlacedText(point[0], point[1], (cx, cy), -angle_ccw, text_rows,
                                         colors[color], box))

    def __len__(self):
        return len(self.items)

    def by_block(self, z, side, pixel_of):
        """{(bx, by): [text index, ...]} at zoom z: for each block of side x side tiles, the
        texts whose box meets it, in entity order. pixel_of(mx, my, z) -> world pixel."""
        span = side * 256
        found = {}
        for index, item in enumerate(self.items):
            px, py = pixel_of(item.x, item.y, z)
            left, top, right, bottom = item.box
            for by in range(int(math.floor((py + top) / span)),
                            int(math.floor((py + bottom) / span)) + 1):
                for bx in range(int(math.floor((px + left) / span)),
                                int(math.floor((px + right) / span)) + 1):
                    found.setdefault((bx, by), []).append(index)
        return found


# A look whose image is not drawn yet (None: past the budget, drawn straight each time).
_NOT_DRAWN = object()


class TextPainter:
    """Draws texts of a TextSet on a painter. Each text is drawn once, at its first use, into a
    small image of its own (each line's outline stroked in the buffer's pen, then filled in the
    text's colour, turned as the text is), which is then laid on every metatile that shows the
    text at whole pixels: a text appears at every zoom level and often on two metatiles, and
    stroking its outline is by far the dearest part of drawing it. Past a budget of memory, the
    remaining texts are drawn straight onto the metatile each time."""

    SPRITE_BUDGET_BYTES = 64 * 1024 * 1024

    def __init__(self, texts, antialias=True):
        self._texts = texts
        self._antialias = antialias
        self._outlines = {}
        # sprites by what they show (PlacedText.look): texts that look the same (the same lines,
        # turn, colour and anchor; a survey drawing repeats many a label) share one image
        self._by_look = {}
        self._sprite_bytes = 0
        self.sprites_drawn = 0

    def _outline(self, line):
        from qgis.PyQt.QtCore import Qt
        from qgis.PyQt.QtGui import QPainterPath

        found = self._outlines.get(line)
        if found is None:
            found = QPainterPath()
            found.setFillRule(Qt.FillRule.WindingFill)
            found.addText(0.0, 0.0, self._texts.font, line)
            self._outlines[line] = found
        return found

    def _paint(self, painter, item, x, y):
        """Paints one text with its point at (x, y) of the painter's device."""
        from qgis.PyQt.QtCore import Qt

        painter.save()
        painter.translate(x + item.corner[0], y + item.corner[1])
        painter.rotate(item.degrees)
        outlines = [(xoff, yoff, self._outline(line)) for xoff, yoff, line in item.rows]
        painter.setPen(self._texts.buffer_pen)
        painter.setBrush(Qt.BrushStyle.NoBrush)
        for xoff, yoff, outline in outlines:
            painter.translate(xoff, yoff)
            painter.drawPath(outline)
            painter.translate(-xoff, -yoff)
        painter.setPen(Qt.PenStyle.NoPen)
        painter.setBrush(item.color)
        for xoff, yoff, outline in outlines:
            painter.translate(xoff, yoff)
            painter.drawPath(outline)
            painter.translate(-xoff, -yoff)
        painter.restore()

    def _sprite(self, index):
        """(image, ox, oy) of a text: its image, and where its point lies in it; None past the
        budget."""
        item = self._texts.items[index]
        found = self._by_look.get(item.look, _NOT_DRAWN)
        if found is not _NOT_DRAWN:
            return found
        from qgis.PyQt.QtCore import Qt
        from qgis.PyQt.QtGui import QImage, QPainter

        left, top, right, bottom = item.box
        ox, oy = -int(math.floor(left)), -int(math.floor(top))
        width, height = int(math.ceil(right)) + ox + 1, int(math.ceil(bottom)) + oy + 1
        if self._sprite_bytes + width * height * 4 > self.SPRITE_BUDGET_BYTES:
            self._by_look[item.look] = None
            return None
        image = QImage(width, height, QImage.Format.Format_ARGB32_Premultiplied)
        image.fill(Qt.GlobalColor.transparent)
        painter = QPainter(image)
        painter.setRenderHint(QPainter.RenderHint.Antialiasing, self._antialias)
        self._paint(painter, item, ox, oy)
        painter.end()
        # An image that has been painted on keeps Qt's raster paint engine for as long as it
        # lives, about a hundred kilobytes, many times the image itself: the copy kept has none.
        image = image.copy()
        self._sprite_bytes += width * height * 4
        self.sprites_drawn += 1
        found = (image, ox, oy)
        self._by_look[item.look] = found
        return found

    def prepare(self, indexes, busy):
        """Draws the images of the texts of indexes, in order, that are not drawn yet, for as
        long as busy() says there is time (while a render runs beside)."""
        items, drawn = self._texts.items, self._by_look
        for index in indexes:
            if items[index].look not in drawn:
                if not busy():
                    return
                self._sprite(index)

    def draw(self, painter, indexes, origin, z, pixel_of):
        """Draws the texts of indexes, in order, on a painter whose device's top-left corner
        lies at world pixel origin = (left, top) of zoom z. A text's point is taken at the whole
        pixel nearest to it, the same on every metatile, so that its parts on neighbouring tiles
        meet."""
        from qgis.PyQt.QtCore import QPoint
        from qgis.PyQt.QtGui import QPainter

        painter.save()
        painter.setRenderHint(QPainter.RenderHint.Antialiasing, self._antialias)
        items = self._texts.items
        for index in indexes:
            item = items[index]
            px, py = pixel_of(item.x, item.y, z)
            x, y = int(math.floor(px + 0.5)) - origin[0], int(math.floor(py + 0.5)) - origin[1]
            sprite = self._sprite(index)
            if sprite is None:
                self._paint(painter, item, x, y)
            else:
                image, ox, oy = sprite
                painter.drawImage(QPoint(x - ox, y - oy), image)
        painter.restore()
