#!/usr/bin/env python3
"""Writes a small test drawing in EPSG:5186 (Korea 2000 / Central Belt, metres) around
x=200000, y=550000, which is about 127.0 E, 37.55 N: a 300 m square, its diagonals, a circle,
a Hangul TEXT and an MTEXT.

    python3 make_test_dxf.py OUTPUT.dxf
"""
import sys

import ezdxf

CX, CY = 200000.0, 550000.0
HALF = 150.0


def main(path):
    doc = ezdxf.new("R2010", setup=True)
    doc.header["$INSUNITS"] = 6  # metres
    doc.layers.add("외곽", color=1)
    doc.layers.add("문자", color=7)
    msp = doc.modelspace()
    corners = [(CX - HALF, CY - HALF), (CX + HALF, CY - HALF), (CX + HALF, CY + HALF),
               (CX - HALF, CY + HALF)]
    msp.add_lwpolyline(corners, close=True, dxfattribs={"layer": "외곽"})
    msp.add_line(corners[0], corners[2], dxfattribs={"layer": "외곽"})
    msp.add_line(corners[1], corners[3], dxfattribs={"layer": "외곽"})
    msp.add_circle((CX, CY), 60, dxfattribs={"layer": "외곽"})
    msp.add_text("시험 도면", height=20, dxfattribs={"layer": "문자"}).set_placement((CX - 60, CY + 80))
    msp.add_mtext("기준점\\P127E 37.55N", dxfattribs={"layer": "문자", "char_height": 10}).set_location(
        (CX - 40, CY - 90))
    doc.saveas(path)


if __name__ == "__main__":
    main(sys.argv[1])
