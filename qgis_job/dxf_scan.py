# -*- coding: utf-8 -*-
"""Quick looks at a DXF file's text before QGIS loads it, and the text escapes of old DXF files.

Pure Python (3.9+), no third-party module: imported by the job script from its own folder.

block_expansion_count() reads the group code / value pairs of an ASCII DXF file and tells how
many entities the drawing becomes once every INSERT is replaced by its block's entities, through
every level of nesting. A drawing of a few kilobytes can expand into billions of entities that
no loader survives; the count is computed per block definition once (each block's total is the
sum over what it holds), so it takes time in proportion to the file, not to the expansion.

decode_unicode_escapes() turns the "\\U+XXXX" escapes that R12 and R2000 files use for
characters outside their code page back into the characters.
"""
import json
import re
import sys
from collections import namedtuple

__all__ = ["Expansion", "block_expansion_count", "code_value_pairs", "counting_beside",
           "decode_unicode_escapes"]

# What block_expansion_count() found.
#   entities:   how many entities the drawing expands to (model and paper space), exact up to
#               the limit; once past the limit, a number above it (it stops growing at
#               EXPANSION_CAP so that a pathological drawing cannot make huge numbers)
#   over_limit: entities > limit
#   cycles:     names of blocks that (directly or through others) insert themselves; a
#               reference that would close a cycle counts as nothing, as a loader refuses it
#   binary:     the file is a binary DXF, which this scan does not read (entities is then 0)
Expansion = namedtuple("Expansion", "entities over_limit cycles binary")

# No count grows past this; it is far above any limit a caller would set.
EXPANSION_CAP = 10 ** 18

_BINARY_SENTINEL = b"AutoCAD Binary DXF"

# Entities that are parts of the entity before them, not entities of their own.
_SUBORDINATE = {b"VERTEX", b"SEQEND"}
# Block-definition-only entities that draw nothing in the expanded drawing.
_NOT_DRAWN = {b"ATTDEF"}


class _Block(object):
    __slots__ = ("plain", "inserts")

    def __init__(self):
        self.plain = 0        # entities drawn as they are
        self.inserts = []     # (block name, how many times)


def code_value_pairs(data):
    """(code, value) pairs of an ASCII DXF: code as an int (None when unreadable), value as
    bytes without its line end. Lines are split at LF only (a lone CR or other control bytes
    inside a value stay part of it)."""
    lines = data.split(b"\n")
    n = len(lines) - 1 if len(lines) % 2 else len(lines)
    for i in range(0, n, 2):
        code_text = lines[i].strip()
        try:
            code = int(code_text)
        except ValueError:
            code = None
        value = lines[i + 1]
        if value.endswith(b"\r"):
            value = value[:-1]
        yield code, value


def _block_key(name):
    # Block names compare without regard to ASCII case, as CAD programs treat them.
    return name.strip().upper()


def _read_structure(data):
    """The drawing's top level (ENTITIES) and its block definitions, as _Block records."""
    top = _Block()
    blocks = {}
    section = None
    expect_section_name = False
    current = None          # the _Block that receives entities now
    in_block_header = False
    block_name = None
    entity = None           # the type of the entity whose group codes follow
    insert_name = None
    insert_cols = 1
    insert_rows = 1

    def finish_entity():
        if entity is None or current is None:
            return
        if entity == b"INSERT":
            if insert_name is not None:
                current.inserts.append((_block_key(insert_name),
                                        max(1, insert_cols) * max(1, insert_rows)))
            return
        if entity in _SUBORDINATE or entity in _NOT_DRAWN:
            return
        current.plain += 1

    for code, value in code_value_pairs(data):
        if code == 0:
            finish_entity()
            entity = None
            word = value.strip().upper()
            if in_block_header:
                # The BLOCK record ends where its first entity (or ENDBLK) begins.
                in_block_header = False
                current = blocks.setdefault(_block_key(block_name or b""), _Block())
            if word == b"SECTION":
                expect_section_name = True
                current = None
                continue
            if word == b"ENDSEC":
                section = None
                current = None
                continue
            if word == b"EOF":
                break
            if section == b"BLOCKS":
                if word == b"BLOCK":
                    in_block_header = True
                    block_name = None
                    current = None
                    continue
                if word == b"ENDBLK":
                    current = None
                    continue
            if section in (b"BLOCKS", b"ENTITIES") and current is not None:
                entity = word
                insert_name = None
                insert_cols = insert_rows = 1
            continue
        if expect_section_name:
            if code == 2:
                section = value.strip().upper()
                expect_section_name = False
                if section == b"ENTITIES":
                    current = top
            continue
        if in_block_header:
            if code == 2 or (code == 3 and block_name is None):
                block_name = value
            continue
        if entity == b"INSERT":
            try:
                if code == 2:
                    insert_name = value
                elif code == 70:
                    insert_cols = int(value.strip())
                elif code == 71:
                    insert_rows = int(value.strip())
            except ValueError:
                pass
    finish_entity()
    return top, blocks


