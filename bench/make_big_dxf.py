#!/usr/bin/env python3
"""Writes a large mixed survey drawing, the same one for the same seed and entity count.

    python3 bench/make_big_dxf.py OUT.dxf [--count N] [--seed S] [--width M] [--height M]

The drawing lies in EPSG:5186 near Seoul and holds exactly N model-space entities: a frame of
four lines at the drawing's extent, then lines, polylines, arcs, circles, points, TEXT and MTEXT
(Hangul and Latin, some rotated, some multi-line), inserts of four blocks (one of them with a
text and an attribute) and hatches (solid and patterned). Colours come by layer, by CAD colour
number and as true colours; some entities carry their own line weight or line type.

Used by the big-drawing benchmark (50,000 entities) and by the job script's look test (a few
hundred entities). Only the random generator seeded here decides the content, so two runs with
the same arguments describe the same entities.
"""
import argparse
import math
import random
import sys
from pathlib import Path

import ezdxf

ORIGIN_5186 = (197000.0, 551000.0)  # south-west corner, about 126.966 E, 37.558 N

LAYERS = (  # name, CAD colour, line type
    ("경계", 1, "DASHED"),
    ("도로", 8, "CONTINUOUS"),
    ("건물", 5, "CONTINUOUS"),
    ("하천", 4, "CONTINUOUS"),
    ("필지", 30, "CENTER"),
    ("수목", 3, "CONTINUOUS"),
    ("측점", 6, "CONTINUOUS"),
    ("문자", 7, "CONTINUOUS"),
)

WORDS = ("서울", "도로", "시청", "필지", "측점", "건물", "하천", "공원", "주차장", "소화전",
         "맨홀", "경계점", "BM", "No.", "A동", "B동", "세종대로", "을지로", "1-23", "345-6")

# Share of each kind among the generated entities (the frame comes on top).
KINDS = (("line", 28), ("polyline", 20), ("arc", 10), ("circle", 8), ("point", 4),
         ("text", 5), ("mtext", 1), ("insert", 14), ("hatch", 10))

# Blocks and their share of the inserts; each SIGN brings a text and an attribute.
BLOCKS = (("BM", 3), ("TREE", 3), ("MANHOLE", 3), ("SIGN", 1))
PATTERNS = ("ANSI31", "ANSI37", "NET")
LINEWEIGHTS = (13, 25, 35, 50, 70, 100)


def _weighted(rng, table):
    return rng.choices([k for k, _ in table], weights=[w for _, w in table])[0]


def _attribs(rng, layer):
    """Colour by layer (most), by CAD colour number or as a true colour; now and then an own
    line weight or line type."""
    attribs = {"layer": layer}
    roll = rng.random()
    if roll < 0.25:
        attribs["color"] = rng.choice((1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 40, 140, 200, 250))
    elif roll < 0.35:
        attribs["true_color"] = ezdxf.rgb2int((rng.randrange(256), rng.randrange(256),
                                               rng.randrange(256)))
    if rng.random() < 0.15:
        attribs["lineweight"] = rng.choice(LINEWEIGHTS)
    if rng.random() < 0.05:
        attribs["linetype"] = "DASHED"
    return attribs


def _words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def _define_blocks(doc):
    bm = doc.blocks.new("BM")
    bm.add_circle((0, 0), 1.5)
    bm.add_line((-2.5, 0), (2.5, 0))
    bm.add_line((0, -2.5), (0, 2.5))

    tree = doc.blocks.new("TREE")
    tree.add_circle((0, 0), 3.0, dxfattribs={"color": 3})
    for k in range(6):
        a = math.radians(60 * k)
        tree.add_line((0, 0), (3 * math.cos(a), 3 * math.sin(a)), dxfattribs={"color": 3})

    manhole = doc.blocks.new("MANHOLE")
    manhole.add_lwpolyline([(-1.5, -1.5), (1.5, -1.5), (1.5, 1.5), (-1.5, 1.5)], close=True)
    manhole.add_line((-1.5, -1.5), (1.5, 1.5))
    hatch = manhole.add_hatch(color=8)
    hatch.paths.add_polyline_path([(-1.5, -1.5), (1.5, -1.5), (1.5, 1.5)], is_closed=True)

    sign = doc.blocks.new("SIGN")
    sign.add_lwpolyline([(0, 0), (8, 0), (8, 4), (0, 4)], close=True, dxfattribs={"color": 1})
    sign.add_text("표지", height=1.5, dxfattribs={"color": 1}).set_placement((1, 1.2))
    sign.add_attdef("NO", (1, -2), dxfattribs={"height": 1.2, "color": 5})


