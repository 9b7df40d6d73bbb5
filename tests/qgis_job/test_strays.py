# -*- coding: utf-8 -*-
"""Stray entities (qgis_job/strays.py): far-away few found, normal drawings left alone."""
import random
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "qgis_job"))
import strays  # noqa: E402

# Around Seoul City Hall in EPSG:5186.
X0, Y0 = 198000.0, 551000.0


def lines_near_seoul(n, seed=1, spread=400.0):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        x, y = X0 + rng.uniform(0, spread), Y0 + rng.uniform(0, spread)
        out.append(("LINE", "도로", x, y, x + rng.uniform(1, 30), y + rng.uniform(1, 30)))
    return out


def point(x, y, layer="0"):
    return ("POINT", layer, x, y, x, y)


def corridor():
    # A road 6 km long and 30 m wide, 300 segments.
    return [("LINE", "ROAD", X0 + 20.0 * i, Y0 + (i % 3) * 10.0, X0 + 20.0 * (i + 1), Y0 + (i % 3) * 10.0 + 5)
            for i in range(300)]


def building():
    # One building: 40 m x 25 m, its walls, doors and texts.
    rng = random.Random(7)
    out = []
    for _ in range(120):
        x, y = X0 + rng.uniform(0, 40), Y0 + rng.uniform(0, 25)
        out.append(("LINE", "WALL", x, y, x + rng.uniform(0, 3), y + rng.uniform(0, 3)))
    return out


def two_clusters():
    a = lines_near_seoul(60, seed=2, spread=300)
    b = [(k, l, x0 + 3000, y0 + 1500, x1 + 3000, y1 + 1500) for k, l, x0, y0, x1, y1 in lines_near_seoul(40, seed=3, spread=300)]
    return a + b


def spread_everywhere():
    # Points scattered over 500 km, as far from each other as a stray from the rest.
    rng = random.Random(5)
    return [point(rng.uniform(0, 500000), rng.uniform(0, 500000)) for _ in range(200)]


CASES = [
    ("fifty lines and a point at (0,0)", lines_near_seoul(50) + [point(0.0, 0.0)], [50]),
    ("the point first", [point(0.0, 0.0, "기준점")] + lines_near_seoul(50), [0]),
    ("two strays", lines_near_seoul(50)[:25] + [point(0.0, 0.0)] + lines_near_seoul(50)[25:]
     + [point(X0 + 90000, Y0 - 200000)], [25, 51]),
    ("a road corridor", corridor(), []),
    ("a single building", building(), []),
    ("two clusters 3 km apart", two_clusters(), []),
    ("everything spread out", spread_everywhere(), []),
    ("too few entities to tell", [point(X0, Y0), point(X0 + 1, Y0), point(0, 0)], []),
    ("many far entities: no few strays", lines_near_seoul(50) + [point(0.0, i) for i in range(10)], []),
]


@pytest.mark.parametrize("items, expected", [(c[1], c[2]) for c in CASES], ids=[c[0] for c in CASES])
def test_table(items, expected):
    found, box = strays.find_strays(items)
    assert [s.index for s in found] == expected
    kept = [it for i, it in enumerate(items) if i not in expected]
    assert box == (min(i[2] for i in kept), min(i[3] for i in kept),
                   max(i[4] for i in kept), max(i[5] for i in kept))


def test_stray_record():
    items = lines_near_seoul(50) + [point(0.0, 0.0, "기준점")]
    (s,), box = strays.find_strays(items)
    assert s == (50, "POINT", "기준점", 0.0, 0.0)
    assert (s.index, s.kind, s.layer, s.x, s.y) == (50, "POINT", "기준점", 0.0, 0.0)
    assert box[0] > X0 - 1 and box[1] > Y0 - 1


def test_non_finite_items_are_left_out():
    items = lines_near_seoul(50) + [("LINE", "0", float("inf"), 0.0, float("inf"), 1.0), point(0.0, 0.0)]
    found, box = strays.find_strays(items)
    assert [s.index for s in found] == [51]
    assert all(v == v and abs(v) < 1e9 for v in box)


def test_empty():
    assert strays.find_strays([]) == ([], None)


def test_fifty_thousand_entities_quickly():
    items = lines_near_seoul(50000, seed=9, spread=5000) + [point(0.0, 0.0)]
    start = time.monotonic()
    found, _box = strays.find_strays(items)
    assert time.monotonic() - start < 2.0
    assert [s.index for s in found] == [50000]