def block_expansion_count(path, limit):
    """How many entities the DXF at `path` expands to with every INSERT (and MINSERT, rows times
    columns) replaced by its block's entities, recursively. Returns an Expansion. Reading
    errors (a missing file) are raised as OSError."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(_BINARY_SENTINEL):
        return Expansion(0, False, (), True)
    top, blocks = _read_structure(data)

    totals = {}         # block key -> its expanded count (capped)
    cycles = set()
    ON_PATH = -1

    def expanded(block):
        # Iterative depth-first walk: nesting deeper than Python's recursion limit is fine.
        total = block.plain
        for name, times in block.inserts:
            total += times * block_total(name)
            if total > EXPANSION_CAP:
                return EXPANSION_CAP
        return total

    def block_total(name):
        known = totals.get(name)
        if known is not None:
            return 0 if known == ON_PATH else known
        return 0

    # Post-order over the block graph without recursion.
    for root in list(blocks):
        if root in totals:
            continue
        stack = [(root, iter(blocks[root].inserts))]
        totals[root] = ON_PATH
        while stack:
            name, children = stack[-1]
            advanced = False
            for child, _times in children:
                if child not in blocks:
                    continue
                state = totals.get(child)
                if state is None:
                    totals[child] = ON_PATH
                    stack.append((child, iter(blocks[child].inserts)))
                    advanced = True
                    break
                if state == ON_PATH:
                    cycles.add(child.decode("latin-1"))
            if advanced:
                continue
            stack.pop()
            # Children still on the path close a cycle: they count as nothing here.
            totals[name] = min(expanded(blocks[name]), EXPANSION_CAP)
    count = min(expanded(top), EXPANSION_CAP)
    return Expansion(count, count > limit, tuple(sorted(cycles)), False)


def counting_beside(path, limit, python=None):
    """Begins block_expansion_count(path, limit) in a Python process of its own (this file run
    as a script, see beside.run_beside), so that it is worked out while QGIS starts. Returns
    the function that gives its Expansion, worked out here should that process fail; a file
    that cannot be read raises OSError here, as the count does."""
    from beside import run_beside

    def answer(out):
        found = json.loads(out.decode("ascii"))
        return Expansion(int(found["entities"]), bool(found["over_limit"]),
                         tuple(found["cycles"]), bool(found["binary"]))
    return run_beside(__file__, [path, limit], answer,
                      lambda: block_expansion_count(path, limit), python)


def _main(argv):
    """python dxf_scan.py DXF LIMIT: the Expansion as one JSON object on standard output."""
    found = block_expansion_count(argv[1], int(argv[2]))
    sys.stdout.write(json.dumps(found._asdict()) + "\n")
    return 0


# "\U+XXXX": exactly four hex digits. A doubled backslash is matched first and kept, so that
# "\\U+0041" (an escaped backslash in MTEXT, then the letters) is left as it is.
_ESCAPE = re.compile(r"\\\\|\\U\+([0-9A-Fa-f]{4})")


def decode_unicode_escapes(text):
    """`text` with every "\\U+XXXX" (four hex digits) replaced by that character. A surrogate
    code (D800-DFFF), a doubled backslash, fewer than four digits and every other escape are
    left unchanged."""
    if "\\" not in text:
        return text

    def replace(m):
        digits = m.group(1)
        if digits is None:
            return m.group(0)
        code = int(digits, 16)
        if 0xD800 <= code <= 0xDFFF:
            return m.group(0)
        return chr(code)

    return _ESCAPE.sub(replace, text)


if __name__ == "__main__":
    sys.exit(_main(sys.argv))
