# -*- coding: utf-8 -*-
"""The drawing's look: each entity drawn with the symbol that QGIS makes from its own OGR
style string for its kind of geometry, in the drawing's entity order.

A line's pen is drawn as the CAD program draws it, which QGIS's own conversion of the style does
not do: GDAL writes the entity's lineweight as "w:0.5g", the number being millimetres though
labelled ground units, and its linetype's dash pattern as 'p:"2.54g 0.508g"' in drawing units,
already scaled by $LTSCALE and the entity's linetype scale. The weight is drawn in millimetres at
the job's resolution, the same width in pixels at every zoom level; the pattern in map units
(Web Mercator metres), with the dots as dashes of the pen's width, and solid where it is too fine
to show at the zoom level being drawn, as CAD draws a linetype too dense for the screen."""

import math
import os

import job_messages as messages
from dxf_source import KEY_FIELD
from job_protocol import JobError
from qgis_names import qgis_enum

POINT_SYMBOL_SIZE_MM = 1.0
FALLBACK_COLOR = "#000000"
MM_PER_INCH = 25.4
# QGIS's scale of a map in metres: map units per pixel times this and the resolution in dpi.
INCHES_PER_METRE = 1.0 / 0.0254
# A pen is at least this wide (an unweighted line, weight 0, or a weight thinner than a pixel).
THIN_LINE_PX = 1.0
# A dash pattern is drawn only at zoom levels where it repeats over at least this many pixels
# and where none of its dashes or gaps is shorter than a pixel (a gap left by a dot counted
# without the dot): finer, the gaps are a smear of antialiasing, and the line is drawn solid.
MIN_PERIOD_PX = 4.0
MIN_ELEMENT_PX = 1.0
DASHED_MIN_PX = 1.05


def split_key(key):
    """(geometry type name, style string) of a renderer key."""
    geom_name, _, style = (key or "").partition("|")
    return geom_name, style


def is_label_style(style):
    return style is not None and style.startswith("LABEL(")


def geometry_kind(geom_name):
    """Symbol type for an OGR geometry type name: points get markers, polygons fills,
    everything else (lines, and the mixed collections of block inserts) lines."""
    name = (geom_name or "").upper()
    if name in ("POINT", "MULTIPOINT"):
        return "point"
    if name in ("POLYGON", "MULTIPOLYGON", "CURVEPOLYGON", "MULTISURFACE", "TRIANGLE", "TIN",
                "POLYHEDRALSURFACE"):
        return "polygon"
    return "line"


def color_of_style(style, tool="PEN", param="c"):
    """The colour "#rrggbb" of one tool's parameter in an OGR style string, or None."""
    if not style:
        return None
    start = style.find(tool + "(")
    if start < 0:
        return None
    body = style[start + len(tool) + 1:]
    for part in body.split(")")[0].split(","):
        key, _, value = part.partition(":")
        if key.strip() == param and value.startswith("#") and len(value) >= 7:
            return value[:7]
    return None


def _style_params(body):
    """{name: value} of one tool's parameters ("c:#ff0000,w:0.5g,p:\"1g 2g\""), quotes kept
    out of the value; None where the body does not read as parameters."""
    params = {}
    name, value, quoted, in_value = "", "", False, False
    for char in body + ",":
        if quoted:
            if char == '"':
                quoted = False
            else:
                value += char
        elif char == '"' and in_value:
            quoted = True
        elif char == ",":
            if name.strip():
                params[name.strip()] = value.strip()
            elif value.strip():
                return None
            name, value, in_value = "", "", False
        elif char == ":" and not in_value:
            in_value = True
        elif in_value:
            value += char
        else:
            name += char
    return None if quoted else params


def _length(text, units):
    """The number of a length with one of the given unit suffixes ("0.5g"), or None."""
    text = text.strip()
    for unit in units:
        if text.endswith(unit):
            try:
                number = float(text[:-len(unit)])
            except ValueError:
                return None
            return number if math.isfinite(number) and number >= 0 else None
    return None


