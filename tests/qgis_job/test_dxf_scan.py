# -*- coding: utf-8 -*-
"""The DXF pre-scan (qgis_job/dxf_scan.py): block expansion counts and the \\U+XXXX escapes."""
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "qgis_job"))
import dxf_scan  # noqa: E402


def dxf_text(blocks, entities, line_end="\n"):
    """A minimal ASCII DXF: `blocks` maps a name to its entity records, `entities` is the
    top level; each record is a list of (code, value) pairs starting with (0, TYPE)."""
    pairs = [(0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, "AC1009"), (0, "ENDSEC"),
             (0, "SECTION"), (2, "BLOCKS")]
    for name, records in blocks.items():
        pairs += [(0, "BLOCK"), (8, "0"), (2, name), (70, 0), (10, 0.0), (20, 0.0), (3, name)]
        for rec in records:
            pairs += rec
        pairs += [(0, "ENDBLK"), (8, "0")]
    pairs += [(0, "ENDSEC"), (0, "SECTION"), (2, "ENTITIES")]
    for rec in entities:
        pairs += rec
    pairs += [(0, "ENDSEC"), (0, "EOF")]
    return "".join("{:>3}{}{}{}".format(c, line_end, v, line_end) for c, v in pairs)


def line():
    return [(0, "LINE"), (8, "0"), (10, 0.0), (20, 0.0), (11, 1.0), (21, 1.0)]


def insert(name, cols=None, rows=None):
    rec = [(0, "INSERT"), (8, "0"), (2, name), (10, 0.0), (20, 0.0)]
    if cols is not None:
        rec.append((70, cols))
    if rows is not None:
        rec.append((71, rows))
    return rec


def nested(levels, fan):
    """B0 holds one line; Bk holds `fan` inserts of B(k-1); the top inserts B(levels-1)."""
    blocks = {"B0": [line()]}
    for k in range(1, levels):
        blocks["B%d" % k] = [insert("B%d" % (k - 1)) for _ in range(fan)]
    return blocks, [insert("B%d" % (levels - 1))]


def write(tmp_path, text, name="d.dxf", encoding="latin-1"):
    p = tmp_path / name
    p.write_bytes(text.encode(encoding) if isinstance(text, str) else text)
    return p


@pytest.mark.parametrize("blocks, entities, expected", [
    ({}, [line(), line()], 2),
    ({"A": [line(), line(), line()]}, [insert("A"), insert("a"), line()], 7),   # names ignore case
    ({"A": [line()]}, [insert("A", cols=3, rows=4)], 12),                      # MINSERT
    ({"A": [line()], "B": [insert("A"), insert("A"), line()]}, [insert("B")], 3),
    ({}, [insert("MISSING"), line()], 1),                                      # no such block
    ({"A": [line()]}, [], 0),                                                  # defined, never used
    ({"A": [[(0, "POLYLINE"), (8, "0"), (66, 1)], [(0, "VERTEX"), (8, "0")],
            [(0, "VERTEX"), (8, "0")], [(0, "SEQEND"), (8, "0")]]},
     [insert("A")], 1),                                                        # vertices are parts
], ids=["plain", "case", "minsert", "two levels", "missing block", "unused block", "polyline"])
def test_counts(tmp_path, blocks, entities, expected):
    got = dxf_scan.block_expansion_count(write(tmp_path, dxf_text(blocks, entities)), 10 ** 6)
    assert got.entities == expected
    assert not got.over_limit
    assert got.cycles == ()


def test_twelve_levels_of_eight_inserts_is_counted_at_once(tmp_path):
    blocks, top = nested(12, 8)
    path = write(tmp_path, dxf_text(blocks, top))
    assert path.stat().st_size < 40000
    start = time.monotonic()
    got = dxf_scan.block_expansion_count(path, 5000000)
    assert time.monotonic() - start < 0.5
    assert got.entities == 8 ** 11          # one line at the bottom, 8^11 copies of it
    assert got.over_limit


@pytest.mark.parametrize("limit, over", [(8 ** 4 - 1, True), (8 ** 4, False)])
def test_limit_is_exclusive(tmp_path, limit, over):
    blocks, top = nested(5, 8)
    got = dxf_scan.block_expansion_count(write(tmp_path, dxf_text(blocks, top)), limit)
    assert got.entities == 8 ** 4
    assert got.over_limit is over


def test_huge_expansion_is_capped(tmp_path):
    blocks, top = nested(40, 8)            # 8^39 entities: the count stops at the cap
    got = dxf_scan.block_expansion_count(write(tmp_path, dxf_text(blocks, top)), 10 ** 9)
    assert got.entities == dxf_scan.EXPANSION_CAP
    assert got.over_limit


