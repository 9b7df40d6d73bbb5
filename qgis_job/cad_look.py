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
import os
import re
import subprocess
import sys

__all__ = ["Look", "read_look", "reading_beside", "python_codec"]

# What read_look() found.
#   codepage:   the header's $DWGCODEPAGE ("ANSI_949"), or ""
#   acadver:    the header's $ACADVER ("AC1015"), or ""
#   polylines:  {handle: Polyline} of the LWPOLYLINEs with a width
#   hatches:    {handle: [(angle, base_x, base_y, offset_x, offset_y, (dash, ...)), ...]} of
#               the pattern HATCHes (not a solid fill)
#   texts:      {handle: {"oblique": degrees, "column_width": units, "attachment": 1-9,
#                         "raw_mtext": str}} of the TEXT, ATTRIB and MTEXT entities that have any
Look = collections.namedtuple("Look", "codepage acadver polylines hatches texts")
# closed: bool; const_width: the width of every segment (0: per vertex); vertices: [(x, y,
# start_width, end_width, bulge)]
Polyline = collections.namedtuple("Polyline", "closed const_width vertices")

# Pattern lines a hatch may have; a file that says more is read as far as this.
HATCH_LINES_LIMIT = 64
DASHES_LIMIT = 64

_TEXT_KINDS = (b"TEXT", b"ATTRIB", b"MTEXT")


def _pairs(data):
    """(code, value) pairs of an ASCII DXF, as dxf_scan reads them: value bytes without line
    ends; a code that is not a number is None."""
    lines = data.split(b"\n")
    n = len(lines) - 1 if len(lines) % 2 else len(lines)
    for i in range(0, n, 2):
        try:
            code = int(lines[i])
        except ValueError:
            code = None
        value = lines[i + 1]
        if value.endswith(b"\r"):
            value = value[:-1]
        yield code, value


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


_SECTION = re.compile(rb"\n[ \t]*0\r?\nSECTION\r?\n[ \t]*2\r?\n([A-Za-z]+)\r?\n")
_SECTION_END = re.compile(rb"\n[ \t]*0\r?\nENDSEC\r?\n?")
# A code 0 line and the name of an entity: value lines are always followed by a code line (a
# number), so a "0" line followed by a name is always an entity's start.
_WANTED = re.compile(rb"\n[ \t]*0\r?\n(LWPOLYLINE|HATCH|TEXT|MTEXT|ATTRIB)\r?\n")
_NEXT_ENTITY = re.compile(rb"\n[ \t]*0\r?\n[A-Za-z_]")
# an LWPOLYLINE's widths: 43 (constant), 40 and 41 (per vertex)
_WIDTH_CODE = re.compile(rb"(?:^|\n)[ \t]*4[013]\r?\n")


def _sections(data):
    """{name: (start, end)} byte ranges of the file's sections' contents."""
    found = {}
    for m in _SECTION.finditer(b"\n" + data):
        end = _SECTION_END.search(data, m.end() - 1)
        found.setdefault(m.group(1).upper(), (m.end() - 1, end.start() if end else len(data)))
    return found


def _body_pairs(body):
    """The (code, value) pairs of an entity's lines after its name."""
    lines = body.split(b"\n")
    pairs = []
    for code, value in zip(lines[0::2], lines[1::2]):
        try:
            code = int(code)
        except ValueError:
            code = None
        pairs.append((code, value[:-1] if value.endswith(b"\r") else value))
    return pairs


def _header(data, span):
    found = {}
    if span is None:
        return found
    variable = None
    for code, value in _pairs(data[span[0]:span[1]]):
        if code == 9:
            variable = value.strip()
        elif variable in (b"$DWGCODEPAGE", b"$ACADVER") and code in (1, 3):
            found[variable] = value.strip().decode("ascii", "replace")
            variable = None
    return found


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
    polylines, hatches, texts = {}, {}, {}
    span = sections.get(b"ENTITIES")
    if span is None:
        return Look(codepage, acadver, polylines, hatches, texts)
    # the section's first entity has its "0" line right at the start
    for m in _WANTED.finditer(data, max(0, span[0] - 1), span[1]):
        end = _NEXT_ENTITY.search(data, m.end() - 1, span[1] + 1)
        body = data[m.end():end.start() + 1 if end else span[1]]
        kind = m.group(1)
        if kind == b"LWPOLYLINE" and not _WIDTH_CODE.search(body):
            continue
        entity = _Entity(kind)
        for code, value in _body_pairs(body):
            if code == 5 and entity.handle is None:
                entity.handle = value.strip().decode("ascii", "replace").upper()
            else:
                entity.pairs.append((code, value))
        if not entity.handle:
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
    return Look(codepage, acadver, polylines, hatches, texts)


def _to_json(look):
    return json.dumps({"codepage": look.codepage, "acadver": look.acadver,
                       "polylines": {h: [p.closed, p.const_width, p.vertices]
                                     for h, p in look.polylines.items()},
                       "hatches": look.hatches, "texts": look.texts})


def _from_json(text):
    data = json.loads(text)
    return Look(str(data["codepage"]), str(data["acadver"]),
                {h: Polyline(bool(c), float(w), [tuple(float(x) for x in v) for v in vs])
                 for h, (c, w, vs) in data["polylines"].items()},
                {h: [(a, bx, by, ox, oy, tuple(d)) for a, bx, by, ox, oy, d in lines]
                 for h, lines in data["hatches"].items()},
                {h: dict(t) for h, t in data["texts"].items()})


def reading_beside(path, python=None):
    """Begins read_look(path) in a Python process of its own (this file run as a script), so
    that it is read while this process starts QGIS and GDAL copies the drawing. Returns the
    function that gives the Look; should that process not start, fail or answer anything else,
    the file is read here instead, the same. A file that cannot be read raises OSError."""
    python = sys.executable if python is None else python
    helper = None
    if python:
        try:
            helper = subprocess.Popen(
                [python, "-S", os.path.abspath(__file__), path],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                creationflags=getattr(subprocess, "CREATE_NO_WINDOW", 0))
        except (OSError, ValueError):  # no such program, or a path it cannot take
            helper = None

    def result():
        if helper is not None:
            out, _ = helper.communicate()
            if helper.returncode == 0:
                try:
                    return _from_json(out.decode("utf-8"))
                except (ValueError, KeyError, TypeError, UnicodeDecodeError):
                    pass
        return read_look(path)
    result.helper = helper
    return result


if __name__ == "__main__":
    sys.stdout.buffer.write(_to_json(read_look(sys.argv[1])).encode("utf-8") + b"\n")