class Pen:
    """A style that is one OGR pen: colour (r, g, b, alpha), weight in millimetres or None, dash
    pattern in drawing units (dash, gap, dash, gap, ...; 0 a dot) or None."""

    def __init__(self, rgba, weight_mm, pattern):
        self.rgba = rgba
        self.weight_mm = weight_mm
        self.pattern = pattern

    @classmethod
    def parse(cls, style):
        """The pen of a style made of a single PEN tool, or None (other tools, a colour that is
        not #rrggbb[aa], or parameters this reading does not know)."""
        style = (style or "").strip()
        if not (style.startswith("PEN(") and style.endswith(")")):
            return None
        params = _style_params(style[4:-1])
        if params is None or set(params) - {"c", "w", "p"}:
            return None
        color = params.get("c", "")
        digits = color[1:]
        if not color.startswith("#") or len(digits) not in (6, 8):
            return None
        try:
            rgba = tuple(int(digits[i:i + 2], 16) for i in range(0, len(digits), 2))
        except ValueError:
            return None
        if len(rgba) == 3:
            rgba += (255,)
        weight = None
        if "w" in params:
            # GDAL labels the lineweight's millimetres as ground units ("g"); older GDAL says mm
            weight = _length(params["w"], ("mm", "g"))
            if weight is None:
                return None
        pattern = None
        if "p" in params:
            lengths = [_length(part, ("g",)) for part in params["p"].split()]
            if not lengths or None in lengths:
                return None
            if len(lengths) % 2:
                lengths.append(0.0)
            if sum(lengths) > 0 and any(lengths[1::2]):
                pattern = lengths
        return cls(rgba, weight, pattern)

    def width_mm(self, dpi):
        """The pen's width in millimetres at dpi: its weight, at least THIN_LINE_PX."""
        return max(self.weight_mm or 0.0, THIN_LINE_PX * MM_PER_INCH / dpi)


def dash_scale_limit(pattern, map_per_ground, dot_px):
    """The most map units per pixel at which a pattern (drawing units) is drawn dashed: it
    repeats over at least MIN_PERIOD_PX, and every dash and gap is at least MIN_ELEMENT_PX long,
    a gap less half a dot (dot_px pixels) for each dot beside it."""
    lengths = [length * map_per_ground for length in pattern]
    limit = sum(lengths) / MIN_PERIOD_PX
    count = len(lengths)
    for i, length in enumerate(lengths):
        if i % 2 == 0:
            if length > 0:
                limit = min(limit, length / MIN_ELEMENT_PX)
            continue
        dots = (lengths[i - 1] == 0) + (lengths[(i + 1) % count] == 0)
        limit = min(limit, length / (MIN_ELEMENT_PX + dots * dot_px / 2.0))
    return limit


def dash_expression(pattern, map_per_ground, dot_px, dpi):
    """A QGIS expression giving the dash vector (map units, ";"-separated) at the map's scale:
    each dot a dash of dot_px pixels, taken half from each gap beside it."""
    per_pixel = "(@map_scale / {!r})".format(dpi * INCHES_PER_METRE)
    half = "({} * {!r})".format(per_pixel, dot_px / 2.0)
    lengths = [length * map_per_ground for length in pattern]
    count = len(lengths)
    parts = []
    for i, length in enumerate(lengths):
        if i % 2 == 0:
            parts.append("({} * {!r})".format(per_pixel, float(dot_px)) if length == 0
                         else repr(length))
        else:
            dots = (lengths[i - 1] == 0) + (lengths[(i + 1) % count] == 0)
            parts.append(repr(length) if not dots else
                         "({!r} - {} * {})".format(length, half, dots))
    return "concat({})".format(", ';', ".join(parts))


