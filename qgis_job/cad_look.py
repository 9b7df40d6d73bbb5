# -*- coding: utf-8 -*-
"""What GDAL's reader leaves out of a drawing's look, read from the DXF's own text.

GDAL stays the reader of geometry. Its features carry each entity's handle (EntityHandle), and
for the few entities whose look GDAL drops, this module reads the same entities from the file
and keeps what the look needs, by handle:
  - LWPOLYLINE widths (constant, or per vertex) with the vertices and bulges they belong to;
  - a pattern HATCH's pattern lines (angle, base point, offset, dashes) as the file stores them,
    already scaled and turned by the hatch's own pattern scale and angle;
  - TEXT's oblique angle, MTEXT's column width, attachment and text with its inline codes.
The header gives the drawing's code page and version. Only the ENTITIES section's own entities
are read (entities inside blocks reach GDAL's features with their insert's handle).

Pure Python, no third-party module, ASCII DXF only (a binary DXF is refused before this)."""

import collections
import json
import math
import re
import sys

from dxf_scan import code_value_pairs

__all__ = ["Look", "read_look", "reading_beside", "python_codec"]

# What read_look() found.
#   codepage:   the header's $DWGCODEPAGE ("ANSI_949"), or ""
#   acadver:    the header's $ACADVER ("AC1015"), or ""
#   polylines:  {handle: Polyline} of the LWPOLYLINEs with a width
#   hatches:    {handle: [(angle, base_x, base_y, offset_x, offset_y, (dash, ...)), ...]} of
#               the pattern HATCHes (not a solid fill)
#   texts:      {handle: {"oblique": degrees, "column_width": units, "attachment": 1-9,
#                         "raw_mtext": str}} of the TEXT, ATTRIB and MTEXT entities that have any
#   rewrites:   [(start, end, text)]: entities GDAL does not read (a SPLINE given by its fit
#               points only, a WIPEOUT), each to be replaced in a copy of the file by one it
#               reads, drawn the same: bytes start:end of the file by `text` (latin-1)
#   points:     ($PDMODE, $PDSIZE): how POINT entities are drawn
#   block_hatches: {insert handle: [pattern lines or None, ...]} for the model's inserts of
#               blocks with pattern hatches: each hatch of the block in order (None for a solid
#               one), its pattern lines moved, scaled and turned as the insert puts the block
Look = collections.namedtuple(
    "Look", "codepage acadver polylines hatches texts rewrites points block_hatches")
# closed: bool; const_width: the width of every segment (0: per vertex); vertices: [(x, y,
# start_width, end_width, bulge)]
Polyline = collections.namedtuple("Polyline", "closed const_width vertices")

# Pattern lines a hatch may have; a file that says more is read as far as this.
HATCH_LINES_LIMIT = 64
DASHES_LIMIT = 64

_TEXT_KINDS = (b"TEXT", b"ATTRIB", b"MTEXT")


def _float(value, default=0.0):
    try:
        number = float(value)
    except ValueError:
        return default
    return number if number == number and abs(number) != float("inf") else default


def _int(value, default=0):
    try:
        return int(value.strip())
    except ValueError:
        return default


# Code pages as the DXF header names them, to Python's codecs.
_CODEPAGES = {"ANSI_949": "cp949", "ANSI_932": "cp932", "ANSI_936": "gbk", "ANSI_950": "cp950",
              "ANSI_1250": "cp1250", "ANSI_1251": "cp1251", "ANSI_1252": "cp1252",
              "ANSI_1253": "cp1253", "ANSI_1254": "cp1254", "ANSI_1255": "cp1255",
              "ANSI_1256": "cp1256", "ANSI_1257": "cp1257", "ANSI_1258": "cp1258",
              "ANSI_874": "cp874", "UTF-8": "utf-8", "UTF8": "utf-8"}


