# -*- coding: utf-8 -*-
"""Texts as the drawing sizes and colours them, under real QGIS: a drawing of texts (each alone
in its cell, near x=200000, y=550000 in EPSG:5186) converted at zoom 15 to 19; the ink of each
is measured around its point in the stitched tiles: its height and width in pixels, its colour,
or its absence. MTEXT with what the drawing's own sections give beyond GDAL's style (column
width, attachment, the string with its inline codes) and slanted texts are laid out by the
job's TextSet from rows read by GDAL from an ezdxf drawing, the extra per-row values taken from
that drawing, and drawn by its TextPainter into an image as a metatile would be.
"""
import colorsys
import json
import math
import subprocess
import sys

import ezdxf
import numpy
import pytest

from conftest import JOB_DIR, child_env, to_lonlat, world_pixel, zoom_picture
from test_qgis_look import run_job

ORIGIN = (199600.0, 549700.0)
CELL = 400.0  # metres between the texts: no other text reaches into a text's window
COLUMNS = 5
ZOOMS = (15, 17, 19)
BACKGROUND = numpy.array((255, 244, 176))
WHITE = numpy.array((255, 255, 255))
# The readable size: Arial 10 pt at 96 DPI is a 13-pixel font; its capitals are 0.716 of that.
READABLE_CAP_PX = 13 * 0.716
LAYER_OFF, LAYER_FROZEN = "꺼진 층", "FROZEN"

# (id, text, height in metres, colour index or true colour, layer, width factor)
TEXTS = [
    ("title", "HEH", 12.0, 7, "0", 1.0),
    ("note", "HEH", 0.5, 7, "0", 1.0),
    ("small", "HEH", 1.2, 7, "0", 1.0),
    ("wide", "WWWW", 6.0, 7, "0", 1.0),
    ("narrow", "WWWW", 6.0, 7, "0", 0.5),
    ("off", "HEH", 6.0, 7, LAYER_OFF, 1.0),
    ("frozen", "HEH", 6.0, 7, LAYER_FROZEN, 1.0),
    ("shown", "HEH", 6.0, 7, "0", 1.0),
    ("green", "HEH", 8.0, 3, "0", 1.0),
    ("cyan", "HEH", 8.0, 4, "0", 1.0),
    ("yellow", "HEH", 8.0, 2, "0", 1.0),
    ("magenta", "HEH", 8.0, 6, "0", 1.0),
    ("orange", "HEH", 8.0, 30, "0", 1.0),
    ("true orange", "HEH", 8.0, (255, 128, 0), "0", 1.0),
    ("red", "HEH", 8.0, 1, "0", 1.0),
]
# an insert whose attribute is invisible, and one whose attribute shows
ATTRIBS = [("invisible attribute", True), ("visible attribute", False)]
CASES = [t[0] for t in TEXTS] + [a[0] for a in ATTRIBS]