def pen_symbol(pen, base, map_per_ground, dpi):
    """A line symbol for a pen: base (QGIS's symbol for the same style, or None) with its width
    in millimetres and its colour's alpha; a dash pattern drawn by a second layer at the zoom
    levels where it shows, the solid line at the others."""
    from qgis.core import QgsLineSymbol, QgsProperty, QgsSimpleLineSymbolLayer
    from qgis.PyQt.QtCore import Qt
    from qgis.PyQt.QtGui import QColor

    millimeters = qgis_enum("Qgis.RenderUnit.Millimeters", "QgsUnitTypes.RenderMillimeters")
    simple = (base is not None and base.symbolLayerCount() == 1
              and isinstance(base.symbolLayer(0), QgsSimpleLineSymbolLayer))
    symbol = base.clone() if simple else QgsLineSymbol.createSimple({})
    solid = symbol.symbolLayer(0)
    solid.setColor(QColor(*pen.rgba))
    width = pen.width_mm(dpi)
    solid.setWidth(width)
    solid.setWidthUnit(millimeters)
    solid.setPenStyle(Qt.PenStyle.SolidLine)
    solid.setUseCustomDashPattern(False)
    if pen.pattern is None:
        return symbol
    enabled = qgis_enum("QgsSymbolLayer.Property.LayerEnabled",
                        "QgsSymbolLayer.PropertyLayerEnabled")
    # a dot is as long as the pen is wide: a square dot, as CAD draws one with its pen
    dot_px = max(THIN_LINE_PX, width * dpi / MM_PER_INCH)
    limit = dash_scale_limit(pen.pattern, map_per_ground, dot_px) * dpi * INCHES_PER_METRE
    dashed = solid.clone()
    # Qt draws a pen of a pixel or less with a stroker of its own that begins the pattern
    # again where it cuts the line at the image's edge: dashes out of step from one metatile
    # to the next. A dashed pen is a little wider than that.
    dashed.setWidth(max(width, DASHED_MIN_PX * MM_PER_INCH / dpi))
    dashed.setPenCapStyle(Qt.PenCapStyle.FlatCap)
    dashed.setUseCustomDashPattern(True)
    dashed.setCustomDashVector([length * map_per_ground for length in pen.pattern])
    dashed.setCustomDashPatternUnit(qgis_enum("Qgis.RenderUnit.MapUnits",
                                              "QgsUnitTypes.RenderMapUnits"))
    if 0.0 in pen.pattern[0::2]:
        dashed.setDataDefinedProperty(
            qgis_enum("QgsSymbolLayer.Property.CustomDash", "QgsSymbolLayer.PropertyCustomDash"),
            QgsProperty.fromExpression(dash_expression(pen.pattern, map_per_ground, dot_px,
                                                       dpi)))
    # without a map scale (a render without the map's variables) the line is solid
    solid.setDataDefinedProperty(enabled, QgsProperty.fromExpression(
        "coalesce(@map_scale > {!r}, true)".format(limit)))
    dashed.setDataDefinedProperty(enabled, QgsProperty.fromExpression(
        "coalesce(@map_scale <= {!r}, false)".format(limit)))
    symbol.appendSymbolLayer(dashed)
    return symbol


def symbols_from_styles(styles_by_kind):
    """QGIS's own symbols for OGR style strings: {(kind, style): symbol or None}.

    The styles are written, one row each, into a small SQLite data set in GDAL's memory file
    system (whose OGR_STYLE column OGR hands over as each row's style) and read back through
    QGIS's OGR provider, which turns every style into the symbol it would draw an entity of
    that kind with."""
    from osgeo import gdal, ogr
    from qgis.core import QgsFeatureRequest, QgsVectorLayer

    path = "/vsimem/rastrel_styles_{}.sqlite".format(os.getpid())
    geometry = {"point": (ogr.wkbPoint, "POINT (0 0)"),
                "line": (ogr.wkbLineString, "LINESTRING (0 0,1 1)"),
                "polygon": (ogr.wkbPolygon, "POLYGON ((0 0,1 0,1 1,0 0))")}
    try:
        ds = ogr.GetDriverByName("SQLite").CreateDataSource(path)
    except RuntimeError as exc:  # GDAL's error, with its exceptions on
        raise JobError(messages.STYLE_TABLE_FAILED.format(exc)) from exc
    if ds is None:
        raise JobError(messages.STYLE_TABLE_FAILED.format(gdal.GetLastErrorMsg()))
    try:
        for kind, styles in styles_by_kind.items():
            gtype, wkt = geometry[kind]
            table = ds.CreateLayer(kind, geom_type=gtype)
            table.CreateField(ogr.FieldDefn("OGR_STYLE", ogr.OFTString))
            table.CreateField(ogr.FieldDefn("n", ogr.OFTInteger))
            table.StartTransaction()
            for n, style in enumerate(styles):
                row = ogr.Feature(table.GetLayerDefn())
                row.SetField("OGR_STYLE", style)
                row.SetField("n", n)
                row.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
                table.CreateFeature(row)
            table.CommitTransaction()
        ds = None

        request = QgsFeatureRequest()
        request.setFlags(qgis_enum("Qgis.FeatureRequestFlag.EmbeddedSymbols",
                                   "QgsFeatureRequest.Flag.EmbeddedSymbols"))
        symbols = {}
        for kind, styles in styles_by_kind.items():
            table = QgsVectorLayer("{}|layername={}".format(path, kind), kind, "ogr")
            for row in table.getFeatures(request):
                symbol = row.embeddedSymbol()
                symbols[(kind, styles[row["n"]])] = symbol.clone() if symbol is not None else None
            table = None
        return symbols
    finally:
        ds = None
        gdal.Unlink(path)


