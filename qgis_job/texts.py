# -*- coding: utf-8 -*-
"""The drawing's texts, drawn by the job itself over the rendered linework.

Each text entity is drawn where the drawing puts it: at its point, turned by its angle about
that point, anchored as the text is (left, centre or right; baseline, middle, top or bottom),
in its colour, with a white buffer around the letters. Its size follows its height in the
drawing where that is larger than the one readable size (Arial 10 pt); where it is smaller,
the readable size, down to a quarter of it; below that the text is drawn at its height on the
ground, without a buffer, as CAD shows it, and not at all under a pixel. A text is drawn on
every metatile its box meets, with the same world pixel position on each, so that neighbouring
tiles show it whole. Texts are drawn in the drawing's entity order: a later text lies over an
earlier one. A text on a layer that is off or frozen, or an invisible attribute (a transparent
colour), is not drawn.

A text row may carry what the drawing's own sections say of the text beyond the style string
(a dict: "oblique" in degrees, "column_width" in ground units, "attachment" 1-9 and
"raw_mtext", the MTEXT string with its inline codes): it is then drawn slanted, wrapped at its
column width, with the colours, heights, bold runs and stacked fractions of its codes."""

import math
import re

from dxf_scan import decode_unicode_escapes

LABEL_FONT_FAMILY = "Arial"
LABEL_FONT_SIZE_PT = 10.0
LABEL_BUFFER_MM = 1.0
ANCHOR_HALI = {1: "Left", 2: "Center", 3: "Right"}
ANCHOR_VALI = {0: "Base", 1: "Half", 2: "Top", 3: "Bottom"}

# Colours that cannot be read on the background are darkened, keeping their hue, until they
# can (WCAG contrast); a colour without hue (white, grey) is drawn black.
LABEL_MIN_CONTRAST = 3.0
LABEL_FALLBACK_COLOR = "#000000"

# Below this share of the readable size's capital height, a text is drawn at its own height.
TRUE_SIZE_BELOW = 0.25
# A text whose capitals would be lower than this many pixels is not drawn.
SMALLEST_CAP_PX = 1.0
# Scaled texts take their outlines from a font of this pixel size, without hinting.
OUTLINE_FONT_PX = 64
EARTH_RADIUS = 6378137.0


def label_params(style):
    """(angle, anchor, colour) of an OGR LABEL style string such as
    LABEL(f:"Arial",t:"…",a:30,s:2.5g,p:1,c:#ff0000): angle in degrees counter-clockwise (0
    when missing), anchor 1-12 (1 when missing), colour "#rrggbb" in lower case or None. The
    text itself (t:) may hold anything, commas and quotes included, so it is cut out first."""
    params = _params(style)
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


def _params(style):
    return re.sub(r't:"(?:[^"\\]|\\.)*"', "", style or "")


def label_size(style):
    """(height, width factor, hidden) of an OGR LABEL style string: the text's height in ground
    units (s:2.5g) or None where it has none in ground units, its width factor (w:80 is 0.8;
    1 when missing) and whether its colour is fully transparent (c:#rrggbb00: the text lies on
    a layer that is off or frozen, or is an invisible attribute)."""
    params = _params(style)
    size = re.search(r"[(,]s:([0-9.eE+-]+)(g)?[,)]", params)
    width = re.search(r"[(,]w:([0-9.eE+-]+)[,)]", params)
    alpha = re.search(r"[(,]c:#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})", params)
    height = None
    if size and size.group(2):
        try:
            height = float(size.group(1))
        except ValueError:
            height = None
        if height is not None and not (math.isfinite(height) and height > 0.0):
            height = None
    factor = 1.0
    if width:
        try:
            factor = float(width.group(1)) / 100.0
        except ValueError:
            factor = 1.0
        if not (math.isfinite(factor) and 0.01 <= factor <= 100.0):
            factor = 1.0
    return height, factor, bool(alpha) and int(alpha.group(1), 16) == 0


