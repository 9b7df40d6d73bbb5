#!/usr/bin/env python3
"""Writes sample_seoul.dxf: a small survey sketch around Seoul City Hall plaza.

Coordinates are in EPSG:5186 (Korea 2000 / Central Belt, metres). The plaza's centre,
126.9780 E 37.5665 N, lies at about x=198056, y=551885. The drawing holds lines, a closed
polyline, arcs, a circle, a block inserted three times, and Hangul TEXT and MTEXT (road names
turned along their roads, a red note, a yellow label), saved as an AutoCAD 2010 file (UTF-8
text).

    python3 examples/make_sample.py [OUTPUT.dxf]
"""
import sys
from pathlib import Path

import ezdxf
from ezdxf.enums import TextEntityAlignment

CX, CY = 198056.0, 551885.0  # plaza centre, EPSG:5186


def build(path: Path) -> None:
    doc = ezdxf.new("R2010", setup=True)
    doc.header["$INSUNITS"] = 6  # metres
    for name, color in (("경계", 1), ("도로", 8), ("시설", 3), ("측점", 5), ("문자", 7)):
        doc.layers.add(name, color=color)
    msp = doc.modelspace()

    # Site boundary: a closed polyline around the plaza.
    msp.add_lwpolyline(
        [(CX - 140, CY - 90), (CX + 140, CY - 90), (CX + 150, CY + 80), (CX - 130, CY + 95)],
        close=True, dxfattribs={"layer": "경계"})
    # Road edges.
    msp.add_line((CX - 170, CY - 110), (CX + 170, CY - 110), dxfattribs={"layer": "도로"})
    msp.add_line((CX + 170, CY - 110), (CX + 180, CY + 110), dxfattribs={"layer": "도로"})
    # The oval lawn: two arcs joined by two lines.
    msp.add_arc((CX - 40, CY), 35, 90, 270, dxfattribs={"layer": "시설"})
    msp.add_arc((CX + 40, CY), 35, -90, 90, dxfattribs={"layer": "시설"})
    msp.add_line((CX - 40, CY + 35), (CX + 40, CY + 35), dxfattribs={"layer": "시설"})
    msp.add_line((CX - 40, CY - 35), (CX + 40, CY - 35), dxfattribs={"layer": "시설"})
    # Fountain.
    msp.add_circle((CX + 100, CY + 40), 8, dxfattribs={"layer": "시설"})

    # Survey control point symbol as a block, inserted at three points.
    block = doc.blocks.new(name="BM")
    block.add_circle((0, 0), 2)
    block.add_line((-3, 0), (3, 0))
    block.add_line((0, -3), (0, 3))
    for i, (dx, dy) in enumerate(((-120, -75), (125, -70), (-110, 80)), start=1):
        msp.add_blockref("BM", (CX + dx, CY + dy), dxfattribs={"layer": "측점"})
        msp.add_text(f"BM-{i}", height=4, dxfattribs={"layer": "측점"}).set_placement(
            (CX + dx + 4, CY + dy + 4))

    # Hangul texts.
    msp.add_text("서울시청", height=12, dxfattribs={"layer": "문자"}).set_placement((CX - 30, CY + 55))
    msp.add_text("측량 기준점", height=5, dxfattribs={"layer": "문자"}).set_placement(
        (CX - 105, CY + 85))
    msp.add_mtext("서울광장\\P잔디밭", dxfattribs={"layer": "문자", "char_height": 8}).set_location(
        (CX - 25, CY + 10))

    # Texts as a surveyor sets them: road names along their roads, notes turned and coloured.
    msp.add_text("세종대로", height=6, dxfattribs={"layer": "도로", "rotation": 87.4}).set_placement(
        (CX + 165, CY - 60))
    msp.add_text("을지로", height=6, dxfattribs={"layer": "도로"}).set_placement(
        (CX - 20, CY - 107), align=TextEntityAlignment.BOTTOM_CENTER)
    msp.add_text("공사 중", height=5, dxfattribs={"layer": "문자", "color": 1, "rotation": 30}
                 ).set_placement((CX + 60, CY + 50))
    msp.add_text("분수", height=4, dxfattribs={"layer": "시설", "color": 2}).set_placement(
        (CX + 100, CY + 40), align=TextEntityAlignment.MIDDLE_CENTER)
    doc.saveas(path)


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("sample_seoul.dxf")
    build(out)
    print(out)