def fallback_symbol(kind, style):
    """A symbol for a style QGIS makes nothing of: CAD points a dot of their pen colour, other
    entities a plain line or fill of their colour, or black."""
    from qgis.core import QgsFillSymbol, QgsLineSymbol, QgsMarkerSymbol

    color = color_of_style(style) or color_of_style(style, "BRUSH", "fc") or FALLBACK_COLOR
    if kind == "point":
        return QgsMarkerSymbol.createSimple({"name": "circle", "color": color,
                                             "outline_style": "no",
                                             "size": str(POINT_SYMBOL_SIZE_MM)})
    if kind == "polygon":
        return QgsFillSymbol.createSimple({"color": color, "outline_color": color})
    return QgsLineSymbol.createSimple({"line_color": color})


def drawing_renderer(keys, map_per_ground=1.0, dpi=96.0, points=(0, 0.0)):
    """One renderer for the drawing: each entity drawn with the symbol made from its own style
    for its geometry type, looked up by its key, in entity order; a line's pen (see Pen) drawn
    by pen_symbol. Texts are drawn apart (see texts.py): their keys, and entities without a key,
    have no category and are not drawn. map_per_ground: Web Mercator metres per drawing unit
    where the drawing lies; dpi: the resolution the tiles are drawn at; points: the drawing's
    ($PDMODE, $PDSIZE), the figure its POINT entities are drawn as (see point_style)."""
    import point_style

    from qgis.core import QgsCategorizedSymbolRenderer, QgsFeatureRequest, QgsRendererCategory

    table = {}
    styles_by_kind = {}
    for key in keys:
        geom_name, style = split_key(key)
        if is_label_style(style):
            continue
        kind = geometry_kind(geom_name)
        table[key] = (kind, style)
        styles_by_kind.setdefault(kind, set()).add(style)
    made = symbols_from_styles({kind: sorted(styles) for kind, styles in
                                styles_by_kind.items()}) if styles_by_kind else {}
    categories = []
    for key in sorted(table):
        kind, style = table[key]
        symbol = made.get((kind, style))
        pen = Pen.parse(style) if kind == "line" else None
        if pen is not None:
            symbol = pen_symbol(pen, symbol, map_per_ground, dpi)
        elif kind == "point" and Pen.parse(style) is not None:
            # a CAD point: QGIS makes no symbol of its pen
            symbol = point_style.point_symbol(color_of_style(style) or FALLBACK_COLOR,
                                              points[0], points[1], map_per_ground)
            if symbol is None:  # $PDMODE 1: points are not shown
                continue
        else:
            symbol = symbol.clone() if symbol is not None else fallback_symbol(kind, style)
        categories.append(QgsRendererCategory(key, symbol, key))
    renderer = QgsCategorizedSymbolRenderer(KEY_FIELD, categories)
    order = QgsFeatureRequest.OrderBy([QgsFeatureRequest.OrderByClause("fid", True)])
    renderer.setOrderBy(order)
    renderer.setOrderByEnabled(True)
    return renderer
