#!/usr/bin/env python3
"""A road-corridor drawing as surveyors bring them to the field: a few kilometres of road with
its centre line, carriageway edges and shoulders, a station tick and number every 20 m, a larger
number every 100 m, culverts and a title, in EPSG:5186 near Seoul. The same drawing for the same
arguments.

    python3 bench/make_road_dxf.py OUT.dxf [--length 6000] [--seed 3]
"""
import argparse
import math
import random

import ezdxf

ORIGIN_5186 = (196500.0, 549000.0)


def centre_line(length, seed, step=5.0):
    """Points every `step` metres along a gently winding road, with their headings."""
    rng = random.Random(seed)
    waves = [(rng.uniform(600.0, 1800.0), rng.uniform(0.05, 0.25), rng.uniform(0, math.tau))
             for _ in range(3)]
    x, y = ORIGIN_5186
    points = []
    for i in range(int(length / step) + 1):
        s = i * step
        heading = math.radians(25.0) + sum(a * math.sin(math.tau * s / w + p) for w, a, p in waves)
        points.append((x, y, heading))
        x += step * math.cos(heading)
        y += step * math.sin(heading)
    return points


def offset(points, distance):
    return [(x - distance * math.sin(h), y + distance * math.cos(h)) for x, y, h in points]


def build(path, length=6000.0, seed=3):
    doc = ezdxf.new("R2010")
    for name, color in (("중심선", 1), ("차도", 7), ("길어깨", 3), ("측점", 5), ("구조물", 6)):
        doc.layers.add(name, color=color)
    msp = doc.modelspace()
    points = centre_line(length, seed)
    msp.add_lwpolyline([(x, y) for x, y, _ in points], dxfattribs={"layer": "중심선"})
    for side in (-1, 1):
        msp.add_lwpolyline(offset(points, side * 7.0), dxfattribs={"layer": "차도"})
        msp.add_lwpolyline(offset(points, side * 9.5), dxfattribs={"layer": "길어깨"})
    per_station = int(20.0 / 5.0)
    for n in range(0, len(points), per_station):
        x, y, h = points[n]
        s = n * 5.0
        nx, ny = -math.sin(h), math.cos(h)
        big = n % (per_station * 5) == 0
        reach = 14.0 if big else 11.0
        msp.add_line((x - reach * nx, y - reach * ny), (x + reach * nx, y + reach * ny),
                     dxfattribs={"layer": "측점"})
        label = "No.{}+{:03d}".format(int(s // 1000), int(s % 1000)) if big else "{:03d}".format(
            int(s % 1000))
        msp.add_text(label, height=3.0 if big else 1.8, rotation=math.degrees(h) + 90.0,
                     dxfattribs={"layer": "측점"}).set_placement((x + (reach + 1) * nx,
                                                                  y + (reach + 1) * ny))
        if n % (per_station * 25) == 0 and n:
            # a culvert across the road
            c, s_ = math.cos(h), math.sin(h)
            corners = [(x + u * c - v * s_, y + u * s_ + v * c)
                       for u, v in ((-1.5, -12), (1.5, -12), (1.5, 12), (-1.5, 12))]
            msp.add_lwpolyline(corners, close=True, dxfattribs={"layer": "구조물"})
            msp.add_text("암거 {}".format(n // (per_station * 25)), height=2.5,
                         dxfattribs={"layer": "구조물", "color": 1}).set_placement(
                (x + 16 * nx + 4 * c, y + 16 * ny + 4 * s_))
    x0, y0, _ = points[0]
    msp.add_text("도로 실시설계 평면도 (L={:.0f} m)".format(length), height=12,
                 dxfattribs={"layer": "구조물"}).set_placement((x0, y0 - 60))
    doc.saveas(str(path))
    return path


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--length", type=float, default=6000.0)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    build(args.output, args.length, args.seed)