def case_point(case_id):
    index = CASES.index(case_id)
    return (ORIGIN[0] + CELL * (index % COLUMNS), ORIGIN[1] + CELL * (index // COLUMNS))


def write_drawing(path):
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    doc.layers.add(LAYER_OFF).off()
    doc.layers.add(LAYER_FROZEN).freeze()
    for case_id, text, height, color, layer, width in TEXTS:
        attribs = {"height": height, "layer": layer, "width": width}
        if isinstance(color, tuple):
            attribs["true_color"] = ezdxf.rgb2int(color)
        else:
            attribs["color"] = color
        msp.add_text(text, dxfattribs=attribs).set_placement(case_point(case_id))
    block = doc.blocks.new("POINT NO")
    block.add_circle((0, 0), 0.3)
    block.add_attdef("NO", (0, 0), dxfattribs={"height": 6.0})
    for case_id, invisible in ATTRIBS:
        insert = msp.add_blockref("POINT NO", case_point(case_id))
        attrib = insert.add_attrib("NO", "HEH", case_point(case_id), dxfattribs={"height": 6.0})
        if invisible:
            attrib.dxf.flags = 1
    # the frame: the drawing's extent reaches past every text
    x0, y0 = ORIGIN[0] - CELL / 2, ORIGIN[1] - CELL / 2
    rows = (len(CASES) + COLUMNS - 1) // COLUMNS
    msp.add_lwpolyline([(x0, y0), (x0 + CELL * COLUMNS, y0), (x0 + CELL * COLUMNS, y0 + CELL * rows),
                        (x0, y0 + CELL * rows)], close=True, dxfattribs={"color": 8})
    doc.saveas(str(path))


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    work = tmp_path_factory.mktemp("text_look")
    dxf = work / "texts.dxf"
    write_drawing(dxf)
    package, _, _ = run_job(work, "texts", dxf, min(ZOOMS), max(ZOOMS))
    return {z: zoom_picture(package, z) for z in ZOOMS}


def window_at(pictures, case_id, z, half=160):
    """The pixels around a case's point at zoom z and the point's place in them; at most
    0.45 of the distance to the next case each way."""
    picture, left, top = pictures[z]
    lon, lat = to_lonlat(5186, *case_point(case_id))
    half = min(half, int(0.45 * own_cap_px(CELL, case_id, z)))
    px, py = world_pixel(lon, lat, z)
    col, row = int(px - left), int(py - top)
    c0, r0 = max(col - half, 0), max(row - half, 0)
    return picture[r0:row + half, c0:col + half].astype(int), (px - left - c0, py - top - r0)


def ink(window):
    """Letters told from the background and the white buffer: dark in green (the background
    and the buffer are both over 240 there), or a colour far from both."""
    return ((window[:, :, 1] < 170)
            | ((numpy.abs(window - BACKGROUND).max(axis=2) > 100)
               & (numpy.abs(window - WHITE).max(axis=2) > 100)))


def own_cap_px(height, case_id, z):
    """The height in pixels of capitals of height metres at the case's point at zoom z."""
    _, lat = to_lonlat(5186, *case_point(case_id))
    resolution = 2 * math.pi * 6378137.0 / (256 * 2 ** z)
    return height / math.cos(math.radians(lat)) / resolution


# (case, zoom, size): "own" its height on the ground, "readable" the readable size, None not
# drawn. A 12 m title is larger than the readable size from zoom 17 on; at 15 its 3.2 px are
# over a quarter of the readable size. A 0.5 m note is under a pixel below 19, where its 2.1 px
# are under a quarter: CAD's size. 1.2 m: 1.3 px at 17, 5.1 px at 19.
SIZES = [
    ("title", 15, "readable"), ("title", 17, "own"), ("title", 19, "own"),
    ("note", 15, None), ("note", 17, None), ("note", 19, "own"),
    ("small", 15, None), ("small", 17, "own"), ("small", 19, "readable"),
]


@pytest.mark.parametrize("case_id, z, size", SIZES, ids=["{}-z{}".format(c, z) for c, z, _ in SIZES])
def test_text_height_follows_the_drawing(pictures, case_id, z, size):
    window, _ = window_at(pictures, case_id, z)
    rows, _ = numpy.nonzero(ink(window))
    if size is None:
        assert len(rows) <= 2, len(rows)
        return
    height = next(t[2] for t in TEXTS if t[0] == case_id)
    expected = READABLE_CAP_PX if size == "readable" else own_cap_px(height, case_id, z)
    measured = rows.max() - rows.min() + 1 if len(rows) else 0
    # anti-aliasing and JPEG add about a pixel on each side of the letters
    assert abs(measured - expected) <= max(2.0, 0.06 * expected), (measured, expected)


@pytest.mark.parametrize("z", [17, 19])
def test_width_factor_narrows_the_letters(pictures, z):
    """WWWW 6 m high: at zoom 17 at the readable size, at 19 at its own (25 px); a width
    factor of 0.5 halves its width at both, its height kept."""
    spans = {}
    for case_id in ("wide", "narrow"):
        window, _ = window_at(pictures, case_id, z, half=200)
        rows, cols = numpy.nonzero(ink(window))
        spans[case_id] = (cols.max() - cols.min() + 1, rows.max() - rows.min() + 1)
    ratio = spans["narrow"][0] / spans["wide"][0]
    assert abs(ratio - 0.5) <= 0.06, spans
    assert abs(spans["narrow"][1] - spans["wide"][1]) <= 1, spans


@pytest.mark.parametrize("case_id, shown", [
    ("off", False), ("frozen", False), ("invisible attribute", False),
    ("shown", True), ("visible attribute", True),
])
@pytest.mark.parametrize("z", [17, 19])
def test_hidden_texts_are_not_drawn(pictures, case_id, shown, z):
    window, (x, y) = window_at(pictures, case_id, z, half=90)
    # letters or buffer: anything that is not the background, the attribute's circle left out
    drawn = numpy.abs(window - BACKGROUND).max(axis=2) > 40
    rows, cols = numpy.nonzero(drawn)
    far = numpy.hypot(cols - x, rows - y) > own_cap_px(0.5, case_id, z) + 3
    count = int((drawn[rows[far], cols[far]]).sum()) if len(rows) else 0
    if shown:
        assert count >= 60, count
    else:
        assert count <= 3, count


# (case, its own colour)
COLOURS = [("green", (0, 255, 0)), ("cyan", (0, 255, 255)), ("yellow", (255, 255, 0)),
           ("magenta", (255, 0, 255)), ("orange", (255, 127, 0)),
           ("true orange", (255, 128, 0)), ("red", (255, 0, 0))]


def _hue(rgb):
    return colorsys.rgb_to_hls(*(c / 255.0 for c in rgb))[0] * 360.0


@pytest.mark.parametrize("case_id, own", COLOURS, ids=[c[0] for c in COLOURS])
def test_text_colour_keeps_its_hue(pictures, case_id, own):
    """8 m letters at zoom 19 (34 px, strokes of 5 px): the middle of their strokes shows a
    darker shade of the text's colour, never black, and reads on the background."""
    window, _ = window_at(pictures, case_id, 19, half=200)
    letters = ((numpy.abs(window - BACKGROUND).max(axis=2) > 90)
               & (numpy.abs(window - WHITE).max(axis=2) > 90))
    assert letters.sum() >= 300, letters.sum()
    median = numpy.median(window[letters], axis=0)
    gap = abs(_hue(median) - _hue(own)) % 360.0
    assert min(gap, 360.0 - gap) <= 12.0, (median, _hue(median), _hue(own))
    assert median.max() >= 110, median  # not black
    # relative luminance of the median against the background's: 3:1 or near it (JPEG)
    def luminance(rgb):
        c = [v / 255.0 for v in rgb]
        c = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
    ratio = (luminance(BACKGROUND) + 0.05) / (luminance(median) + 0.05)
    assert ratio >= 2.7, (median, ratio)


# ----------------------------------------------------------------------------- MTEXT, slant

MTEXT_ORIGIN = (200000.0, 550000.0)
MTEXT_ZOOM = 19
MTEXT_HEIGHT = 2.0  # metres: 8.4 px at zoom 19, drawn at the readable size
BIG_HEIGHT = 5.0    # 21 px at zoom 19: its own size
COLUMN = 40.0       # metres
# (id, raw MTEXT, char height, column width or None, attachment)
MTEXTS = [
    ("wrapped", "ALPHA BETA GAMMA DELTA EPSILON ZETA ETA THETA IOTA KAPPA", MTEXT_HEIGHT,
     COLUMN, 1),
    ("wrapped big", "ALPHA BETA GAMMA DELTA EPSILON ZETA ETA THETA IOTA KAPPA", BIG_HEIGHT,
     COLUMN, 1),
    ("fraction", "1\\S1/2;", BIG_HEIGHT, None, 1),
    ("coloured", "{\\C1;HHH} HHH", BIG_HEIGHT, None, 1),
    ("bold", "{\\fArial|b1|i0|c0|p34;HHHH}", BIG_HEIGHT, None, 1),
    ("thin", "HHHH", BIG_HEIGHT, None, 1),
    ("tall", "{\\H2x;H}H", BIG_HEIGHT, None, 7),
    ("slanted", "III", BIG_HEIGHT, None, 7),
]
SLANT = 30.0

PROBE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
from osgeo import ogr, osr
from qgis.PyQt.QtGui import QColor, QGuiApplication, QImage, QPainter
app = QGuiApplication([])
import texts, tile_grid

dxf, out, zoom, looks = sys.argv[2], sys.argv[3], int(sys.argv[4]), json.loads(sys.argv[5])
src, dst = osr.SpatialReference(), osr.SpatialReference()
src.ImportFromEPSG(5186)
dst.ImportFromEPSG(3857)
for srs in (src, dst):
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
transform = osr.CoordinateTransformation(src, dst)
rows = []
source = ogr.Open(dxf)  # held while its layer is read
for feature in source.GetLayer(0):
    text = feature.GetField("Text")
    if not text:
        continue
    point = feature.GetGeometryRef()
    row = (feature.GetFID(), point.GetX(), point.GetY(), text, feature.GetStyleString())
    rows.append((row, feature.GetField("EntityHandle")))
background = QColor("#FFF4B0")
result = {}
for mode in ("look", "plain"):
    built = [row + ((looks.get(handle) or {}) if mode == "look" else {},) for row, handle in rows]
    text_set = texts.TextSet(built, lambda x, y: transform.TransformPoint(x, y)[:2], 96,
                             background)
    painter_of = texts.TextPainter(text_set)
    for index, (row, handle) in enumerate(rows):
        entry = text_set.entries[index]
        px, py = tile_grid.mercator_to_pixel(entry.x, entry.y, zoom)
        origin = (int(px) - 150, int(py) - 150)
        image = QImage(900, 650, QImage.Format.Format_ARGB32_Premultiplied)
        image.fill(background)
        painter = QPainter(image)
        painter_of.draw(painter, [index], origin, zoom, tile_grid.mercator_to_pixel)
        painter.end()
        name = "{}/{}_{}.png".format(out, handle, mode)
        image.save(name)
        result["{} {}".format(handle, mode)] = [name, px - origin[0], py - origin[1]]
print(json.dumps(result))
"""


@pytest.fixture(scope="module")
def mtext_images(tmp_path_factory):
    work = tmp_path_factory.mktemp("mtext_look")
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    handles, looks = {}, {}
    for n, (case_id, raw, height, column, attachment) in enumerate(MTEXTS):
        point = (MTEXT_ORIGIN[0] + 300.0 * (n % 3), MTEXT_ORIGIN[1] + 150.0 * (n // 3))
        attribs = {"char_height": height, "insert": point, "attachment_point": attachment}
        if column:
            attribs["width"] = column
        mtext = msp.add_mtext(raw, dxfattribs=attribs)
        handles[case_id] = mtext.dxf.handle
        # what the drawing's own sections give of the text, as the job's rows will carry it
        look = {"raw_mtext": mtext.text, "attachment": mtext.dxf.attachment_point}
        if column:
            look["column_width"] = mtext.dxf.width
        if case_id == "slanted":
            look["oblique"] = SLANT
        looks[mtext.dxf.handle] = look
    dxf = work / "mtext.dxf"
    doc.saveas(str(dxf))
    proc = subprocess.run([sys.executable, "-c", PROBE, str(JOB_DIR), str(dxf), str(work),
                           str(MTEXT_ZOOM), json.dumps(looks)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=child_env(QT_QPA_PLATFORM="offscreen"), timeout=300)
    assert proc.returncode == 0, proc.stderr
    found = json.loads(proc.stdout.strip().splitlines()[-1])
    return {(case_id, mode): found["{} {}".format(handle, mode)]
            for case_id, handle in handles.items() for mode in ("look", "plain")}


def read_png(path):
    from osgeo import gdal
    ds = gdal.Open(path)
    bands = [ds.GetRasterBand(i + 1).ReadAsArray() for i in range(3)]
    # Qt writes ARGB as red, green, blue (and alpha) bands
    return numpy.dstack(bands).astype(int)


def mtext_ink(mtext_images, case_id, mode="look"):
    path, x, y = mtext_images[(case_id, mode)]
    picture = read_png(path)
    return picture, ink(picture), x, y


def column_px(lat_point=MTEXT_ORIGIN):
    _, lat = to_lonlat(5186, *lat_point)
    resolution = 2 * math.pi * 6378137.0 / (256 * 2 ** MTEXT_ZOOM)
    return COLUMN / math.cos(math.radians(lat)) / resolution


@pytest.mark.parametrize("case_id, drawn_at", [("wrapped", "readable"), ("wrapped big", "own")])
def test_mtext_wraps_at_its_column_left_aligned(mtext_images, case_id, drawn_at):
    """A left-attached MTEXT with a 40 m column: its lines start at its point and its ink stays
    within the column where it is drawn at its own size (at the readable size, larger than
    its own, the column is as many of its letters wide); without the column, one line passes
    it."""
    _, letters, x, y = mtext_ink(mtext_images, case_id)
    rows, cols = numpy.nonzero(letters)
    height = MTEXT_HEIGHT if case_id == "wrapped" else BIG_HEIGHT
    cap = READABLE_CAP_PX if drawn_at == "readable" else own_cap_px(height, "title", MTEXT_ZOOM)
    column = column_px() * cap / own_cap_px(height, "title", MTEXT_ZOOM) \
        if drawn_at == "readable" else column_px()
    assert cols.max() <= x + column + 2, (cols.max() - x, column)
    # lines: bands of rows with ink; each starts at the point (left-aligned), not centred
    bands = numpy.split(numpy.unique(rows), numpy.nonzero(numpy.diff(numpy.unique(rows)) > 1)[0] + 1)
    assert len(bands) >= 3, len(bands)
    # (a letter's side bearing, a fifth of its height at most, lies before its ink)
    for band in bands:
        in_band = cols[(rows >= band[0]) & (rows <= band[-1])]
        assert abs(in_band.min() - x) <= max(3.0, 0.2 * cap), (in_band.min(), x)
    # the first line's capitals hang from the point (top left attachment)
    assert abs(rows.min() - y) <= 2, (rows.min(), y)
    _, plain, x, _ = mtext_ink(mtext_images, case_id, "plain")
    assert numpy.nonzero(plain)[1].max() > x + column + 50


def _ink_groups(letters):
    """Runs of pixel columns holding ink, apart by at least one empty column."""
    columns = numpy.nonzero(letters.any(axis=0))[0]
    return 1 + int((numpy.diff(columns) > 1).sum()) if len(columns) else 0


def test_stacked_fraction_reads_as_one_half(mtext_images):
    """1\\S1/2; shows as "1 1/2": four glyphs apart (1, 1, /, 2), the third a slash, where
    GDAL's text alone reads "112"."""
    _, letters, _, _ = mtext_ink(mtext_images, "fraction")
    _, plain, _, _ = mtext_ink(mtext_images, "fraction", "plain")
    assert _ink_groups(letters) == 4, _ink_groups(letters)
    assert _ink_groups(plain) == 3, _ink_groups(plain)
    # the slash: ink that leans, its lowest pixel left of its highest
    cols = numpy.nonzero(letters.any(axis=0))[0]
    starts = numpy.concatenate(([cols[0]], cols[1:][numpy.diff(cols) > 1]))
    ends = numpy.concatenate((cols[:-1][numpy.diff(cols) > 1], [cols[-1]]))
    slash = letters[:, starts[2]:ends[2] + 1]
    rows, scols = numpy.nonzero(slash)
    assert scols[rows == rows.max()].mean() < scols[rows == rows.min()].mean() - 3


def test_mtext_inline_colour_bold_and_height(mtext_images):
    picture, letters, _, _ = mtext_ink(mtext_images, "coloured")
    red = ((picture[:, :, 0] > 180) & (picture[:, :, 1] < 90) & (picture[:, :, 2] < 90))
    black = picture.max(axis=2) < 90
    assert red.sum() >= 150 and black.sum() >= 150, (red.sum(), black.sum())
    # the red letters come first
    assert numpy.nonzero(red)[1].mean() < numpy.nonzero(black)[1].mean()
    # GDAL's text alone has no colour of its own
    plain, _, _, _ = mtext_ink(mtext_images, "coloured", "plain")
    assert ((plain[:, :, 0] > 180) & (plain[:, :, 1] < 90) & (plain[:, :, 2] < 90)).sum() == 0
    # bold: thicker strokes, more ink than the same letters thin
    bold, thin = mtext_ink(mtext_images, "bold")[1].sum(), mtext_ink(mtext_images, "thin")[1].sum()
    assert bold >= 1.25 * thin, (bold, thin)
    # \H2x: the first H twice as tall as the second
    _, tall, _, _ = mtext_ink(mtext_images, "tall")
    cols = numpy.nonzero(tall.any(axis=0))[0]
    split = cols[1:][numpy.diff(cols) > 1][0]
    first = numpy.nonzero(tall[:, :split])[0]
    second = numpy.nonzero(tall[:, split:])[0]
    ratio = (first.max() - first.min() + 1) / (second.max() - second.min() + 1)
    assert abs(ratio - 2.0) <= 0.15, ratio


def test_slant_leans_the_letters(mtext_images):
    """III slanted 30 degrees: the letters' tops lie right of their feet by tan 30 times their
    height; upright without the slant."""
    leans = {}
    for mode in ("look", "plain"):
        _, letters, _, _ = mtext_ink(mtext_images, "slanted", mode)
        rows, cols = numpy.nonzero(letters)
        top, bottom = rows.min(), rows.max()
        band = max(2, (bottom - top) // 6)
        shift = cols[rows <= top + band].mean() - cols[rows >= bottom - band].mean()
        leans[mode] = shift / (bottom - top - band)
    assert abs(leans["look"] - math.tan(math.radians(SLANT))) <= 0.08, leans
    assert abs(leans["plain"]) <= 0.05, leans


# ----------------------------------------------------------------------------- against CAD

# (case, zoom, ground half-height of the box around it): texts drawn at their own size, their
# ink's height and width held against the CAD-like picture of the same box
AGAINST_CAD = [("title", 17, 30.0), ("title", 19, 30.0), ("note", 19, 3.0), ("small", 17, 4.0),
               ("wide", 19, 15.0), ("narrow", 19, 15.0), ("green", 19, 20.0)]


@pytest.fixture(scope="module")
def texts_dxf(tmp_path_factory):
    # the drawing the job converted for `pictures`: written again, the same for the same code
    path = tmp_path_factory.mktemp("text_look_cad") / "texts.dxf"
    write_drawing(path)
    return path


@pytest.mark.parametrize("case_id, z, half", AGAINST_CAD,
                         ids=["{}-z{}".format(c, z) for c, z, _ in AGAINST_CAD])
def test_text_size_as_cad_draws_it(pictures, texts_dxf, case_id, z, half):
    import cad_reference as cad

    x, y = case_point(case_id)
    box = (x - half, y - half, x + 3 * half, y + half)
    tiles = _cut(pictures[z], box, z)
    reference = cad.reference_picture(texts_dxf, box, tiles.shape[:2])

    def extent(picture):
        rows, cols = numpy.nonzero(ink(picture.astype(int)))
        return rows.max() - rows.min() + 1, cols.max() - cols.min() + 1

    (tile_h, tile_w), (cad_h, cad_w) = extent(tiles), extent(reference)
    assert abs(tile_h - cad_h) <= max(2, 0.06 * cad_h), (tile_h, cad_h)
    # one font here, another in the reference: widths within a tenth
    assert abs(tile_w - cad_w) <= max(3, 0.1 * cad_w), (tile_w, cad_w)


def _cut(picture_at, box, z):
    """The part of a stitched picture (picture, left, top) that covers a ground box."""
    import cad_reference as cad
    picture, left0, top0 = picture_at
    left, top, right, bottom = cad.pixel_box(5186, box, z)
    c0, r0 = int(round(left - left0)), int(round(top - top0))
    c1, r1 = int(round(right - left0)), int(round(bottom - top0))
    return picture[r0:r1, c0:c1]
