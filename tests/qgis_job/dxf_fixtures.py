# -*- coding: utf-8 -*-
"""DXF drawings for every test that needs one, written with ezdxf.

The job-script tests import it; the C++ tests run it:

    python3 dxf_fixtures.py KIND OUTPUT.dxf      (KIND: small_square, survey_sketch, full)

The job-script drawings' outermost entities are four straight lines forming a frame, so the extent
that OGR reports is exactly the frame (arcs and circles stay well inside it).
"""
import re
import sys

import ezdxf

# EPSG:5186 (Korea 2000 / Central Belt 2010): near 127.00 E, 37.55 N.
SEOUL_5186 = (200000.0, 550000.0)
# EPSG:5179 (Korea 2000 / Unified CS): near Seoul City Hall, about 126.98 E, 37.57 N.
SEOUL_5179 = (953900.0, 1952000.0)

TEXT_HANGUL = "서울 시청"
MTEXT_HANGUL = "한글 주석"


def _frame(msp, x0, y0, width, height):
    msp.add_line((x0, y0), (x0 + width, y0))
    msp.add_line((x0 + width, y0), (x0 + width, y0 + height))
    msp.add_line((x0 + width, y0 + height), (x0, y0 + height))
    msp.add_line((x0, y0 + height), (x0, y0))


def _set_codepage(path, codepage):
    """ezdxf always writes ANSI_1252 into 2007+ files; the tests need other headers too."""
    with open(path, "rb") as fh:
        data = fh.read()
    data, n = re.subn(rb"(\$DWGCODEPAGE\r?\n\s*3\r?\n)[^\r\n]*", rb"\g<1>" + codepage.encode("ascii"),
                      data, count=1)
    assert n == 1, "no $DWGCODEPAGE in " + str(path)
    with open(path, "wb") as fh:
        fh.write(data)


def write_full_drawing(path, origin=SEOUL_5186, version="R2010", codepage="ANSI_949",
                       size=(1200.0, 900.0)):
    """Lines, a polyline, an arc, a circle, a block with INSERT, Hangul TEXT and MTEXT and a
    hatch, inside a frame of size metres whose south-west corner is origin.
    Returns the frame as (xmin, ymin, xmax, ymax)."""
    x0, y0 = origin
    w, h = size
    doc = ezdxf.new(version)
    if version in ("R12", "R2000", "R2004"):
        doc.encoding = "cp949"
    msp = doc.modelspace()
    _frame(msp, x0, y0, w, h)
    msp.add_line((x0 + 100, y0 + 100), (x0 + 1000, y0 + 700))
    msp.add_lwpolyline([(x0 + 100, y0 + 300), (x0 + 500, y0 + 400), (x0 + 900, y0 + 200)])
    msp.add_arc((x0 + 600, y0 + 650), 100, 0, 180)
    msp.add_circle((x0 + 400, y0 + 450), 120)
    block = doc.blocks.new("BM")
    block.add_circle((0, 0), 20)
    block.add_line((-30, 0), (30, 0))
    msp.add_blockref("BM", (x0 + 800, y0 + 300))
    msp.add_text(TEXT_HANGUL, dxfattribs={"height": 20}).set_placement((x0 + 150, y0 + 150))
    msp.add_mtext(MTEXT_HANGUL, dxfattribs={"char_height": 20, "insert": (x0 + 300, y0 + 600)})
    hatch = msp.add_hatch(color=3)
    hatch.set_pattern_fill("ANSI31", scale=5)
    hatch.paths.add_polyline_path([(x0 + 700, y0 + 500), (x0 + 900, y0 + 500),
                                   (x0 + 900, y0 + 650)], is_closed=True)
    doc.saveas(str(path))
    if version not in ("R12", "R2000", "R2004"):
        _set_codepage(path, codepage)
    return (x0, y0, x0 + w, y0 + h)


def write_hatch_only(path, origin=SEOUL_5186, pattern="SOLID"):
    """A drawing of one hatch and nothing else. Returns its (xmin, ymin, xmax, ymax)."""
    x0, y0 = origin
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    hatch = msp.add_hatch(color=1)
    if pattern == "SOLID":
        hatch.set_solid_fill(color=1)
    else:
        hatch.set_pattern_fill(pattern, scale=5)
    hatch.paths.add_polyline_path([(x0, y0), (x0 + 400, y0), (x0 + 400, y0 + 300), (x0, y0 + 300)],
                                  is_closed=True)
    doc.saveas(str(path))
    return (x0, y0, x0 + 400, y0 + 300)