def python_codec(codepage, acadver=""):
    """The Python codec in which the drawing's texts are written: UTF-8 from AC1021 (2007) on,
    else the header's code page; cp1252 where it names none Python knows."""
    digits = (acadver or "")[2:]
    if digits.isdigit() and int(digits) >= 1021:
        return "utf-8"
    return _CODEPAGES.get((codepage or "").strip().upper(), "cp1252")


class _Entity:
    __slots__ = ("kind", "handle", "pairs")

    def __init__(self, kind):
        self.kind = kind
        self.handle = None
        self.pairs = []


def _polyline(entity):
    closed = False
    const_width = 0.0
    vertices = []
    extrusion_z = 1.0
    for code, value in entity.pairs:
        if code == 70:
            closed = bool(_int(value) & 1)
        elif code == 43:
            const_width = _float(value)
        elif code == 10:
            vertices.append([_float(value), 0.0, 0.0, 0.0, 0.0])
        elif vertices and code == 20:
            vertices[-1][1] = _float(value)
        elif vertices and code == 40:
            vertices[-1][2] = _float(value)
        elif vertices and code == 41:
            vertices[-1][3] = _float(value)
        elif vertices and code == 42:
            vertices[-1][4] = _float(value)
        elif code == 230:
            extrusion_z = _float(value, 1.0)
    if extrusion_z < 0:  # drawn from below: x runs the other way
        for v in vertices:
            v[0] = -v[0]
            v[4] = -v[4]
    if const_width <= 0 and not any(v[2] > 0 or v[3] > 0 for v in vertices):
        return None
    if len(vertices) < 2:
        return None
    return Polyline(closed, max(0.0, const_width), [tuple(v) for v in vertices])


def _hatch(entity):
    solid = False
    lines = []
    in_pattern = False
    seen_flag = False
    for code, value in entity.pairs:
        if code == 70 and not seen_flag:
            solid = _int(value) == 1
            seen_flag = True
        elif code == 78:
            in_pattern = True
        elif not in_pattern:
            continue
        elif code == 53:
            if len(lines) >= HATCH_LINES_LIMIT:
                break
            lines.append([_float(value), 0.0, 0.0, 0.0, 0.0, []])
        elif lines and code in (43, 44, 45, 46):
            lines[-1][code - 42] = _float(value)
        elif lines and code == 49:
            if len(lines[-1][5]) < DASHES_LIMIT:
                lines[-1][5].append(_float(value))
        elif code in (47, 98, 450, 1001):
            break
    if solid or not lines:
        return None
    return [(a, bx, by, ox, oy, tuple(d)) for a, bx, by, ox, oy, d in lines]


def _text(entity, codec):
    look = {}
    chunks = []
    last = None
    for code, value in entity.pairs:
        if entity.kind == b"MTEXT":
            if code == 3:
                chunks.append(value)
            elif code == 1:
                last = value
            elif code == 41:
                width = _float(value)
                if width > 0:
                    look["column_width"] = width
            elif code == 71:
                look["attachment"] = _int(value, 1)
        elif code == 51:
            oblique = _float(value)
            if oblique:
                look["oblique"] = oblique
    if entity.kind == b"MTEXT" and (chunks or last is not None):
        raw = b"".join(chunks) + (last or b"")
        look["raw_mtext"] = raw.decode(codec, "replace")
    return look or None


# Codes an entity's look is made of, kept when it is written again as another kind.
_LOOK_CODES = (8, 6, 62, 370, 420, 48, 60, 67, 410)
# Points of a fit-point spline's curve between two fit points.
SPLINE_STEPS = 16


def _points(entity, x_code):
    """[(x, y)] of an entity's points of one code pair (10/20, 11/21, ...)."""
    points = []
    for code, value in entity.pairs:
        if code == x_code:
            points.append([_float(value), 0.0])
        elif points and code == x_code + 10:
            points[-1][1] = _float(value)
    return [tuple(p) for p in points]