def anchor_alignment(anchor):
    """Horizontal and vertical alignment for an OGR anchor 1-12 (1-3 baseline, 4-6 middle,
    7-9 top, 10-12 bottom; left, centre, right each)."""
    if not 1 <= anchor <= 12:
        anchor = 1
    return ANCHOR_HALI[(anchor - 1) % 3 + 1], ANCHOR_VALI[(anchor - 1) // 3]


def attachment_anchor(attachment):
    """The OGR anchor of an MTEXT attachment point 1-9 (top, middle, bottom rows of left,
    centre, right), or None."""
    if not isinstance(attachment, int) or not 1 <= attachment <= 9:
        return None
    return {0: 7, 1: 4, 2: 10}[(attachment - 1) // 3] + (attachment - 1) % 3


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
    its own where it reads at 3:1 or better there; else, for a colour with a hue, the lightest
    shade of it (its HSL lightness lowered, hue and saturation kept) that reads at 3:1; for a
    colour without one, or none, black."""
    from qgis.PyQt.QtGui import QColor

    fallback = QColor(LABEL_FALLBACK_COLOR)
    if not color:
        return fallback
    own = QColor(color)
    if not own.isValid():
        return fallback
    if contrast_ratio(own, background) >= LABEL_MIN_CONTRAST:
        return own
    hue, saturation, lightness = own.hslHueF(), own.hslSaturationF(), own.lightnessF()
    if hue < 0.0 or saturation < 0.1:
        return fallback
    # the lightness falls as the contrast rises (against a light background); a dark
    # background needs the colour lighter instead
    darker = relative_luminance(background) > 0.18
    low, high = (0.0, lightness) if darker else (lightness, 1.0)
    best = None
    for _ in range(24):
        middle = (low + high) / 2.0
        shade = QColor.fromHslF(hue, saturation, middle)
        if contrast_ratio(shade, background) >= LABEL_MIN_CONTRAST:
            best = shade
            low, high = (middle, high) if darker else (low, middle)
        else:
            low, high = (low, middle) if darker else (middle, high)
    return best if best is not None else fallback


def aci_rgb(index):
    """(r, g, b) of a CAD colour index 1-255: the seven named colours, two greys, then
    24 hues in steps of 15 degrees, each in five values, full and half saturated, and six
    greys. None for 0 (by block), 256 (by layer) and others."""
    named = {1: (255, 0, 0), 2: (255, 255, 0), 3: (0, 255, 0), 4: (0, 255, 255),
             5: (0, 0, 255), 6: (255, 0, 255), 7: (255, 255, 255), 8: (128, 128, 128),
             9: (192, 192, 192), 250: (51, 51, 51), 251: (80, 80, 80), 252: (105, 105, 105),
             253: (130, 130, 130), 254: (190, 190, 190), 255: (255, 255, 255)}
    if index in named:
        return named[index]
    if not 10 <= index <= 249:
        return None
    hue = (index // 10 - 1) * 15.0
    value = (1.0, 0.65, 0.5, 0.3, 0.15)[(index % 10) // 2]
    saturation = 0.5 if index % 2 else 1.0
    # HSV to RGB
    h = hue / 60.0
    sector, f = int(h) % 6, h - int(h)
    p, q, t = 1.0 - saturation, 1.0 - saturation * f, 1.0 - saturation * (1.0 - f)
    r, g, b = ((1, t, p), (q, 1, p), (p, 1, t), (p, q, 1), (t, p, 1), (1, p, q))[sector]
    return tuple(int(c * value * 255.0) for c in (r, g, b))


def text_lines(value):
    """The lines of a text value as OGR reads it, or None where it gives nothing to draw.
    Characters outside a drawing's code page, which older DXF versions store as "\\U+XXXX",
    are read back as the characters."""
    if value is None:
        return None
    lines = decode_unicode_escapes(str(value)).replace("\r\n", "\n").split("\n")
    return lines if any(line.strip() for line in lines) else None


# MTEXT codes that take an argument up to ";" and whose look is not drawn (alignment, width,
# tracking, oblique, paragraph, font file); \C, \c, \H, \f and \S are read.
_MTEXT_ARGUMENT_CODES = set("ACcFfHQTWpS")
_SPECIALS = {"d": "\u00b0", "p": "\u00b1", "c": "\u2300", "%": "%"}


def mtext_paragraphs(raw, height=None):
    """The paragraphs of an MTEXT string with its inline codes: a list of paragraphs, each a
    list of runs (text, height factor, bold, (r, g, b) or None for the entity's colour).
    Read: \\P (and \\N, ^J) breaks, {...} groups, \\C<aci>; and \\c<bgr>; colours, \\H<h>; (in
    the drawing's units; height is the entity's) and \\H<f>x; heights, \\f...|b1...; bold,
    \\S<a>/<b>; (and # or ^) stacked fractions shown as a/b, \\~, \\\\, \\{, \\}, \\U+XXXX,
    %%d, %%p, %%c. Every other code is dropped."""
    raw = decode_unicode_escapes(str(raw))
    paragraphs = [[]]
    state = [1.0, False, None]  # height factor, bold, colour
    stack = []
    buffer = []

    def flush():
        if buffer:
            run = ("".join(buffer), state[0], state[1], state[2])
            buffer.clear()
            line = paragraphs[-1]
            if line and line[-1][1:] == run[1:]:
                line[-1] = (line[-1][0] + run[0],) + run[1:]
            else:
                line.append(run)

    i, n = 0, len(raw)
    while i < n:
        ch = raw[i]
        if ch == "\\" and i + 1 < n:
            code = raw[i + 1]
            if code in "\\{}":
                buffer.append(code)
                i += 2
                continue
            if code == "~":
                buffer.append("\u00a0")
                i += 2
                continue
            if code in "PNX":
                flush()
                paragraphs.append([])
                i += 2
                continue
            if code in _MTEXT_ARGUMENT_CODES:
                end = raw.find(";", i + 2)
                if end < 0:
                    end = n
                argument = raw[i + 2:end]
                i = end + 1
                if code == "S":
                    parts = re.split(r"(?<!\\)[/#^]", argument, maxsplit=1)
                    top = parts[0].replace("\\", "")
                    bottom = parts[1].replace("\\", "") if len(parts) > 1 else ""
                    separator = " " if "^" in argument and "/" not in argument and \
                        "#" not in argument else "/"
                    if buffer and buffer[-1][-1:].isdigit():
                        buffer.append(" ")  # a whole number and its fraction: 1 1/2
                    buffer.append((top + separator + bottom).strip() if bottom else top)
                    continue
                flush()
                if code == "C":
                    try:
                        rgb = aci_rgb(int(argument))
                    except ValueError:
                        rgb = None
                    state[2] = rgb
                elif code == "c":
                    try:
                        value = int(argument)
                        state[2] = (value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF)
                    except ValueError:
                        pass
                elif code == "H":
                    try:
                        if argument.lower().endswith("x"):
                            state[0] *= float(argument[:-1])
                        elif height:
                            state[0] = float(argument) / height
                    except ValueError:
                        pass
                    if not (math.isfinite(state[0]) and 0.01 <= state[0] <= 100.0):
                        state[0] = 1.0
                elif code == "f":
                    state[1] = "|b1" in argument
                continue
            # switches without an argument (underline, overline, strike-through) and codes
            # this reader does not know: dropped, never shown
            i += 2
            continue
        if ch == "{":
            flush()
            stack.append(list(state))
            i += 1
            continue
        if ch == "}":
            flush()
            if stack:
                state[:] = stack.pop()
            i += 1
            continue
        if ch == "^" and i + 1 < n:
            if raw[i + 1] == "J":
                flush()
                paragraphs.append([])
            elif raw[i + 1] == "I":
                buffer.append(" ")
            i += 2
            continue
        if ch == "%" and raw.startswith("%%", i) and i + 2 < n and raw[i + 2].lower() in _SPECIALS:
            buffer.append(_SPECIALS[raw[i + 2].lower()])
            i += 3
            continue
        buffer.append(ch)
        i += 1
    flush()
    if not any(text.strip() for paragraph in paragraphs for text, _, _, _ in paragraph):
        return None
    return paragraphs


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


class FontFace:
    """One font at one pixel size with what the layout needs of it: its metrics, the height of
    its capitals, and a bold twin."""

    def __init__(self, key, pixel_size, hinted):
        from qgis.PyQt.QtGui import QFont, QFontMetricsF, QRawFont

        self.key = key
        self.font = QFont(LABEL_FONT_FAMILY)
        self.font.setPixelSize(pixel_size)
        if not hinted:
            self.font.setHintingPreference(QFont.HintingPreference.PreferNoHinting)
        self.bold = QFont(self.font)
        self.bold.setBold(True)
        self.metrics = QFontMetricsF(self.font)
        self.bold_metrics = QFontMetricsF(self.bold)
        self.ascent, self.descent = self.metrics.ascent(), self.metrics.descent()
        self.height = self.metrics.height()
        raw = QRawFont.fromFont(self.font)
        glyphs = raw.glyphIndexesForString("H")
        self.cap = raw.boundingRect(glyphs[0]).height() if glyphs else self.ascent
        self.descent_ratio = self.descent / self.height
        self.cap_ratio = (self.cap + 1 + self.descent) / self.height

    def advance(self, text, bold):
        return (self.bold_metrics if bold else self.metrics).horizontalAdvance(text)


class TextLayout:
    """A text's lines in one face, unscaled: its box (width, height), and its rows, each
    (xoff, yoff, runs) with the baseline start of the line relative to the box's bottom-left
    corner (y down), and runs (dx, height factor, bold, (r, g, b) or None, text)."""

    __slots__ = ("width", "height", "rows", "cap_top")

    def __init__(self, face, paragraphs, hali, wrap=None):
        lines = []
        for paragraph in paragraphs:
            lines.extend(_wrapped(face, paragraph, wrap))
        measured = []
        for line in lines:
            runs, x, tallest = [], 0.0, 0.0
            for text, factor, bold, rgb in line:
                runs.append((x, factor, bold, rgb, text))
                x += face.advance(text, bold) * factor
                tallest = max(tallest, factor)
            measured.append((x, tallest or 1.0, tuple(runs)))
        self.width = max(advance for advance, _, _ in measured)
        pitch = face.ascent + face.descent
        factors = [tallest for _, tallest, _ in measured]
        self.height = face.height * factors[0] + pitch * sum(factors[1:])
        rows = []
        below = 0.0  # the pitches of the lines under this one
        for i in range(len(measured) - 1, -1, -1):
            advance, _, runs = measured[i]
            xoff = {"Center": (self.width - advance) / 2.0,
                    "Right": self.width - advance}.get(hali, 0.0)
            rows.append((xoff, -0.25 * face.ascent * factors[-1] - below, runs))
            below += pitch * factors[i]
        self.rows = tuple(reversed(rows))
        # the top of the first line's capitals above the box's bottom
        self.cap_top = -self.rows[0][1] + face.cap * factors[0]


def _wrapped(face, runs, wrap):
    """The lines of one paragraph (a list of runs) broken at spaces where they would pass wrap
    pixels (None: not broken); a word longer than wrap has a line of its own."""
    if wrap is None or wrap <= 0.0:
        return [runs]
    words = []  # (text, factor, bold, rgb) pieces, each a word with its trailing spaces
    for text, factor, bold, rgb in runs:
        for piece in re.findall(r"\S+\s*|\s+", text):
            words.append((piece, factor, bold, rgb))
    lines, line, x = [], [], 0.0
    for piece in words:
        text, factor, bold, rgb = piece
        width = face.advance(text.rstrip(), bold) * factor
        if line and x + width > wrap:
            lines.append(line)
            line, x = [], 0.0
            if not text.strip():
                continue
        line.append(piece)
        x += face.advance(text, bold) * factor
    lines.append(line)
    out = []
    for line in lines:
        merged = []
        for text, factor, bold, rgb in line:
            if merged and merged[-1][1:] == (factor, bold, rgb):
                merged[-1] = (merged[-1][0] + text, factor, bold, rgb)
            else:
                merged.append((text, factor, bold, rgb))
        if merged:
            merged[-1] = (merged[-1][0].rstrip(),) + merged[-1][1:]
        out.append(merged)
    return out


class TextEntry:
    """What a text is, whatever the zoom: its point in Web Mercator, its paragraphs, angle,
    anchor, colour, height on the ground (None: none given), width factor, slant and column
    width; its layouts in the readable and the outline face, made when first asked."""

    __slots__ = ("x", "y", "paragraphs", "angle", "hali", "vali", "color", "height", "stretch",
                 "slant", "column", "layouts", "plain", "readable")

    def __init__(self, x, y, paragraphs, angle, anchor, color, height, stretch, slant, column,
                 plain):
        self.x, self.y = x, y
        self.paragraphs, self.angle, self.color = paragraphs, angle, color
        self.hali, self.vali = anchor_alignment(anchor)
        self.height, self.stretch, self.slant, self.column = height, stretch, slant, column
        self.layouts = {}
        self.readable = None  # laid out at the readable size: the same at every level
        # drawn as before the drawing's sizes: one line style, no stretch or slant
        self.plain = plain and stretch == 1.0 and slant == 0.0


class PlacedText:
    """One text laid out in pixels at one zoom level about its point: the bottom-left corner
    of its box relative to the point (y down), its turn in degrees clockwise as the painter
    turns, its face, the scale of its face, its width factor and slant (the shear of its
    letters), its rows (see TextLayout), its colour, whether it has a buffer, and the box
    (left, top, right, bottom) relative to the point that holds the turned text and its
    buffer."""

    __slots__ = ("x", "y", "corner", "degrees", "rows", "color", "box", "look", "face", "scale",
                 "stretch", "shear", "buffered", "run_colors")

    def __init__(self, x, y, corner, degrees, rows, color, box, face=None, scale=1.0,
                 stretch=1.0, shear=0.0, buffered=True, run_colors=None):
        self.x, self.y = x, y
        self.corner, self.degrees, self.rows, self.color, self.box = (corner, degrees, rows,
                                                                      color, box)
        self.face, self.scale, self.stretch, self.shear = face, scale, stretch, shear
        self.buffered, self.run_colors = buffered, run_colors or None
        # what the text looks like wherever it lies: texts alike are drawn alike
        self.look = (rows, degrees, color.rgba(), corner, box,
                     face.key if face is not None else None, scale, stretch, shear, buffered)

    @property
    def level_bound(self):
        """Whether the text is drawn at this size at one zoom level only (its size follows the
        drawing's), rather than at the readable size at every level."""
        return self.scale != 1.0 or (self.face is not None and self.face.key == "outline")

    @property
    def plain(self):
        """Whether the text is drawn in the readable face as it is, without scale or shear."""
        return not self.level_bound and self.stretch == 1.0 and self.shear == 0.0


class TextSet:
    """The drawing's texts with their points in Web Mercator, laid out in pixels for each zoom
    level as it is asked for (a text's size follows its height on the ground)."""

    # the level being drawn and the one before it (metatiles of both can be in line)
    LEVELS_KEPT = 2

    def __init__(self, rows, to_mercator, dpi, background, leave_out=(), map_per_ground=None):
        """rows: (fid, x, y, text, style) or (fid, x, y, text, style, look) in entity order,
        x and y in the drawing's system, look a dict or None (see the module); to_mercator(x,
        y) -> (mx, my) or None; background: the tiles' QColor; leave_out: fids of entities not
        drawn; map_per_ground: Web Mercator metres per ground metre (from the texts' mean
        latitude when not given)."""
        from qgis.PyQt.QtCore import Qt
        from qgis.PyQt.QtGui import QPen

        self.face = FontFace("readable", int(LABEL_FONT_SIZE_PT * dpi / 72.0 + 0.5), True)
        self.outline_face = None
        self.font = self.face.font
        buffer_px = LABEL_BUFFER_MM * dpi / 25.4
        self.buffer_pen = QPen(Qt.GlobalColor.white)
        self.buffer_pen.setWidthF(buffer_px)
        self.buffer_pen.setJoinStyle(Qt.PenJoinStyle.RoundJoin)
        # the same buffer, its width in the device's pixels whatever the painter's scale
        self.scaled_buffer_pen = QPen(self.buffer_pen)
        self.scaled_buffer_pen.setCosmetic(True)
        self._reach = buffer_px / 2.0 + 2.0  # the buffer's half width, and anti-aliasing
        self._background = background
        self._colors = {}
        self.hidden = 0

        self.entries = []
        for row in rows:
            fid, x, y, text, style = row[:5]
            look = row[5] if len(row) > 5 and isinstance(row[5], dict) else {}
            if fid in leave_out:
                continue
            height, stretch, hidden = label_size(style)
            if hidden:
                self.hidden += 1
                continue
            angle_ccw, anchor, color = label_params(style)
            paragraphs, plain = None, True
            raw = look.get("raw_mtext")
            if raw is not None:
                paragraphs, plain = mtext_paragraphs(raw, height), False
            else:
                lines = text_lines(text)
                if lines is not None:
                    paragraphs = [[(line, 1.0, False, None)] for line in lines]
            if paragraphs is None:
                continue
            point = to_mercator(x, y)
            if point is None:
                continue
            anchor = attachment_anchor(look.get("attachment")) or anchor
            slant = _number(look.get("oblique"), -85.0, 85.0)
            column = _number(look.get("column_width"), 0.0, None)
            self.entries.append(TextEntry(point[0], point[1], paragraphs, angle_ccw, anchor,
                                       self._color(color), height, stretch, slant,
                                       column if column > 0.0 else None, plain))
        if map_per_ground is None:
            map_per_ground = 1.0
            if self.entries:
                my = sum(entry.y for entry in self.entries) / len(self.entries)
                latitude = 2.0 * math.atan(math.exp(my / EARTH_RADIUS)) - math.pi / 2.0
                map_per_ground = 1.0 / max(math.cos(latitude), 1e-6)
        self.map_per_ground = map_per_ground
        self._levels = {}

    def _color(self, color):
        found = self._colors.get(color)
        if found is None:
            found = self._colors[color] = drawn_color(color, self._background)
        return found

    def __len__(self):
        return len(self.entries)

    def _layout(self, entry, face):
        found = entry.layouts.get(face.key)
        if found is None:
            wrap = None
            if entry.column is not None and entry.height:
                # the column in the face's pixels: its width in heights of the text
                wrap = entry.column / entry.height * face.cap
            found = entry.layouts[face.key] = TextLayout(face, entry.paragraphs, entry.hali, wrap)
        return found

    def cap_pixels(self, entry, z):
        """The height in pixels of a text's capitals at zoom z as the drawing gives it, or
        None where it gives none."""
        from tile_grid import resolution

        if entry.height is None:
            return None
        return entry.height * self.map_per_ground / resolution(z)

    def _place(self, entry, z):
        """The PlacedText of a text at zoom z, or None where it is not drawn there."""
        cap = self.cap_pixels(entry, z)
        readable = self.face.cap
        if cap is None or readable * TRUE_SIZE_BELOW <= cap < readable:
            if entry.readable is None:
                entry.readable = self._placed(entry, self.face, self._layout(entry, self.face),
                                             1.0, True)
            return entry.readable
        if cap < SMALLEST_CAP_PX:
            return None
        if cap < readable:
            # as CAD shows it, without a buffer: the readable face's outlines, scaled down
            face = self.face
            return self._placed(entry, face, self._layout(entry, face), cap / face.cap, False)
        # larger than the readable size: outlines taken without hinting, scaled up
        if self.outline_face is None:
            self.outline_face = FontFace("outline", OUTLINE_FONT_PX, False)
        face = self.outline_face
        return self._placed(entry, face, self._layout(entry, face), cap / face.cap, True)

    def _placed(self, entry, face, layout, scale, buffered):
        stretch = entry.stretch
        shear = -math.tan(math.radians(entry.slant)) if entry.slant else 0.0
        width = layout.width * scale * stretch
        height = layout.height * scale
        xdiff, ydiff = alignment_offset(entry.hali, entry.vali, width, height,
                                        face.descent_ratio, face.cap_ratio)
        if entry.vali == "Top":
            # as CAD hangs a text from its point: the top of its capitals, not of its box
            ydiff = -layout.cap_top * scale
        a = math.radians(entry.angle)
        cos_a, sin_a = math.cos(a), math.sin(a)
        # the corner in pixels, y down: (xdiff, ydiff) turned counter-clockwise
        cx = xdiff * cos_a - ydiff * sin_a
        cy = -(xdiff * sin_a + ydiff * cos_a)
        lean = abs(shear) * height
        corners = [(cx + u * cos_a - v * sin_a, cy - (u * sin_a + v * cos_a))
                   for u, v in ((-lean, 0.0), (width + lean, 0.0), (width + lean, height),
                                (-lean, height))]
        xs = [p[0] for p in corners]
        ys = [p[1] for p in corners]
        reach = self._reach if buffered else 2.0
        box = (min(xs) - reach, min(ys) - reach, max(xs) + reach, max(ys) + reach)
        run_colors = {}
        for _, _, runs in layout.rows:
            for run in runs:
                if run[3] is not None and run[3] not in run_colors:
                    run_colors[run[3]] = self._color("#{:02x}{:02x}{:02x}".format(*run[3]))
        return PlacedText(entry.x, entry.y, (cx, cy), -entry.angle, layout.rows, entry.color, box,
                          face, scale, stretch, shear, buffered, run_colors)

    def level(self, z):
        """The texts laid out at zoom z: a PlacedText, or None where a text is not drawn
        there, for each text. The last LEVELS_KEPT levels asked for are kept."""
        found = self._levels.get(z)
        if found is None:
            found = [self._place(entry, z) for entry in self.entries]
            self._levels[z] = found
            while len(self._levels) > self.LEVELS_KEPT:
                del self._levels[max(self._levels, key=lambda level: abs(level - z))]
        return found

    def by_block(self, z, side, pixel_of):
        """{(bx, by): [text index, ...]} at zoom z: for each block of side x side tiles, the
        texts drawn there whose box meets it, in entity order. pixel_of(mx, my, z) -> world
        pixel."""
        span = side * 256
        found = {}
        for index, item in enumerate(self.level(z)):
            if item is None:
                continue
            px, py = pixel_of(item.x, item.y, z)
            left, top, right, bottom = item.box
            for by in range(int(math.floor((py + top) / span)),
                            int(math.floor((py + bottom) / span)) + 1):
                for bx in range(int(math.floor((px + left) / span)),
                                int(math.floor((px + right) / span)) + 1):
                    found.setdefault((bx, by), []).append(index)
        return found


def _number(value, low, high):
    try:
        value = float(value) if value is not None else 0.0
    except (TypeError, ValueError):
        return 0.0
    if not math.isfinite(value):
        return 0.0
    if high is not None:
        value = min(value, high)
    return max(value, low) if low is not None else value


# A look whose image is not drawn yet (None: past the budget, drawn straight each time).
_NOT_DRAWN = object()


class TextPainter:
    """Draws texts of a TextSet on a painter. Each text is drawn once, at its first use, into a
    small image of its own (each line's outline stroked in the buffer's pen, then filled in the
    text's colour, turned as the text is), which is then laid on every metatile that shows the
    text at whole pixels: a text appears on many metatiles and often at every zoom level, and
    stroking its outline is by far the dearest part of drawing it. The images of texts whose
    size follows a zoom level are let go once the tiles are past that level. Past a budget of
    memory, the remaining texts are drawn straight onto the metatile each time."""

    SPRITE_BUDGET_BYTES = 64 * 1024 * 1024

    def __init__(self, texts, antialias=True):
        self._texts = texts
        self._antialias = antialias
        self._outlines = {}
        # sprites by what they show (PlacedText.look): texts that look the same (the same lines,
        # turn, colour, anchor and size; a survey drawing repeats many a label) share one image
        self._by_look = {}
        # the last level a look of one level's size was asked for, and its image's bytes
        self._look_level = {}
        self._drawn_level = None
        self._sprite_bytes = 0
        self.sprites_drawn = 0

    def _outline(self, face, bold, line):
        from qgis.PyQt.QtCore import Qt
        from qgis.PyQt.QtGui import QPainterPath

        key = (face.key, bold, line)
        found = self._outlines.get(key)
        if found is None:
            found = QPainterPath()
            found.setFillRule(Qt.FillRule.WindingFill)
            found.addText(0.0, 0.0, face.bold if bold else face.font, line)
            self._outlines[key] = found
        return found

    def _paint(self, painter, item, x, y):
        """Paints one text with its point at (x, y) of the painter's device."""
        from qgis.PyQt.QtCore import Qt

        face = item.face if item.face is not None else self._texts.face
        painter.save()
        painter.translate(x + item.corner[0], y + item.corner[1])
        painter.rotate(item.degrees)
        plain = item.plain
        if not plain:
            painter.scale(item.scale * item.stretch, item.scale)
        parts = []
        for xoff, yoff, runs in item.rows:
            for dx, factor, bold, rgb, text in runs:
                if text.strip():
                    parts.append((xoff + dx, yoff, factor, rgb,
                                  self._outline(face, bold, text)))
        passes = []
        if item.buffered:
            passes.append(self._texts.buffer_pen if plain else self._texts.scaled_buffer_pen)
        passes.append(None)
        for pen in passes:
            if pen is not None:
                painter.setPen(pen)
                painter.setBrush(Qt.BrushStyle.NoBrush)
            else:
                painter.setPen(Qt.PenStyle.NoPen)
                painter.setBrush(item.color)
            for xoff, yoff, factor, rgb, outline in parts:
                if pen is None and rgb is not None:
                    painter.setBrush(item.run_colors[rgb])
                if factor == 1.0 and item.shear == 0.0:
                    painter.translate(xoff, yoff)
                    painter.drawPath(outline)
                    painter.translate(-xoff, -yoff)
                else:
                    painter.save()
                    painter.translate(xoff, yoff)
                    painter.scale(factor, factor)
                    if item.shear:
                        painter.shear(item.shear, 0.0)
                    painter.drawPath(outline)
                    painter.restore()
                if pen is None and rgb is not None:
                    painter.setBrush(item.color)
        painter.restore()

    def _sprite(self, item, z=None):
        """(image, ox, oy) of a text: its image, and where its point lies in it; None past the
        budget, and for a text drawn without a buffer (a few pixels high, filled only: drawn
        straight for less than an image of its own would take)."""
        if not item.buffered:
            return None
        look = item.look
        if z is not None and item.level_bound:
            last = self._look_level.get(look)
            if last is None or last < z:
                self._look_level[look] = z
        found = self._by_look.get(look, _NOT_DRAWN)
        if found is not _NOT_DRAWN:
            return found
        from qgis.PyQt.QtCore import Qt
        from qgis.PyQt.QtGui import QImage, QPainter

        left, top, right, bottom = item.box
        ox, oy = -int(math.floor(left)), -int(math.floor(top))
        width, height = int(math.ceil(right)) + ox + 1, int(math.ceil(bottom)) + oy + 1
        if self._sprite_bytes + width * height * 4 > self.SPRITE_BUDGET_BYTES:
            self._by_look[look] = None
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
        self._by_look[look] = found
        return found

    def _let_go(self, z):
        """Lets go of the images of looks last asked for at a level below z."""
        for look in [look for look, level in self._look_level.items() if level < z]:
            del self._look_level[look]
            found = self._by_look.pop(look, None)
            if found is not None:
                self._sprite_bytes -= found[0].width() * found[0].height() * 4

    def prepare(self, entries, busy):
        """Draws the images of the texts of entries ((z, index) each), in order, that are not
        drawn yet, for as long as busy() says there is time (while a render runs beside)."""
        drawn = self._by_look
        for z, index in entries:
            item = self._texts.level(z)[index]
            if item is not None and item.buffered and item.look not in drawn:
                if not busy():
                    return
                self._sprite(item, z)

    def draw(self, painter, indexes, origin, z, pixel_of):
        """Draws the texts of indexes, in order, on a painter whose device's top-left corner
        lies at world pixel origin = (left, top) of zoom z. A text's point is taken at the whole
        pixel nearest to it, the same on every metatile, so that its parts on neighbouring tiles
        meet."""
        from qgis.PyQt.QtCore import QPoint
        from qgis.PyQt.QtGui import QPainter

        if self._drawn_level is None or z > self._drawn_level:
            # the tiles are drawn level by level: images of a level below are not asked again
            self._drawn_level = z
            self._let_go(z)
        painter.save()
        painter.setRenderHint(QPainter.RenderHint.Antialiasing, self._antialias)
        items = self._texts.level(z)
        for index in indexes:
            item = items[index]
            if item is None:
                continue
            px, py = pixel_of(item.x, item.y, z)
            x, y = int(math.floor(px + 0.5)) - origin[0], int(math.floor(py + 0.5)) - origin[1]
            sprite = self._sprite(item, z)
            if sprite is None:
                self._paint(painter, item, x, y)
            else:
                image, ox, oy = sprite
                painter.drawImage(QPoint(x - ox, y - oy), image)
        painter.restore()