def _add_entity(msp, rng, kind, x, y):
    layer = rng.choice(LAYERS)[0]
    attribs = _attribs(rng, layer)
    if kind == "line":
        a = rng.uniform(0, 2 * math.pi)
        d = rng.uniform(5, 60)
        msp.add_line((x, y), (x + d * math.cos(a), y + d * math.sin(a)), dxfattribs=attribs)
    elif kind == "polyline":
        n = rng.randint(3, 8)
        pts = [(x + rng.uniform(-25, 25), y + rng.uniform(-25, 25)) for _ in range(n)]
        msp.add_lwpolyline(pts, close=rng.random() < 0.3, dxfattribs=attribs)
    elif kind == "arc":
        start = rng.uniform(0, 360)
        msp.add_arc((x, y), rng.uniform(2, 30), start, start + rng.uniform(30, 300),
                    dxfattribs=attribs)
    elif kind == "circle":
        msp.add_circle((x, y), rng.uniform(1, 15), dxfattribs=attribs)
    elif kind == "point":
        msp.add_point((x, y), dxfattribs=attribs)
    elif kind == "text":
        attribs["height"] = rng.uniform(1.5, 6)
        if rng.random() < 0.3:
            attribs["rotation"] = rng.choice((30.0, 45.0, 90.0, 180.0, rng.uniform(0, 360)))
        msp.add_text(_words(rng, rng.randint(1, 3)), dxfattribs=attribs).set_placement((x, y))
    elif kind == "mtext":
        attribs["char_height"] = rng.uniform(1.5, 5)
        attribs["insert"] = (x, y)
        if rng.random() < 0.3:
            attribs["rotation"] = rng.uniform(0, 360)
        lines = [_words(rng, rng.randint(1, 2)) for _ in range(rng.randint(1, 2))]
        msp.add_mtext("\\P".join(lines), dxfattribs=attribs)
    elif kind == "insert":
        name = _weighted(rng, BLOCKS)
        attribs["rotation"] = rng.choice((0.0, 0.0, 45.0, 90.0, rng.uniform(0, 360)))
        scale = rng.uniform(0.5, 2.0)
        attribs["xscale"] = attribs["yscale"] = scale
        ref = msp.add_blockref(name, (x, y), dxfattribs=attribs)
        if name == "SIGN":
            ref.add_auto_attribs({"NO": "No.{}".format(rng.randint(1, 999))})
    elif kind == "hatch":
        w, h = rng.uniform(4, 30), rng.uniform(4, 30)
        color = attribs.get("color", rng.choice((1, 2, 3, 4, 5, 8, 9)))
        hatch = msp.add_hatch(color=color, dxfattribs={"layer": layer})
        if rng.random() < 0.6:
            hatch.set_solid_fill(color=color)
        else:
            hatch.set_pattern_fill(rng.choice(PATTERNS), scale=rng.uniform(0.5, 2.0), color=color)
        if rng.random() < 0.5:
            path = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
        else:
            path = [(x, y), (x + w, y), (x + w / 2, y + h)]
        hatch.paths.add_polyline_path(path, is_closed=True)
    else:  # pragma: no cover - the kinds table names only the kinds above
        raise ValueError(kind)


def build(path, count=50000, seed=1, width=2400.0, height=1800.0, origin=ORIGIN_5186,
          kinds=KINDS, text_share=1.0):
    """Writes the drawing; returns its frame (xmin, ymin, xmax, ymax). text_share scales the
    weight of TEXT and MTEXT among the kinds."""
    if count < 4:
        raise ValueError("count must be at least 4 (the frame)")
    kinds = tuple((k, w * text_share if k in ("text", "mtext") else w) for k, w in kinds)
    rng = random.Random(seed)
    doc = ezdxf.new("R2010", setup=True)
    doc.header["$INSUNITS"] = 6
    for name, color, linetype in LAYERS:
        doc.layers.add(name, color=color, linetype=linetype)
    _define_blocks(doc)
    msp = doc.modelspace()

    x0, y0 = origin
    x1, y1 = x0 + width, y0 + height
    for a, b in (((x0, y0), (x1, y0)), ((x1, y0), (x1, y1)), ((x1, y1), (x0, y1)),
                 ((x0, y1), (x0, y0))):
        msp.add_line(a, b, dxfattribs={"layer": "경계"})
    # Everything else keeps 60 m off the frame, so no entity reaches beyond it.
    for _ in range(count - 4):
        kind = _weighted(rng, kinds)
        _add_entity(msp, rng, kind, rng.uniform(x0 + 60, x1 - 60), rng.uniform(y0 + 60, y1 - 60))
    doc.saveas(str(path))
    return (x0, y0, x1, y1)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--count", type=int, default=50000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--width", type=float, default=2400.0)
    parser.add_argument("--height", type=float, default=1800.0)
    parser.add_argument("--text-share", type=float, default=1.0,
                        help="scales the share of TEXT and MTEXT entities (default 1)")
    args = parser.parse_args(argv)
    build(Path(args.output), args.count, args.seed, args.width, args.height,
          text_share=args.text_share)
    print(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
