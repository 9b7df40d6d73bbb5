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


_KINDS = {
    "small_square": write_small_square,
    "survey_sketch": write_survey_sketch,
    "full": write_full_drawing,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in _KINDS:
        sys.exit("usage: dxf_fixtures.py {%s} OUTPUT.dxf" % ",".join(sorted(_KINDS)))
    _KINDS[sys.argv[1]](sys.argv[2])