def write_small_square(path):
    """A 300 m square around x=200000, y=550000 in EPSG:5186 (127.0 E, about 37.55 N), its
    diagonals, a circle, a Hangul TEXT and an MTEXT, in metres."""
    cx, cy = SEOUL_5186
    half = 150.0
    doc = ezdxf.new("R2010", setup=True)
    doc.header["$INSUNITS"] = 6  # metres
    doc.layers.add("외곽", color=1)
    doc.layers.add("문자", color=7)
    msp = doc.modelspace()
    corners = [(cx - half, cy - half), (cx + half, cy - half), (cx + half, cy + half),
               (cx - half, cy + half)]
    msp.add_lwpolyline(corners, close=True, dxfattribs={"layer": "외곽"})
    msp.add_line(corners[0], corners[2], dxfattribs={"layer": "외곽"})
    msp.add_line(corners[1], corners[3], dxfattribs={"layer": "외곽"})
    msp.add_circle((cx, cy), 60, dxfattribs={"layer": "외곽"})
    msp.add_text("시험 도면", height=20, dxfattribs={"layer": "문자"}).set_placement((cx - 60, cy + 80))
    msp.add_mtext("기준점\\P127E 37.55N", dxfattribs={"layer": "문자", "char_height": 10}).set_location(
        (cx - 40, cy - 90))
    doc.saveas(str(path))


def write_survey_sketch(path):
    """A small survey sketch in EPSG:5186 near Seoul: a 300 x 200 m frame, a circle, a polyline,
    Hangul TEXT and MTEXT."""
    x0, y0 = 198000.0, 551800.0
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    _frame(msp, x0, y0, 300, 200)
    msp.add_circle((x0 + 150, y0 + 100), 40)
    msp.add_lwpolyline([(x0 + 20, y0 + 20), (x0 + 120, y0 + 60), (x0 + 260, y0 + 30)])
    msp.add_text("시청 앞", dxfattribs={"height": 10}).set_placement((x0 + 30, y0 + 150))
    msp.add_mtext("측량 기준점", dxfattribs={"char_height": 8, "insert": (x0 + 180, y0 + 170)})
    doc.saveas(str(path))


# Drawings placed right in their own system, for the landing check: the centre of each in its
# system's metres, worked out once from the longitude and latitude with QGIS's transform.
LANDING_PLACES = {
    # 30 km out to sea east of Pohang (129.68 E, 36.02 N), EPSG:5187 (East Belt)
    "landing_offshore": (261296.3, 380477.7),
    # Ulleungdo's Nari basin (130.87 E, 37.52 N), EPSG:5188 (East Sea Belt)
    "landing_ulleungdo": (188507.8, 546731.8),
    # Dokdo (131.8694 E, 37.2412 N), EPSG:5188
    "landing_dokdo": (277142.4, 516135.5),
}


def write_landing(kind, path):
    """A 200 m square frame with its diagonals and a label around the place's centre."""
    cx, cy = LANDING_PLACES[kind]
    doc = ezdxf.new("R2010")
    doc.header["$INSUNITS"] = 6  # metres
    msp = doc.modelspace()
    _frame(msp, cx - 100, cy - 100, 200, 200)
    msp.add_line((cx - 100, cy - 100), (cx + 100, cy + 100))
    msp.add_line((cx + 100, cy - 100), (cx - 100, cy + 100))
    msp.add_text("측점", dxfattribs={"height": 8}).set_placement((cx - 40, cy + 40))
    doc.saveas(str(path))


def write_binary_survey_sketch(path):
    """The survey sketch saved as a binary DXF (its Hangul texts in UTF-8, R2010)."""
    write_survey_sketch(path)
    ezdxf.readfile(str(path)).saveas(str(path), fmt="bin")