@pytest.mark.parametrize("blocks, expected, cycle", [
    ({"A": [line(), insert("A")]}, 1, ("A",)),
    ({"A": [line(), insert("B")], "B": [line(), insert("A")]}, 2, ("A",)),
], ids=["self", "through another"])
def test_cycles_end_and_are_named(tmp_path, blocks, expected, cycle):
    got = dxf_scan.block_expansion_count(write(tmp_path, dxf_text(blocks, [insert("A")])), 100)
    assert got.entities == expected
    assert got.cycles == cycle


def test_deep_chain_needs_no_recursion(tmp_path):
    blocks, top = nested(5000, 1)
    got = dxf_scan.block_expansion_count(write(tmp_path, dxf_text(blocks, top)), 10)
    assert got.entities == 1


def test_crlf_and_odd_bytes(tmp_path):
    # Bytes that str.splitlines() would split at (0x85, 0x1c; they occur inside CP949 text) and
    # CP949 text itself must not shift the code / value pairs.
    name = "BLK\x85\x1c"
    blocks = {name: [line(), [(0, "TEXT"), (8, "\xb7\xb9"), (1, "\xc7\xd1 \x1c\x85")]]}
    path = write(tmp_path, dxf_text(blocks, [insert(name, cols=2)], line_end="\r\n"))
    assert b"\x85" in path.read_bytes()
    assert dxf_scan.block_expansion_count(path, 100).entities == 4


def test_binary_dxf_is_not_read(tmp_path):
    path = write(tmp_path, b"AutoCAD Binary DXF\r\n\x1a\x00" + b"\x00" * 40)
    assert dxf_scan.block_expansion_count(path, 10) == (0, False, (), True)


def test_drawing_written_by_ezdxf(tmp_path):
    ezdxf = pytest.importorskip("ezdxf")
    doc = ezdxf.new("R2000")
    inner = doc.blocks.new("INNER")
    inner.add_line((0, 0), (1, 1))
    inner.add_circle((0, 0), 1)
    outer = doc.blocks.new("OUTER")
    for i in range(3):
        outer.add_blockref("INNER", (i, 0))
    msp = doc.modelspace()
    msp.add_blockref("OUTER", (0, 0))
    msp.add_blockref("INNER", (5, 5)).grid(size=(2, 3), spacing=(1, 1))   # MINSERT 2 x 3
    msp.add_text("x")
    path = tmp_path / "ez.dxf"
    doc.saveas(str(path))
    assert dxf_scan.block_expansion_count(path, 1000).entities == 3 * 2 + 6 * 2 + 1


@pytest.mark.parametrize("text, expected", [
    ("\\U+BC84\\U+C804 R12", "버전 R12"),
    ("\\U+bc84\\U+c804", "버전"),
    ("a\\U+0041b", "aAb"),
    ("\\U+C8045", "전5"),                  # four digits only
    ("\\U+12", "\\U+12"),                   # too short
    ("\\U+D800x", "\\U+D800x"),             # a lone surrogate
    ("\\\\U+0041", "\\\\U+0041"),           # escaped backslash, then letters
    ("\\\\\\U+0041", "\\\\A"),              # escaped backslash, then an escape
    ("\\u+0041", "\\u+0041"),               # lower-case u is no escape
    ("\\M+1B0A1", "\\M+1B0A1"),             # other escapes stay
    ("plain", "plain"),
    ("", ""),
])
def test_unicode_escapes(text, expected):
    assert dxf_scan.decode_unicode_escapes(text) == expected


@pytest.mark.parametrize("python, from_helper", [
    (sys.executable, True),
    ("/nonexistent/python3", False),       # the helper cannot start
    ("/bin/false", False),                 # it fails
    ("/bin/echo", False),                  # it answers something else
], ids=["helper", "no such program", "helper fails", "other answer"])
def test_counting_beside_gives_the_count_whoever_works_it_out(tmp_path, monkeypatch, python,
                                                              from_helper):
    blocks = {"A": [line(), insert("B")], "B": [insert("A"), line()], "C": [line()]}
    path = write(tmp_path, dxf_text(blocks, [insert("A"), insert("C", cols=2, rows=3)]),
                 name="블록 도면.dxf")
    expected = dxf_scan.block_expansion_count(str(path), 5)
    assert expected.cycles and expected.over_limit     # every field is something to carry
    if from_helper:  # the answer must come from the other process
        monkeypatch.setattr(dxf_scan, "block_expansion_count",
                            lambda *args: pytest.fail("counted in this process"))
    result = dxf_scan.counting_beside(str(path), 5, python=python)
    assert result() == expected


def test_counting_beside_an_unreadable_file_raises_os_error(tmp_path):
    result = dxf_scan.counting_beside(str(tmp_path / "없는 도면.dxf"), 5)
    with pytest.raises(FileNotFoundError):
        result()
    assert result.helper.returncode != 0