def _fit_spline(entity):
    """The curve of a SPLINE given only by its fit points, as (closed, [(x, y)]), or None
    for one with control points (GDAL reads those). The curve passes through every fit point:
    a Catmull-Rom curve with centripetal spacing, whose ends follow the spline's end tangents
    where it has them."""
    if _points(entity, 10):
        return None
    fit = _points(entity, 11)
    # repeated points give a curve nothing
    fit = [p for i, p in enumerate(fit) if i == 0 or p != fit[i - 1]]
    if len(fit) < 2:
        return None
    closed = any(code == 70 and _int(value) & 1 for code, value in entity.pairs)
    start_tangent = _points(entity, 12)
    end_tangent = _points(entity, 13)
    if closed:
        if fit[0] == fit[-1]:
            fit = fit[:-1]
        ring = [fit[-1]] + fit + fit[:2]
    else:
        def beyond(p, q, tangent):  # a point before p, along the tangent or mirrored from q
            if tangent and (tangent[0][0] or tangent[0][1]):
                length = ((q[0] - p[0]) ** 2 + (q[1] - p[1]) ** 2) ** 0.5
                norm = (tangent[0][0] ** 2 + tangent[0][1] ** 2) ** 0.5
                return (p[0] - tangent[0][0] / norm * length, p[1] - tangent[0][1] / norm * length)
            return (2 * p[0] - q[0], 2 * p[1] - q[1])
        first = beyond(fit[0], fit[1], start_tangent)
        end_reversed = [(-t[0], -t[1]) for t in end_tangent]
        last = beyond(fit[-1], fit[-2], end_reversed)
        ring = [first] + fit + [last]
    curve = [ring[1]]
    for i in range(1, len(ring) - 2):
        p0, p1, p2, p3 = ring[i - 1], ring[i], ring[i + 1], ring[i + 2]
        curve.extend(_catmull_rom(p0, p1, p2, p3))
    return closed, curve


