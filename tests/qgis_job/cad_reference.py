# -*- coding: utf-8 -*-
"""A CAD-like picture of a drawing, to hold the tiles against.

ezdxf's drawing add-on draws the DXF with matplotlib as a CAD program shows it: linetypes,
lineweights, hatch patterns, hidden layers, paper space left out. The picture covers the same
ground box, at the same pixel size, as the part of the stitched tiles of one zoom level that
holds that box, on the tiles' background, colour 7 black and lineweights at their width in
millimetres at the job's 96 dpi.

The tiles are in Web Mercator, the drawing in a Transverse Mercator system: over a box of a few
hundred metres near the system's central meridian the one is the other scaled, so a box of
the drawing maps onto a box of tile pixels. Fixtures lie near x = 200000 (EPSG:5186's central
meridian, 127°E), where the grid's north is true north.

Used by tests only; the job never imports ezdxf or matplotlib.
"""
import math

import numpy

from conftest import to_lonlat, world_pixel, zoom_picture

BACKGROUND_HEX = "#FFF4B0"
BACKGROUND = (255, 244, 176)
DPI = 96


def pixel_box(epsg, box, z):
    """(left, top, right, bottom) world pixels of zoom z of a ground box (xmin, ymin, xmax,
    ymax), fractions kept."""
    x0, y0, x1, y1 = box
    left, top = world_pixel(*to_lonlat(epsg, x0, y1), z)
    right, bottom = world_pixel(*to_lonlat(epsg, x1, y0), z)
    return left, top, right, bottom


def pixels_per_metre(epsg, box, z):
    """Tile pixels per ground metre at the box's centre, along x."""
    left, _, right, _ = pixel_box(epsg, box, z)
    return (right - left) / (box[2] - box[0])


def tiles_picture(package, z, epsg, box):
    """The stitched tiles of zoom z cut to the ground box: an (rows, columns, 3) array."""
    picture, left0, top0 = zoom_picture(package, z)
    left, top, right, bottom = pixel_box(epsg, box, z)
    c0, r0 = int(round(left - left0)), int(round(top - top0))
    c1, r1 = int(round(right - left0)), int(round(bottom - top0))
    assert c0 >= 0 and r0 >= 0 and r1 <= picture.shape[0] and c1 <= picture.shape[1], (
        "the box reaches beyond the tiles of zoom {}".format(z))
    return picture[r0:r1, c0:c1].copy()


_SETTINGS = []


def _stroke_px(scaling, minimum, lineweight):
    """Pixels across a horizontal line of the lineweight (1/100 mm, or -3 the default) that
    the add-on draws with those settings, 64 px per metre."""
    import ezdxf
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from ezdxf.addons.drawing import Frontend, RenderContext
    from ezdxf.addons.drawing.config import Configuration
    from ezdxf.addons.drawing.matplotlib import MatplotlibBackend

    doc = ezdxf.new()
    doc.modelspace().add_line((0, 0), (4, 0), dxfattribs={"lineweight": lineweight})
    figure = plt.figure(figsize=(256 / DPI, 128 / DPI), dpi=DPI)
    try:
        axes = figure.add_axes([0, 0, 1, 1])
        axes.set_axis_off()
        config = Configuration.defaults().with_changes(lineweight_scaling=scaling,
                                                       min_lineweight=minimum)
        from ezdxf.addons.drawing.properties import LayoutProperties
        properties = LayoutProperties.from_layout(doc.modelspace())
        properties.set_colors("#ffffffff")
        figure.patch.set_facecolor("#ffffff")
        axes.set_facecolor("#ffffff")
        Frontend(RenderContext(doc), MatplotlibBackend(axes, adjust_figure=False),
                 config=config).draw_layout(doc.modelspace(), finalize=False,
                                            layout_properties=properties)
        axes.set_xlim(0, 4)
        axes.set_ylim(-1, 1)
        axes.set_aspect("auto")
        figure.canvas.draw()
        image = numpy.asarray(figure.canvas.buffer_rgba())[:, :, :3].astype(int)
    finally:
        plt.close(figure)
    column = image[:, 128]
    dark = 255 - column.min(axis=1)
    return float(dark.sum()) / 255.0  # antialiased coverage, in pixels


def _lineweight_settings():
    """(lineweight_scaling, min_lineweight) that draw a 2.00 mm lineweight 7.56 px wide at
    96 dpi and a thinner line one pixel wide, measured once on the installed add-on."""
    if not _SETTINGS:
        wide = _stroke_px(1.0, 0.0, 200)
        scaling = 2.0 / 25.4 * DPI / wide
        probe = 1.0
        thin = _stroke_px(scaling, probe, 0)
        _SETTINGS.append((scaling, probe / thin if thin > 0 else probe))
    return _SETTINGS[0]


