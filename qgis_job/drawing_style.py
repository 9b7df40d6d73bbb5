# -*- coding: utf-8 -*-
"""The drawing's look: each entity drawn with the symbol that QGIS makes from its own OGR
style string for its kind of geometry, in the drawing's entity order."""

import os

import job_messages as messages
from dxf_source import KEY_FIELD
from job_protocol import JobError
from qgis_names import qgis_enum

POINT_SYMBOL_SIZE_MM = 1.0
FALLBACK_COLOR = "#000000"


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


def drawing_renderer(keys):
    """One renderer for the drawing: each entity drawn with the symbol made from its own style
    for its geometry type, looked up by its key, in entity order. Texts are drawn apart (see
    texts.py): their keys, and entities without a key, have no category and are not drawn."""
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
        symbol = symbol.clone() if symbol is not None else fallback_symbol(kind, style)
        categories.append(QgsRendererCategory(key, symbol, key))
    renderer = QgsCategorizedSymbolRenderer(KEY_FIELD, categories)
    order = QgsFeatureRequest.OrderBy([QgsFeatureRequest.OrderByClause("fid", True)])
    renderer.setOrderBy(order)
    renderer.setOrderByEnabled(True)
    return renderer
