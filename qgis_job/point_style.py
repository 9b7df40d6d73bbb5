# -*- coding: utf-8 -*-
"""POINT entities drawn as the CAD program draws them: the figure the drawing's $PDMODE names
(a dot, nothing, a plus, a cross or a short tick, each inside a circle, a square or both), the
size $PDSIZE gives (drawing units when positive; otherwise a size on the screen, which a tile
stands for)."""

# $PDMODE: the figure in its lowest bits, a circle around it with 32, a square with 64.
FIGURE_DOT, FIGURE_NONE, FIGURE_PLUS, FIGURE_CROSS, FIGURE_TICK = 0, 1, 2, 3, 4
WITH_CIRCLE, WITH_SQUARE = 32, 64
# The dot of figure 0, as the job has always drawn a CAD point.
DOT_SIZE_MM = 1.0
# A size relative to the screen ($PDSIZE 0 or negative) drawn at this many millimetres.
SCREEN_SIZE_MM = 3.0
STROKE_MM = 0.26


def figures(pdmode):
    """The marker shapes (QGIS's simple marker names) a $PDMODE draws, innermost first, with
    the figure's size as a share of the point size: the circle's diameter and the square's
    side are the size, the plus and cross reach the size out from the point each way, the tick
    half the size up; [] for nothing."""
    figure = int(pdmode) & 0x1F
    shapes = []
    if figure == FIGURE_PLUS:
        shapes.append(("cross", 2.0))
    elif figure == FIGURE_CROSS:
        shapes.append(("cross2", 2.0))
    elif figure == FIGURE_TICK:
        shapes.append(("tick", 0.5))
    elif figure == FIGURE_DOT and not int(pdmode) & (WITH_CIRCLE | WITH_SQUARE):
        shapes.append(("dot", None))
    if int(pdmode) & WITH_CIRCLE:
        shapes.append(("circle", 1.0))
    if int(pdmode) & WITH_SQUARE:
        shapes.append(("square", 1.0))
    return shapes


def point_symbol(color, pdmode, pdsize, map_per_ground):
    """The QGIS marker symbol for a CAD point of colour "#rrggbb": None where $PDMODE draws
    nothing. map_per_ground: Web Mercator metres per drawing metre at the drawing."""
    from qgis.core import QgsMarkerSymbol, QgsSimpleMarkerSymbolLayer

    shapes = figures(pdmode)
    if not shapes:
        return None
    if pdsize > 0:
        size, unit = pdsize * map_per_ground, "MapUnit"
    else:
        size, unit = SCREEN_SIZE_MM, "MM"
    layers = []
    for shape, share in shapes:
        if shape == "dot":
            layers.append(QgsSimpleMarkerSymbolLayer.create({
                "name": "circle", "color": color, "outline_style": "no",
                "size": str(DOT_SIZE_MM), "size_unit": "MM"}))
            continue
        properties = {"color": "0,0,0,0", "outline_color": color,
                      "outline_width": str(STROKE_MM), "outline_width_unit": "MM",
                      "size": repr(size * share), "size_unit": unit}
        if shape == "tick":
            # a vertical stroke from the point up, half the size long
            properties.update({"name": "line", "offset": "0,{!r}".format(-size * share / 2),
                               "offset_unit": unit})
        else:
            properties["name"] = shape
        layers.append(QgsSimpleMarkerSymbolLayer.create(properties))
    # the symbol takes the layers over one by one (a list handed to its constructor stays
    # Python's, and its layers are deleted under it)
    symbol = QgsMarkerSymbol()
    symbol.changeSymbolLayer(0, layers[0])
    for layer in layers[1:]:
        symbol.appendSymbolLayer(layer)
    return symbol