def reference_picture(dxf_path, box, shape):
    """ezdxf's CAD-like render of the model space over the ground box, `shape` (rows,
    columns) pixels, on the tiles' background."""
    import ezdxf
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import logging
    logging.getLogger("matplotlib.font_manager").setLevel(logging.ERROR)
    from ezdxf.addons.drawing import Frontend, RenderContext
    from ezdxf.addons.drawing.config import Configuration, LinePolicy
    from ezdxf.addons.drawing.matplotlib import MatplotlibBackend
    from ezdxf.addons.drawing.properties import LayoutProperties

    doc = ezdxf.readfile(str(dxf_path))
    rows, columns = shape
    figure = plt.figure(figsize=(columns / DPI, rows / DPI), dpi=DPI)
    try:
        axes = figure.add_axes([0, 0, 1, 1])
        axes.set_axis_off()
        figure.patch.set_facecolor(BACKGROUND_HEX)
        axes.set_facecolor(BACKGROUND_HEX)
        context = RenderContext(doc)
        properties = LayoutProperties.from_layout(doc.modelspace())
        properties.set_colors(BACKGROUND_HEX.lower() + "ff")
        # lineweights at their width in millimetres, at least a pixel (the add-on's units for
        # both differ between its versions: measured, see _lineweight_settings)
        scaling, minimum = _lineweight_settings()
        config = Configuration.defaults().with_changes(
            line_policy=LinePolicy.ACCURATE, lineweight_scaling=scaling, min_lineweight=minimum,
            pdmode=doc.header.get("$PDMODE", 0), pdsize=doc.header.get("$PDSIZE", 0))
        backend = MatplotlibBackend(axes, adjust_figure=False)
        Frontend(context, backend, config=config).draw_layout(
            doc.modelspace(), finalize=False, layout_properties=properties)
        axes.set_xlim(box[0], box[2])
        axes.set_ylim(box[1], box[3])
        axes.set_aspect("auto")
        figure.canvas.draw()
        image = numpy.asarray(figure.canvas.buffer_rgba())[:, :, :3].copy()
    finally:
        plt.close(figure)
    return image


def side_by_side(path, *pictures):
    """Writes the pictures next to each other, a grey rule between them, as a PNG."""
    from osgeo import gdal

    rows = max(p.shape[0] for p in pictures)
    parts = []
    for p in pictures:
        pad = numpy.full((rows, p.shape[1], 3), 128, numpy.uint8)
        pad[:p.shape[0]] = p
        parts.append(pad)
        parts.append(numpy.full((rows, 4, 3), 128, numpy.uint8))
    whole = numpy.concatenate(parts[:-1], axis=1)
    mem = gdal.GetDriverByName("MEM").Create("", whole.shape[1], whole.shape[0], 3, gdal.GDT_Byte)
    for band in range(3):
        mem.GetRasterBand(band + 1).WriteArray(whole[:, :, band])
    gdal.GetDriverByName("PNG").CreateCopy(str(path), mem)
    return path


# ----------------------------------------------------------------------------- measures

def ink(picture, background=BACKGROUND, tolerance=40):
    """Mask of the pixels that differ from the background by more than `tolerance` in some
    channel (JPG's ringing stays under it)."""
    diff = numpy.abs(picture.astype(int) - numpy.array(background, int)).max(axis=2)
    return diff > tolerance


def colour_mask(picture, colour, tolerance=60):
    """Mask of the pixels within `tolerance` (per channel) of an (r, g, b) colour."""
    diff = numpy.abs(picture.astype(int) - numpy.array(colour, int)).max(axis=2)
    return diff <= tolerance


def runs(profile):
    """(ink runs, gap runs) along a 1-D boolean profile, the gaps counted only between ink."""
    values = numpy.asarray(profile, bool)
    if not values.any():
        return 0, 0
    first, last = numpy.argmax(values), len(values) - 1 - numpy.argmax(values[::-1])
    inner = values[first:last + 1]
    starts = numpy.count_nonzero(inner[1:] & ~inner[:-1]) + 1
    return starts, starts - 1


def band_profile(mask, row, half=2):
    """Whether any pixel within `half` rows of `row` is inked, column by column."""
    r0, r1 = max(0, row - half), min(mask.shape[0], row + half + 1)
    return mask[r0:r1].any(axis=0)


def stroke_width(mask, column, row, reach=30):
    """Height in pixels of the inked run across `row` at `column` (a horizontal stroke)."""
    if not mask[row, column]:
        return 0
    top = row
    while top > 0 and row - top < reach and mask[top - 1, column]:
        top -= 1
    bottom = row
    while bottom < mask.shape[0] - 1 and bottom - row < reach and mask[bottom + 1, column]:
        bottom += 1
    return bottom - top + 1


def ink_rows(mask):
    """(first, last) row holding ink, or None."""
    rows = numpy.flatnonzero(mask.any(axis=1))
    return (int(rows[0]), int(rows[-1])) if rows.size else None


def metres_to_rows(epsg, box, z, y):
    """The picture's row of a ground y inside the box (tiles_picture's frame)."""
    _, top, _, bottom = pixel_box(epsg, box, z)
    _, ty = world_pixel(*to_lonlat(epsg, (box[0] + box[2]) / 2.0, y), z)
    return int(math.floor(ty - top))


def metres_to_column(epsg, box, z, x):
    left, _, _, _ = pixel_box(epsg, box, z)
    tx, _ = world_pixel(*to_lonlat(epsg, x, (box[1] + box[3]) / 2.0), z)
    return int(math.floor(tx - left))


def tinted(picture, hue, margin=50):
    """Mask of the pixels clearly of a hue ("red" or "blue") on the light yellow background,
    thin antialiased strokes included: red well above green, blue well above red."""
    p = picture.astype(int)
    r, g, b = p[:, :, 0], p[:, :, 1], p[:, :, 2]
    if hue == "red":
        return (r - g > margin) & (r - b > margin + 30)
    if hue == "blue":
        return (b - r > margin) & (b - g > margin - 30)
    raise ValueError(hue)


def along(mask, degrees, reach=6):
    """The share of inked pixels whose pixel `reach` away in the direction `degrees`
    (counter-clockwise from east, y up) is inked too: near 1 along the strokes of a hatch."""
    rows, columns = numpy.nonzero(mask)
    if rows.size == 0:
        return 0.0
    dr = -int(round(reach * math.sin(math.radians(degrees))))
    dc = int(round(reach * math.cos(math.radians(degrees))))
    r2, c2 = rows + dr, columns + dc
    inside = (r2 >= 0) & (r2 < mask.shape[0]) & (c2 >= 0) & (c2 < mask.shape[1])
    if not inside.any():
        return 0.0
    return float(mask[r2[inside], c2[inside]].mean())