# Texts placed as the drawing says: one text per case, each alone in its own cell of a grid so
# that no label meets another. (id, kind, words, rotation, alignment, colour, true colour)
TEXT_CELL = 220.0
TEXT_CASES = [
    ("angle 0", "text", "ROAD 0", 0.0, "LEFT", 1, None),
    ("angle 30", "text", "ROAD 30", 30.0, "LEFT", 1, None),
    ("angle 90", "text", "ROAD 90", 90.0, "LEFT", 1, None),
    ("angle 180", "text", "ROAD 180", 180.0, "LEFT", 1, None),
    ("anchor 5", "text", "MID CENTRE", 0.0, "MIDDLE_CENTER", 7, None),
    ("anchor 9", "text", "TOP RIGHT", 0.0, "TOP_RIGHT", 7, None),
    ("mtext two lines", "mtext", "FIRST LINE\\PSECOND LINE", 0.0, 5, 7, None),
    ("block insert", "block", "IN BLOCK", 10.0, "LEFT", 7, None),
    ("white", "text", "WHITE", 0.0, "LEFT", 7, (255, 255, 255)),
    ("yellow", "text", "YELLOW", 0.0, "LEFT", 2, None),
    # two texts crossing at one point: a red one along, a blue one across
    ("crossing", "pair", "ALONG THE ROAD|ACROSS", 0.0, "MIDDLE_CENTER", 1, None),
]
# The block's text sits at (1, 1) in the block; the insert turns it by 45 degrees and doubles it.
BLOCK_INSERT_ROTATION = 45.0
BLOCK_INSERT_SCALE = 2.0


def text_case_point(index, origin=SEOUL_5186):
    """The insertion point of case index (for the block case: of the insert)."""
    x0, y0 = origin
    col, row = index % 4, index // 4
    return (x0 + TEXT_CELL * (col + 0.5), y0 + TEXT_CELL * (row + 0.5))


def write_text_cases(path, cases=TEXT_CASES, origin=SEOUL_5186):
    """A frame and one text per case (see TEXT_CASES). Returns the frame."""
    import math
    from ezdxf.enums import TextEntityAlignment

    x0, y0 = origin
    rows = (len(cases) + 3) // 4
    doc = ezdxf.new("R2010")
    block = doc.blocks.new("TXT")
    msp = doc.modelspace()
    _frame(msp, x0, y0, TEXT_CELL * 4, TEXT_CELL * rows)
    for index, (_, kind, words, rotation, align, color, true_color) in enumerate(cases):
        x, y = text_case_point(index, origin)
        attribs = {"color": color, "height": 5.0, "rotation": rotation}
        if true_color is not None:
            attribs["true_color"] = ezdxf.rgb2int(true_color)
        if kind == "text":
            msp.add_text(words, dxfattribs=attribs).set_placement(
                (x, y), align=TextEntityAlignment[align])
        elif kind == "mtext":
            msp.add_mtext(words, dxfattribs={"color": color, "char_height": 5.0, "insert": (x, y),
                                             "attachment_point": align, "rotation": rotation})
        elif kind == "pair":
            first, second = words.split("|")
            msp.add_text(first, dxfattribs=attribs).set_placement(
                (x, y), align=TextEntityAlignment[align])
            msp.add_text(second, dxfattribs=dict(attribs, color=5, rotation=90.0)).set_placement(
                (x, y), align=TextEntityAlignment[align])
        elif kind == "block":
            block.add_text(words, dxfattribs=attribs).set_placement((1.0, 1.0))
            msp.add_blockref("TXT", (x, y), dxfattribs={
                "rotation": BLOCK_INSERT_ROTATION, "xscale": BLOCK_INSERT_SCALE,
                "yscale": BLOCK_INSERT_SCALE})
    doc.saveas(str(path))
    return (x0, y0, x0 + TEXT_CELL * 4, y0 + TEXT_CELL * rows)


def block_text_point(index, origin=SEOUL_5186):
    """Where the block case's text lands: the insert's point plus its turned, scaled (1, 1)."""
    import math
    x, y = text_case_point(index, origin)
    a = math.radians(BLOCK_INSERT_ROTATION)
    dx, dy = BLOCK_INSERT_SCALE * 1.0, BLOCK_INSERT_SCALE * 1.0
    return (x + dx * math.cos(a) - dy * math.sin(a), y + dx * math.sin(a) + dy * math.cos(a))


_KINDS = {
    "small_square": write_small_square,
    "survey_sketch": write_survey_sketch,
    "binary_survey_sketch": write_binary_survey_sketch,
    "full": write_full_drawing,
}
for _kind in LANDING_PLACES:
    _KINDS[_kind] = (lambda kind: lambda path: write_landing(kind, path))(_kind)

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in _KINDS:
        sys.exit("usage: dxf_fixtures.py {%s} OUTPUT.dxf" % ",".join(sorted(_KINDS)))
    _KINDS[sys.argv[1]](sys.argv[2])