def _catmull_rom(p0, p1, p2, p3):
    """Points after p1 up to p2 of the centripetal Catmull-Rom curve through p1 and p2."""
    def knot(t, a, b):
        return t + max(((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2) ** 0.25, 1e-12)
    t0 = 0.0
    t1 = knot(t0, p0, p1)
    t2 = knot(t1, p1, p2)
    t3 = knot(t2, p2, p3)

    def mix(a, b, ta, tb, t):
        wa, wb = (tb - t) / (tb - ta), (t - ta) / (tb - ta)
        return (wa * a[0] + wb * b[0], wa * a[1] + wb * b[1])
    points = []
    for k in range(1, SPLINE_STEPS + 1):
        t = t1 + (t2 - t1) * k / SPLINE_STEPS
        a1, a2, a3 = mix(p0, p1, t0, t1, t), mix(p1, p2, t1, t2, t), mix(p2, p3, t2, t3, t)
        b1, b2 = mix(a1, a2, t0, t2, t), mix(a2, a3, t1, t3, t)
        points.append(mix(b1, b2, t1, t2, t))
    points[-1] = p2
    return points


def _wipeout(entity):
    """The area a WIPEOUT masks, as (True, [(x, y)]) in drawing units: its clip boundary,
    given in the pixels of an image whose corner, pixel vectors and size the entity holds."""
    def one(code):
        found = _points(entity, code)
        return found[0] if found else None
    corner, u, v, size = one(10), one(11), one(12), one(13)
    clip = _points(entity, 14)
    if corner is None or u is None or v is None:
        return None
    height = size[1] if size else 1.0
    if len(clip) == 2:  # a rectangle given by two corners
        (x0, y0), (x1, y1) = clip
        clip = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    if len(clip) < 3:
        return None
    # pixel rows run downwards from the image's top; the corner is its lower left
    outline = [(corner[0] + u[0] * (x + 0.5) + v[0] * (height - 0.5 - y),
                corner[1] + u[1] * (x + 0.5) + v[1] * (height - 0.5 - y)) for x, y in clip]
    if outline[0] == outline[-1]:
        outline = outline[:-1]
    return True, outline


def _as_polyline(entity, outline, newline):
    """The DXF text of an LWPOLYLINE with the entity's handle and look along `outline`; a
    WIPEOUT's is a HATCH filled with the background instead (true colour 1, which the job
    turns into the tiles' background: see BACKGROUND_MARK)."""
    closed, points = outline
    lines = [b"0"]
    look = [(code, value.strip() if code != 8 else value) for code, value in entity.pairs
            if code in _LOOK_CODES]
    if entity.kind == b"WIPEOUT":
        lines += [b"HATCH", b"5", entity.handle.encode("ascii"), b"100", b"AcDbEntity"]
        for code, value in look:
            if code not in (62, 420, 6, 370):
                lines += [str(code).encode("ascii"), value]
        lines += [b"62", b"7", b"420", str(BACKGROUND_MARK).encode("ascii"),
                  b"100", b"AcDbHatch", b"10", b"0", b"20", b"0", b"30", b"0",
                  b"210", b"0", b"220", b"0", b"230", b"1", b"2", b"SOLID", b"70", b"1",
                  b"71", b"0", b"91", b"1", b"92", b"3", b"72", b"0", b"73", b"1",
                  b"93", str(len(points)).encode("ascii")]
        for x, y in points:
            lines += [b"10", repr(x).encode("ascii"), b"20", repr(y).encode("ascii")]
        lines += [b"97", b"0", b"75", b"0", b"76", b"1", b"98", b"0"]
    else:
        lines += [b"LWPOLYLINE", b"5", entity.handle.encode("ascii"), b"100", b"AcDbEntity"]
        for code, value in look:
            lines += [str(code).encode("ascii"), value]
        lines += [b"100", b"AcDbPolyline", b"90", str(len(points)).encode("ascii"),
                  b"70", b"1" if closed else b"0"]
        for x, y in points:
            lines += [b"10", repr(x).encode("ascii"), b"20", repr(y).encode("ascii")]
    return newline.join(lines) + newline


# The true colour (420) a WIPEOUT's mask is written with: 0x000001, which no drawing uses for
# what it means to show; the job draws that colour in the tiles' background.
BACKGROUND_MARK = 1


def write_rewritten(path, rewrites, target):
    """Writes the DXF at `path` to `target` with the rewrites of a Look made."""
    with open(path, "rb") as f:
        data = f.read()
    offset = 3 if data.startswith(b"\xef\xbb\xbf") else 0
    pieces = []
    at = 0
    for start, stop, text in sorted(rewrites):
        pieces.append(data[at:start + offset])
        pieces.append(text.encode("latin-1"))
        at = stop + offset
    pieces.append(data[at:])
    with open(target, "wb") as f:
        f.write(b"".join(pieces))
    return target


_SECTION = re.compile(rb"\n[ \t]*0\r?\nSECTION\r?\n[ \t]*2\r?\n([A-Za-z]+)\r?\n")
_SECTION_END = re.compile(rb"\n[ \t]*0\r?\nENDSEC\r?\n?")
# A code 0 line and the name of an entity: value lines are always followed by a code line (a
# number), so a "0" line followed by a name is always an entity's start.
_WANTED = re.compile(rb"\n[ \t]*0\r?\n(LWPOLYLINE|HATCH|TEXT|MTEXT|ATTRIB|SPLINE|WIPEOUT)\r?\n")
_NEXT_ENTITY = re.compile(rb"\n[ \t]*0\r?\n[A-Za-z_]")
# an LWPOLYLINE's widths: 43 (constant), 40 and 41 (per vertex)
_WIDTH_CODE = re.compile(rb"(?:^|\n)[ \t]*4[013]\r?\n")


def _sections(data):
    """{name: (start, end)} byte ranges of the file's sections' contents."""
    found = {}
    at = 0
    while True:
        at = data.find(b"SECTION", at)
        if at < 0:
            return found
        line_start = data.rfind(b"\n", 0, max(0, data.rfind(b"\n", 0, at)))
        # the file's first section has no line end before its "0" line
        m = (_SECTION.match(data, line_start) if line_start >= 0 else
             _SECTION.match(b"\n" + data[:at + 64]))
        at += 7
        if m is None:
            continue
        start = m.end() if line_start >= 0 else m.end() - 1
        end = _SECTION_END.search(data, start - 1)
        found.setdefault(m.group(1).upper(), (start, end.start() if end else len(data)))
        if end:
            at = end.end()


def _header(data, span):
    found = {}
    if span is None:
        return found
    variable = None
    for code, value in code_value_pairs(data[span[0]:span[1]]):
        if code == 9:
            variable = value.strip()
        elif variable in (b"$DWGCODEPAGE", b"$ACADVER") and code in (1, 3):
            found[variable] = value.strip().decode("ascii", "replace")
            variable = None
        elif (variable, code) in ((b"$PDMODE", 70), (b"$PDSIZE", 40)):
            found[variable] = _float(value)
            variable = None
    return found


_BLOCK = re.compile(rb"\n[ \t]*0\r?\nBLOCK\r?\n")
_INSERT = re.compile(rb"\n[ \t]*0\r?\nINSERT\r?\n")
# Codes of an ATTRIB that its TEXT keeps (73, the vertical alignment, comes from 74)
_ATTRIB_TEXT_CODES = (8, 62, 420, 6, 370, 48, 60, 7, 41, 51, 71, 72, 1)
# Levels of blocks within blocks followed for the attributes of inserts inside them.
NESTING_LIMIT = 16


def _entity_at(data, start, limit):
    """(kind, pairs, stop) of the entity whose "0" line begins at byte `start`: its name in
    capitals, its pairs after the name, where the next entity's "0" line begins."""
    name_end = data.find(b"\n", data.find(b"\n", start, limit) + 1, limit)
    if name_end < 0:
        return None, [], limit
    kind = data[data.find(b"\n", start, limit) + 1:name_end].strip().upper()
    end = _NEXT_ENTITY.search(data, name_end, limit + 1)
    stop = end.start() + 1 if end else limit + 1
    return kind, list(code_value_pairs(data[name_end + 1:stop if end else limit])), stop


def _first(pairs, code, default=None):
    for c, v in pairs:
        if c == code:
            return v
    return default


class _Insert:
    __slots__ = ("start", "stop", "name", "x", "y", "sx", "sy", "angle", "attribs", "pairs",
                 "handle")


def _read_insert(data, start, limit):
    """An INSERT and the ATTRIBs that follow it (up to its SEQEND), or None."""
    kind, pairs, stop = _entity_at(data, start, limit)
    if kind != b"INSERT":
        return None
    insert = _Insert()
    insert.start, insert.pairs = start, pairs
    insert.name = (_first(pairs, 2) or b"").strip().upper()
    insert.handle = (_first(pairs, 5) or b"").strip().decode("ascii", "replace").upper()
    insert.x, insert.y = _float(_first(pairs, 10, b"0")), _float(_first(pairs, 20, b"0"))
    insert.sx = _float(_first(pairs, 41, b"1"), 1.0)
    insert.sy = _float(_first(pairs, 42, b"1"), 1.0)
    insert.angle = _float(_first(pairs, 50, b"0"))
    insert.attribs = []
    if _int(_first(pairs, 66, b"0")) == 1 and _float(_first(pairs, 230, b"1"), 1.0) > 0:
        while stop <= limit:
            kind, attrib_pairs, next_stop = _entity_at(data, stop, limit)
            if kind == b"ATTRIB":
                insert.attribs.append(attrib_pairs)
            stop = next_stop
            if kind != b"ATTRIB":  # SEQEND, or a file without one
                break
    insert.stop = stop
    return insert


def _moved(pairs, insert, base):
    """An ATTRIB's pairs taken from a block's coordinates (base point `base`) into those of
    where `insert` puts the block: position, alignment point, height, turn."""
    cos, sin = math.cos(math.radians(insert.angle)), math.sin(math.radians(insert.angle))
    out = []
    xs = {}
    for code, value in pairs:
        if code in (10, 11):
            xs[code] = _float(value) - base[0]
        elif code in (20, 21):
            x, y = xs.get(code - 10, 0.0) * insert.sx, (_float(value) - base[1]) * insert.sy
            out.append((code - 10, repr(insert.x + x * cos - y * sin).encode("ascii")))
            out.append((code, repr(insert.y + x * sin + y * cos).encode("ascii")))
        elif code == 40:
            out.append((40, repr(_float(value) * abs(insert.sy)).encode("ascii")))
        elif code == 50:
            out.append((50, repr(_float(value) + insert.angle).encode("ascii")))
        elif code not in (30, 31):
            out.append((code, value))
    if not any(code == 50 for code, _ in out) and insert.angle:
        out.append((50, repr(insert.angle).encode("ascii")))
    return out


_HATCH = re.compile(rb"\n[ \t]*0\r?\nHATCH\r?\n")


def _block_hatches(data, sections):
    """The pattern lines of the hatches inside blocks, for each insert of the model that draws
    them (see Look.block_hatches). Inserts that mirror or stretch a block are left out: their
    patterns are not the block's pattern moved."""
    span, top = sections.get(b"BLOCKS"), sections.get(b"ENTITIES")
    if span is None or top is None:
        return {}
    starts = [m.start() + 1 for m in _BLOCK.finditer(data, max(0, span[0] - 1), span[1])]
    blocks = {}
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else span[1]
        found = [m.start() + 1 for m in _HATCH.finditer(data, start, end)]
        if not found:
            continue
        kind, pairs, _ = _entity_at(data, start, span[1])
        entries = []
        for at in found:
            entity = _Entity(b"HATCH")
            entity.pairs = _entity_at(data, at, span[1])[1]
            entries.append(_hatch(entity))
        if any(entries):
            name = (_first(pairs, 2) or b"").strip().upper()
            base = (_float(_first(pairs, 10, b"0")), _float(_first(pairs, 20, b"0")))
            blocks[name] = (base, entries)
    if not blocks:
        return {}
    placed = {}
    for m in _INSERT.finditer(data, max(0, top[0] - 1), top[1]):
        insert = _read_insert(data, m.start() + 1, top[1])
        if insert is None or insert.name not in blocks or not insert.handle:
            continue
        if insert.sx <= 0 or abs(insert.sx - insert.sy) > 1e-9 * abs(insert.sx):
            continue
        base, entries = blocks[insert.name]
        placed[insert.handle] = [None if lines is None else
                                 [_placed_line(line, insert, base) for line in lines]
                                 for lines in entries]
    return placed


def _placed_line(line, insert, base):
    angle, bx, by, ox, oy, dashes = line
    scale = insert.sx
    cos, sin = math.cos(math.radians(insert.angle)), math.sin(math.radians(insert.angle))
    x, y = (bx - base[0]) * scale, (by - base[1]) * scale
    return (angle + insert.angle, insert.x + x * cos - y * sin, insert.y + x * sin + y * cos,
            scale * (ox * cos - oy * sin), scale * (ox * sin + oy * cos),
            tuple(d * scale for d in dashes))


def _nested_attributes(data, sections, newline):
    """Attributes of inserts inside blocks, which GDAL reads on some versions and not on
    others: the rewrites that take them out of the blocks and put each, as the TEXT it shows,
    after every insert of the model that draws it (with that insert's handle, as GDAL gives
    a block's entities). Invisible attributes are left out as CAD leaves them."""
    span = sections.get(b"BLOCKS")
    top = sections.get(b"ENTITIES")
    if span is None or top is None:
        return []
    starts = [m.start() + 1 for m in _BLOCK.finditer(data, max(0, span[0] - 1), span[1])]
    blocks = {}    # name -> (base, [nested _Insert])
    for i, start in enumerate(starts):
        kind, pairs, stop = _entity_at(data, start, span[1])
        name = (_first(pairs, 2) or b"").strip().upper()
        base = (_float(_first(pairs, 10, b"0")), _float(_first(pairs, 20, b"0")))
        end = starts[i + 1] if i + 1 < len(starts) else span[1]
        inserts = []
        for m in _INSERT.finditer(data, stop - 1, end):
            insert = _read_insert(data, m.start() + 1, span[1])
            if insert is not None:
                inserts.append(insert)
        blocks[name] = (base, inserts)
    if not any(insert.attribs for _, inserts in blocks.values() for insert in inserts):
        return []

    shown = {}

    def attributes(name, depth):
        """[pairs] of the visible nested attributes of a block, in its own coordinates."""
        if name in shown:
            return shown[name]
        shown[name] = []  # a block that inserts itself adds nothing
        found = []
        if depth < NESTING_LIMIT and name in blocks:
            base, inserts = blocks[name]
            for insert in inserts:
                for pairs in insert.attribs:
                    if not _int(_first(pairs, 70, b"0")) & 1:
                        found.append(_moved(pairs, _identity, (0.0, 0.0)))
                inner = attributes(insert.name, depth + 1)
                if inner:
                    inner_base = blocks[insert.name][0]
                    found.extend(_moved(pairs, insert, inner_base) for pairs in inner)
        shown[name] = found
        return found

    rewrites = []
    for _, inserts in blocks.values():
        for insert in inserts:
            if insert.attribs:  # the insert without its attributes, which leave the block
                kept = [(c, v) for c, v in insert.pairs if c != 66]
                rewrites.append((insert.start, insert.stop,
                                 _serialize(b"INSERT", kept, newline)))
    for m in _INSERT.finditer(data, max(0, top[0] - 1), top[1]):
        insert = _read_insert(data, m.start() + 1, top[1])
        if insert is None or insert.name not in blocks:
            continue
        texts = attributes(insert.name, 0)
        if not texts:
            continue
        base = blocks[insert.name][0]
        text = b"".join(_serialize(b"TEXT", _as_text(_moved(pairs, insert, base), insert.handle),
                                   newline).encode("latin-1") for pairs in texts)
        rewrites.append((insert.stop, insert.stop, text.decode("latin-1")))
    return rewrites


class _Identity:
    x = y = angle = 0.0
    sx = sy = 1.0


_identity = _Identity()


def _as_text(pairs, handle):
    out = [(5, handle.encode("ascii"))]
    for code, value in pairs:
        if code in _ATTRIB_TEXT_CODES or code in (10, 20, 11, 21, 40, 50):
            out.append((code, value))
        elif code == 74:
            out.append((73, value))
    return out


def _serialize(kind, pairs, newline):
    lines = [b"0", kind]
    for code, value in pairs:
        lines += [str(code).encode("ascii") if code is not None else b"999", value]
    return (newline.join(lines) + newline).decode("latin-1")


def read_look(path):
    """The drawing's Look, read from the ASCII DXF at `path`. Reading errors raise OSError.
    The file is searched for the entities this module reads; only their own lines are read
    pair by pair."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    sections = _sections(data)
    header = _header(data, sections.get(b"HEADER"))
    codepage = header.get(b"$DWGCODEPAGE", "")
    acadver = header.get(b"$ACADVER", "")
    codec = python_codec(codepage, acadver)
    points = (int(header.get(b"$PDMODE", 0)), header.get(b"$PDSIZE", 0.0))
    polylines, hatches, texts = {}, {}, {}
    rewrites = []
    newline = b"\r\n" if b"\r\n" in data[:4096] else b"\n"
    span = sections.get(b"ENTITIES")
    if span is None:
        return Look(codepage, acadver, polylines, hatches, texts, [], points, {})
    # the section's first entity has its "0" line right at the start
    for m in _WANTED.finditer(data, max(0, span[0] - 1), span[1]):
        end = _NEXT_ENTITY.search(data, m.end() - 1, span[1] + 1)
        body = data[m.end():end.start() + 1 if end else span[1]]
        kind = m.group(1)
        if kind == b"LWPOLYLINE" and not _WIDTH_CODE.search(body):
            continue
        entity = _Entity(kind)
        for code, value in code_value_pairs(body):
            if code == 5 and entity.handle is None:
                entity.handle = value.strip().decode("ascii", "replace").upper()
            else:
                entity.pairs.append((code, value))
        if not entity.handle:
            continue
        if entity.kind in (b"SPLINE", b"WIPEOUT"):
            outline = (_fit_spline if entity.kind == b"SPLINE" else _wipeout)(entity)
            if outline is not None:
                # up to the next entity's "0" line, or the section's closing one
                stop = end.start() + 1 if end else span[1] + 1
                rewrites.append((m.start() + 1, stop,
                                 _as_polyline(entity, outline, newline).decode("latin-1")))
            continue
        if entity.kind == b"LWPOLYLINE":
            line = _polyline(entity)
            if line is not None:
                polylines[entity.handle] = line
        elif entity.kind == b"HATCH":
            pattern = _hatch(entity)
            if pattern is not None:
                hatches[entity.handle] = pattern
        else:
            look = _text(entity, codec)
            if look is not None:
                texts[entity.handle] = look
    rewrites.extend(_nested_attributes(data, sections, newline))
    return Look(codepage, acadver, polylines, hatches, texts, rewrites, points,
                _block_hatches(data, sections))


def _to_json(look):
    return json.dumps({"codepage": look.codepage, "acadver": look.acadver,
                       "polylines": {h: [p.closed, p.const_width, p.vertices]
                                     for h, p in look.polylines.items()},
                       "hatches": look.hatches, "texts": look.texts,
                       "rewrites": look.rewrites, "points": look.points,
                       "block_hatches": look.block_hatches})


def _from_json(text):
    data = json.loads(text)
    return Look(str(data["codepage"]), str(data["acadver"]),
                {h: Polyline(bool(c), float(w), [tuple(float(x) for x in v) for v in vs])
                 for h, (c, w, vs) in data["polylines"].items()},
                {h: [(a, bx, by, ox, oy, tuple(d)) for a, bx, by, ox, oy, d in lines]
                 for h, lines in data["hatches"].items()},
                {h: dict(t) for h, t in data["texts"].items()},
                [(int(a), int(b), str(t)) for a, b, t in data["rewrites"]],
                (int(data["points"][0]), float(data["points"][1])),
                {h: [None if lines is None else [tuple(l[:5]) + (tuple(l[5]),) for l in lines]
                     for lines in entries] for h, entries in data["block_hatches"].items()})


def reading_beside(path, python=None):
    """Begins read_look(path) in a Python process of its own (this file run as a script, see
    beside.run_beside), so that it is read while QGIS starts and GDAL copies the drawing.
    Returns the function that gives the Look, read here should that process fail; a file that
    cannot be read raises OSError."""
    from beside import run_beside
    return run_beside(__file__, [path], lambda out: _from_json(out.decode("utf-8")),
                      lambda: read_look(path), python)


if __name__ == "__main__":
    sys.stdout.buffer.write(_to_json(read_look(sys.argv[1])).encode("utf-8") + b"\n")
