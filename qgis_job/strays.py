# -*- coding: utf-8 -*-
"""Stray entities: the few entities of a drawing that lie far away from everything else.

Pure Python (3.9+), no third-party module: imported by the job script from its own folder.

A CAD file often carries a point or a short line at the origin or at some forgotten place far
from the drawing. The tiles cover the whole extent, so one such entity can multiply the tiles by
thousands. find_strays() finds them: the core box holds the middle of the entities' centres
(the 10th to 90th percentile in each direction, at least one entity trimmed at each side), and
an entity is a stray when its own box lies more than STRAY_DISTANCE_FACTOR times the core's
size away from the core. Only a few entities may be strays (at most STRAY_MAX_SHARE of them):
when more lie that far out, the drawing is spread that way and nothing is flagged. Sorting the
centres is the costliest step: O(n log n).
"""
import math
from collections import namedtuple

__all__ = ["Stray", "find_strays", "STRAY_DISTANCE_FACTOR", "STRAY_MAX_SHARE", "STRAY_MIN_ENTITIES"]

# One stray: its position in the input, its kind and layer, the centre of its box.
Stray = namedtuple("Stray", "index kind layer x y")

# How far out (in sizes of the core box) an entity must lie to be a stray.
STRAY_DISTANCE_FACTOR = 10.0
# The largest share of the entities that may be strays.
STRAY_MAX_SHARE = 0.05
# Fewer entities than this tell no core from its outliers.
STRAY_MIN_ENTITIES = 5
# The share of centres trimmed at each side of the core box.
_TRIM = 0.10


def _finite(*values):
    return all(math.isfinite(v) for v in values)


def _box_of(items, indices):
    xmin = min(items[i][2] for i in indices)
    ymin = min(items[i][3] for i in indices)
    xmax = max(items[i][4] for i in indices)
    ymax = max(items[i][5] for i in indices)
    return (xmin, ymin, xmax, ymax)


def find_strays(items):
    """items: a sequence of (kind, layer, xmin, ymin, xmax, ymax), boxes in the drawing's own
    coordinates. Returns (strays, box): the strays as a list of Stray (index, kind, layer, x, y)
    in input order, and the box (xmin, ymin, xmax, ymax) of every other entity (None when there
    is none). Items with a non-finite coordinate are neither strays nor part of the box."""
    usable = [i for i, it in enumerate(items) if _finite(it[2], it[3], it[4], it[5])]
    if not usable:
        return [], None
    whole = _box_of(items, usable)
    n = len(usable)
    if n < STRAY_MIN_ENTITIES:
        return [], whole

    xs = sorted((items[i][2] + items[i][4]) / 2.0 for i in usable)
    ys = sorted((items[i][3] + items[i][5]) / 2.0 for i in usable)
    k = max(1, int(n * _TRIM))
    cx0, cx1 = xs[k], xs[n - 1 - k]
    cy0, cy1 = ys[k], ys[n - 1 - k]
    size = max(cx1 - cx0, cy1 - cy0)
    if size <= 0.0:
        # Centres on one spot: the entities' own sizes there give the scale.
        size = max(max(items[i][4] - items[i][2], items[i][5] - items[i][3]) for i in usable)
    if size <= 0.0 or not math.isfinite(size):
        return [], whole
    reach = STRAY_DISTANCE_FACTOR * size

    far = []
    for i in usable:
        _kind, _layer, xmin, ymin, xmax, ymax = items[i][:6]
        gap_x = max(cx0 - xmax, xmin - cx1, 0.0)
        gap_y = max(cy0 - ymax, ymin - cy1, 0.0)
        if max(gap_x, gap_y) > reach:
            far.append(i)
    if not far or len(far) > max(1, int(n * STRAY_MAX_SHARE)):
        return [], whole

    far_set = set(far)
    rest = [i for i in usable if i not in far_set]
    strays = [Stray(i, items[i][0], items[i][1], (items[i][2] + items[i][4]) / 2.0,
                    (items[i][3] + items[i][5]) / 2.0) for i in far]
    return strays, _box_of(items, rest)
