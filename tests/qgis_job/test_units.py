# -*- coding: utf-8 -*-
"""The job script's parts that need no running QGIS: the tile grid, the protocol lines and
progress, the job file, the DXF header scan, the point reader of the indexed copy, the texts'
parameters and colours, the package writer."""
import io
import sqlite3
import struct

import pytest

import dxf_source
import job_file
import job_main
import job_protocol
import mbtiles_writer
import qgis_names
import texts
import tile_grid
from conftest import JOB_DIR

# ----------------------------------------------------------------------------- tile grid

SEOUL_PADDED = tile_grid.pad_box(126.97, 126.99, 37.55, 37.57, 0.05)


def test_padded_box_and_extent_text():
    assert job_main.extent_text(SEOUL_PADDED) == (
        "126.96916666666667,126.99083333333333,37.549166666666665,37.57083333333333 [EPSG:4326]")


@pytest.mark.parametrize("box, margin, expected", [
    ((-180.0, 180.0, -90.0, 90.0), 0.05, "-180.0,180.0,-90.0,90.0 [EPSG:4326]"),
    ((-179.9999, 179.9999, -89.9999, 89.9999), 6.0, "-180.0,180.0,-90.0,90.0 [EPSG:4326]"),
    ((10.0, 11.0, 20.0, 21.0), 0.0, "10.0,11.0,20.0,21.0 [EPSG:4326]"),
    ((-1e-05, 1e-05, -2e-05, 3e-05), 0.0, "-1e-05,1e-05,-2e-05,3e-05 [EPSG:4326]"),
])
def test_padding_clamps_and_number_text(box, margin, expected):
    assert job_main.extent_text(tile_grid.pad_box(*box, margin)) == expected


@pytest.mark.parametrize("value, text", [
    (180, "180.0"), (1e-05, "1e-05"), (1e16, "1e+16"), (0.0001, "0.0001"),
    (126.96916666666667, "126.96916666666667"), (-0.5, "-0.5"),
])
def test_double_text_is_shortest_round_trip(value, text):
    assert job_protocol.fmt_double(value) == text


@pytest.mark.parametrize("lon, lat, z, expected", [
    (0.0, 0.0, 0, (0.5, 0.5)),
    (-180.0, 0.0, 3, (0.0, 4.0)),
    (180.0, 0.0, 3, (8.0, 4.0)),
    (90.0, 0.0, 2, (3.0, 2.0)),
])
def test_lonlat_to_tile(lon, lat, z, expected):
    assert tile_grid.lonlat_to_tile(lon, lat, z) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("box, minz, maxz, expected", [
    (SEOUL_PADDED, 6, 18,
     [(z, 1) for z in range(6, 14)] + [(14, 4), (15, 8), (16, 24), (17, 88), (18, 336)]),
    (SEOUL_PADDED, 15, 15, [(15, 8)]),
    # the whole world: every tile of the grid and no more (the east edge and the poles lie on
    # or past the grid's last column and rows)
    ((-180.0, 180.0, -90.0, 90.0), 0, 2, [(0, 1), (1, 4), (2, 16)]),
    ((126.97, 126.99, 37.55, 37.57), 9, 8, []),
])
def test_estimate_tiles(box, minz, maxz, expected):
    pairs, total = tile_grid.estimate_tiles(box, minz, maxz)
    assert pairs == expected
    assert total == sum(count for _, count in expected)


@pytest.mark.parametrize("box, minz, maxz, side", [
    (SEOUL_PADDED, 6, 18, 4),
    (SEOUL_PADDED, 16, 18, 3),
    (SEOUL_PADDED, 14, 17, 1),
    ((126.0, 127.5, 36.0, 38.0), 9, 12, 4),
    ((-180.0, 180.0, -90.0, 90.0), 0, 3, 2),
])
def test_metatiles_cover_each_tile_once(box, minz, maxz, side):
    seen = []
    for meta in tile_grid.metatiles(box, minz, maxz, side):
        assert 1 <= meta.columns <= side and 1 <= meta.rows <= side
        # aligned on the grid of blocks: a metatile never straddles two blocks
        assert meta.x0 // side == meta.x1 // side and meta.y0 // side == meta.y1 // side
        cells = list(meta.cells())
        assert len(cells) == meta.tiles
        seen.extend((meta.z, x, y) for x, y, _, _ in cells)
    expected = []
    for z in range(minz, maxz + 1):
        x0, y0, x1, y1 = tile_grid.tile_range(box, z)
        expected.extend((z, x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1))
    assert sorted(seen) == sorted(expected) and len(seen) == len(set(seen))
    assert len(seen) == tile_grid.estimate_tiles(box, minz, maxz)[1]


def test_metatile_boxes_in_web_mercator():
    world = tile_grid.Metatile(0, 0, 0, 0, 0)
    half = tile_grid.WORLD_HALF
    assert world.mercator_box() == pytest.approx((-half, -half, half, half))
    # the north-east quarter at zoom 1, grown by one pixel each side
    quarter = tile_grid.Metatile(1, 1, 0, 1, 0)
    pixel = half / 256.0
    assert quarter.mercator_box(1) == pytest.approx((-pixel, -pixel, half + pixel, half + pixel))
    for z, x, y in ((0, 0.0, 0.0), (17, 14135.2, -8000.5), (19, 1.41e7, 4.5e6)):
        px, py = tile_grid.mercator_to_pixel(x, y, z)
        assert tile_grid.pixel_to_mercator(px, py, z) == pytest.approx((x, y))


# ----------------------------------------------------------------------------- protocol

class FakeClock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize("total, steps, expected", [
    # even percents at once, odd ones only two seconds after the last line, 100 always
    (200, [(1, 0.1), (1, 0.2), (1, 2.3), (3, 2.4), (94, 2.5), (100, 2.6)],
     ["PROGRESS 0%", "PROGRESS 1%", "PROGRESS 50%", "PROGRESS 100%"]),
    (3, [(1, 0.1), (1, 0.2), (1, 0.3)], ["PROGRESS 0%", "PROGRESS 66%", "PROGRESS 100%"]),
    (7, [(7, 0.1)], ["PROGRESS 0%", "PROGRESS 100%"]),
    # a job of no tiles still starts and ends
    (0, [], ["PROGRESS 0%"]),
])
def test_progress_lines(total, steps, expected):
    clock, lines = FakeClock(), []
    progress = job_protocol.Progress(total, clock=clock, out=lines.append)
    progress.start()
    for tiles, at in steps:
        clock.now = at
        progress.advance(tiles)
    assert lines == expected


@pytest.mark.parametrize("error, text", [
    (RuntimeError("plain"), "plain"),
    (RuntimeError("Traceback (most recent call last):\n  File x\nValueError: bad\n"),
     "ValueError: bad"),
    (KeyError("dxf"), "'dxf'"),
    (MemoryError(), "MemoryError"),
    (job_protocol.JobError("도면이 없습니다"), "도면이 없습니다"),
])
def test_fatal_text(error, text):
    assert job_protocol.fatal_text(error) == text


@pytest.mark.parametrize("strays, tail", [
    (None, ""),
    ((2, 34), " strays=2 without=34"),
])
def test_size_check_line(strays, tail):
    line = job_protocol.size_check_line(1200, 1000, (1.0, 2.0, 3.5, 4.0),
                                        (126.9, 127.0, 37.5, 37.6), strays)
    assert line == ("SIZE_CHECK: total=1200 limit=1000 src=1.0,2.0,3.5,4.0 "
                    "lonlat=126.9,37.5,127.0,37.6" + tail)


class _ClosedInput:
    """Standard input that cannot be read (closed, or a handle that is not there)."""

    def readline(self):
        raise ValueError("I/O operation on closed file.")


@pytest.mark.parametrize("stream, word", [
    (io.StringIO("go\n"), "go"),
    (io.StringIO("drop\r\n"), "drop"),          # a Windows line end
    (io.BytesIO(b" go \n"), "go"),              # a binary stream, blanks around the word
    (io.StringIO("stop\n"), "stop"),
    (io.StringIO("yes\n"), "stop"),             # a word the job does not know refuses
    (io.StringIO(""), "stop"),                  # the end of input: the host closed the pipe
    (io.StringIO("\ngo\n"), "stop"),            # only the first line is the answer
    (_ClosedInput(), "stop"),
], ids=["go", "drop CRLF", "bytes", "stop", "unknown word", "end of input", "empty line",
        "closed"])
def test_size_answer_from_standard_input(stream, word):
    assert job_protocol.read_size_answer(stream) == word


def test_size_answer_reads_only_its_line():
    stream = io.StringIO("drop\nmore\n")
    assert job_protocol.read_size_answer(stream) == job_protocol.ANSWER_DROP
    assert stream.read() == "more\n"


# ----------------------------------------------------------------------------- job file

REQUIRED = {"dxf": "C:\\도면\\a b.dxf", "out_final": "C:\\도면\\a b.mbtiles",
            "out_temp": "C:\\tmp\\render_temp.mbtiles", "epsg": 5186, "minz": 6, "maxz": 18}


def _job(tmp_path, members):
    from conftest import write_job
    return job_file.read_job(str(write_job(tmp_path / "job.json", **members)))


def test_job_defaults_and_paths_as_written(tmp_path):
    job = _job(tmp_path, REQUIRED)
    assert {k: job[k] for k in REQUIRED} == REQUIRED
    assert {k: job[k] for k in job_file.DEFAULTS} == job_file.DEFAULTS
    assert job["max_tiles"] == 0 and "size_reply" not in job


@pytest.mark.parametrize("member, value, expected", [
    ("epsg", "5186", 5186), ("dpi", 96.0, 96), ("quality", "90", 90), ("force_text", 0, False),
    ("drop_strays", 1, True), ("threads", None, 0), ("max_tiles", None, 0),
    ("margin_minutes", "0.1", 0.1),
    # members of other versions of the host are ignored
    ("processes", 2, None), ("render_source", "ogr", None),
])
def test_job_conversions(tmp_path, member, value, expected):
    job = _job(tmp_path, dict(REQUIRED, **{member: value}))
    assert job.get(member) == expected


@pytest.mark.parametrize("members, error", [
    ({"threads": -1}, '작업 파일의 항목 "threads"은(는) 음수일 수 없습니다: -1'),
    ({"metatile": -2}, '작업 파일의 항목 "metatile"은(는) 음수일 수 없습니다: -2'),
    ({"minz": 12, "maxz": 10}, "작업 파일의 줌 범위가 잘못되었습니다: 12~10 (0 ≤ 최소 ≤ 최대 ≤ 30)"),
    ({"maxz": 31}, "작업 파일의 줌 범위가 잘못되었습니다: 6~31 (0 ≤ 최소 ≤ 최대 ≤ 30)"),
    ({"quality": 0}, "작업 파일의 JPG 품질이나 DPI가 범위를 벗어났습니다: 품질 0, DPI 96 "
                     "(품질 1~100, DPI 1 이상)"),
    ({"dpi": 0}, "작업 파일의 JPG 품질이나 DPI가 범위를 벗어났습니다: 품질 90, DPI 0 "
                 "(품질 1~100, DPI 1 이상)"),
    ({"epsg": "오천"}, '작업 파일의 항목 "epsg"의 값을 쓸 수 없습니다: "오천"'),
    ({"dpi": None}, '작업 파일의 항목 "dpi"의 값을 쓸 수 없습니다: null'),
    ({"margin_minutes": [1]}, '작업 파일의 항목 "margin_minutes"의 값을 쓸 수 없습니다: [1]'),
    ({"dxf": None}, '작업 파일의 항목 "dxf"의 값을 쓸 수 없습니다: null'),
    ({"out_temp": ""}, '작업 파일의 항목 "out_temp"의 값을 쓸 수 없습니다: ""'),
    ({"out_final": 7}, '작업 파일의 항목 "out_final"의 값을 쓸 수 없습니다: 7'),
])
def test_job_rejects(tmp_path, members, error):
    with pytest.raises(job_protocol.JobError) as caught:
        _job(tmp_path, dict(REQUIRED, **members))
    assert str(caught.value) == error


@pytest.mark.parametrize("member", job_file.REQUIRED)
def test_job_names_a_missing_member_and_the_file(tmp_path, member):
    job = tmp_path / "job.json"
    with pytest.raises(job_protocol.JobError) as caught:
        _job(tmp_path, {k: v for k, v in REQUIRED.items() if k != member})
    assert str(caught.value) == '작업 파일에 필수 항목 "{}"이(가) 없습니다: {}'.format(member, job)


# ----------------------------------------------------------------------------- DXF header

def _dxf(tmp_path, text, mode="w"):
    path = tmp_path / "t.dxf"
    if mode == "wb":
        path.write_bytes(text)
    else:
        path.write_text(text, encoding="ascii", newline="\r\n")
    return path


HEADER = ("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n{}\n  9\n$DWGCODEPAGE\n  3\nANSI_949\n"
          "  0\nENDSEC\n  0\nEOF\n")


@pytest.mark.parametrize("content, expected", [
    (HEADER.format("AC1024"), "AC1024"),
    (HEADER.format("AC1015"), "AC1015"),
    ("  0\nSECTION\n  2\nHEADER\n  9\n$DWGCODEPAGE\n  3\nANSI_949\n  0\nENDSEC\n  9\n$ACADVER\n"
     "  1\nAC1032\n", None),
    ("999\ncomment\n  0\nSECTION\n  2\nHEADER\n  9\n$INSBASE\n 10\n0.0\n 20\n0.0\n  9\n$ACADVER\n"
     "  1\nAC1027\n", "AC1027"),
    ("not a drawing at all\n", None),
    ("", None),
])
def test_dxf_acadver(tmp_path, content, expected):
    assert dxf_source.dxf_acadver(_dxf(tmp_path, content)) == expected


@pytest.mark.parametrize("content, expected", [
    (b"AutoCAD Binary DXF\r\n\x1a\x00" + b"\x00" * 40, None),
    (b"\xef\xbb\xbf" + HEADER.format("AC1024").encode(), "AC1024"),
])
def test_dxf_acadver_binary_and_bom(tmp_path, content, expected):
    assert dxf_source.dxf_acadver(_dxf(tmp_path, content, "wb")) == expected


def test_dxf_acadver_missing_file(tmp_path):
    assert dxf_source.dxf_acadver(tmp_path / "nope.dxf") is None


class FakeGdal:
    def __init__(self, value=None):
        self.value = value

    def GetConfigOption(self, name):
        return self.value

    def SetConfigOption(self, name, value):
        self.value = value


@pytest.mark.parametrize("version, env, gdal_value, expected, after", [
    ("AC1024", {}, None, "UTF-8", "UTF-8"),
    ("AC1021", {}, None, "UTF-8", "UTF-8"),
    ("AC1018", {}, None, None, None),
    ("AC1024", {"DXF_ENCODING": "CP949"}, None, None, None),
    ("AC1024", {}, "CP949", None, "CP949"),
])
def test_configure_dxf_encoding(tmp_path, version, env, gdal_value, expected, after):
    gdal = FakeGdal(gdal_value)
    path = str(_dxf(tmp_path, HEADER.format(version)))
    assert dxf_source.configure_dxf_encoding(path, gdal=gdal, environ=env) == expected
    assert gdal.value == after


def _gpkg_blob(wkb, flags=0x01, envelope=b""):
    return b"GP\x00" + bytes([flags]) + struct.pack("<i", 5186) + envelope + wkb


POINT_LE = b"\x01" + struct.pack("<Idd", 1, 201234.5, 551987.25)


@pytest.mark.parametrize("blob, expected", [
    (_gpkg_blob(POINT_LE), (201234.5, 551987.25)),
    # with an XY envelope (flags bits 1-3 = 1: 32 bytes)
    (_gpkg_blob(POINT_LE, 0x03, struct.pack("<4d", 0, 1, 2, 3)), (201234.5, 551987.25)),
    # a point with Z (ISO 1001), written big-endian
    (_gpkg_blob(b"\x00" + struct.pack(">Iddd", 1001, -3.5, 7.25, 12.0)), (-3.5, 7.25)),
    # empty geometry flag, a line, not a GeoPackage blob, NULL
    (_gpkg_blob(POINT_LE, 0x11), None),
    (_gpkg_blob(b"\x01" + struct.pack("<II4d", 2, 2, 0, 0, 1, 1)), None),
    (b"XX" + POINT_LE, None),
    (None, None),
    (_gpkg_blob(b"\x01" + struct.pack("<Idd", 1, float("inf"), 1.0)), None),
])
def test_gpkg_point(blob, expected):
    assert dxf_source.gpkg_point(blob) == expected


# ----------------------------------------------------------------------------- texts

LABEL_STYLES = [
    ('LABEL(f:"Arial",t:"ROAD",p:1,a:30,s:2.5g,c:#ff0000)', (30.0, 1, "#ff0000")),
    ('LABEL(f:"Arial",t:"첫줄\n둘째줄",a:90,s:3g,p:5,c:#000000)', (90.0, 5, "#000000")),
    ('LABEL(f:"Arial",t:"IN",p:1,a:-12.5,s:4g,c:#FFFF00)', (-12.5, 1, "#ffff00")),
    # texts that imitate the parameters inside t:"..."
    ('LABEL(f:"Arial",t:"a:45,p:9,c:#00ff00",s:2g)', (0.0, 1, None)),
    ('LABEL(f:"Arial",t:"say \\"a:45\\",(p:9)",p:3,c:#12abEF80)', (0.0, 3, "#12abef")),
    ('LABEL(f:"Arial",t:"")', (0.0, 1, None)),
    ("", (0.0, 1, None)),
    (None, (0.0, 1, None)),
]


@pytest.mark.parametrize("style, expected", LABEL_STYLES)
def test_label_params(style, expected):
    assert texts.label_params(style) == expected


@pytest.mark.parametrize("anchor, expected", [
    (1, ("Left", "Base")), (2, ("Center", "Base")), (3, ("Right", "Base")),
    (4, ("Left", "Half")), (5, ("Center", "Half")), (6, ("Right", "Half")),
    (7, ("Left", "Top")), (8, ("Center", "Top")), (9, ("Right", "Top")),
    (10, ("Left", "Bottom")), (11, ("Center", "Bottom")), (12, ("Right", "Bottom")),
    (0, ("Left", "Base")), (13, ("Left", "Base")),
])
def test_anchor_alignment(anchor, expected):
    assert texts.anchor_alignment(anchor) == expected


@pytest.mark.parametrize("color, background, drawn", [
    # readable on the package's background (3:1 or better): kept
    ("#ff0000", "#FFF4B0", "#ff0000"), ("#0000ff", "#FFF4B0", "#0000ff"),
    ("#ffff00", "#000000", "#ffff00"),
    # no hue to keep (white, light grey) or no colour: black
    ("#ffffff", "#FFF4B0", "#000000"), ("#c0c0c0", "#FFF4B0", "#000000"),
    (None, "#FFF4B0", "#000000"),
])
def test_text_colour_kept_or_black(color, background, drawn):
    from qgis.PyQt.QtGui import QColor
    assert texts.drawn_color(color, QColor(background)).name() == drawn


@pytest.mark.parametrize("color, background", [
    # yellow, green, cyan, magenta, orange and a true colour read under 3:1 on the package's
    # background; blue does on black
    ("#ffff00", "#FFF4B0"), ("#00ff00", "#FFF4B0"), ("#00ffff", "#FFF4B0"),
    ("#ff00ff", "#FFF4B0"), ("#ffa500", "#FFF4B0"), ("#ff8000", "#FFF4B0"),
    ("#0000ff", "#000000"),
])
def test_unreadable_colour_shaded_keeping_its_hue(color, background):
    """Not black: the same hue and saturation, its lightness moved just far enough that it
    reads at 3:1."""
    from qgis.PyQt.QtGui import QColor
    own, back = QColor(color), QColor(background)
    assert texts.contrast_ratio(own, back) < 3.0
    drawn = texts.drawn_color(color, back)
    assert 3.0 <= texts.contrast_ratio(drawn, back) <= 3.1, drawn.name()
    hue_gap = abs(drawn.hslHueF() - own.hslHueF()) * 360.0
    assert min(hue_gap, 360.0 - hue_gap) <= 2.0, (drawn.name(), drawn.hslHue(), own.hslHue())
    assert abs(drawn.hslSaturationF() - own.hslSaturationF()) <= 0.03, drawn.name()
    assert max(drawn.red(), drawn.green(), drawn.blue()) >= 100, drawn.name()


@pytest.mark.parametrize("style, expected", [
    ('LABEL(f:"Arial",t:"BIG",p:1,s:12g,w:80,c:#00ff00)', (12.0, 0.8, False)),
    ('LABEL(f:"Arial",t:"x",s:0.5g,c:#ff000000)', (0.5, 1.0, True)),
    ('LABEL(f:"Arial",t:"x",s:2.5g,c:#ff0000ff)', (2.5, 1.0, False)),
    ('LABEL(f:"Arial",t:"x",s:2.5g,w:50)', (2.5, 0.5, False)),
    # a size in other units than the ground's is no height on the ground
    ('LABEL(f:"Arial",t:"x",s:12pt,c:#000000)', (None, 1.0, False)),
    # the text may imitate the parameters
    ('LABEL(f:"Arial",t:"s:9g,w:10,c:#00000000",p:1)', (None, 1.0, False)),
    ('LABEL(f:"Arial",t:"x",s:0g,w:0)', (None, 1.0, False)),
    (None, (None, 1.0, False)),
])
def test_label_size(style, expected):
    assert texts.label_size(style) == expected


@pytest.mark.parametrize("index, rgb", [
    (1, (255, 0, 0)), (3, (0, 255, 0)), (7, (255, 255, 255)), (8, (128, 128, 128)),
    (10, (255, 0, 0)), (11, (255, 127, 127)), (30, (255, 127, 0)), (40, (255, 191, 0)),
    (90, (0, 255, 0)), (130, (0, 255, 255)), (250, (51, 51, 51)),
    (0, None), (256, None),
])
def test_cad_colour_index(index, rgb):
    got = texts.aci_rgb(index)
    if rgb is None:
        assert got is None
    else:
        assert max(abs(a - b) for a, b in zip(got, rgb)) <= 1, got


RED, GREEN = (255, 0, 0), (0, 255, 0)


@pytest.mark.parametrize("raw, paragraphs", [
    ("PLAIN", [[("PLAIN", 1.0, False, None)]]),
    ("ONE\\PTWO", [[("ONE", 1.0, False, None)], [("TWO", 1.0, False, None)]]),
    # colour by index and by true colour (blue, green, red bytes), in a group
    ("A{\\C1;RED}B", [[("A", 1.0, False, None), ("RED", 1.0, False, RED),
                      ("B", 1.0, False, None)]]),
    ("{\\c65280;G}", [[("G", 1.0, False, GREEN)]]),
    ("{\\c255;R}", [[("R", 1.0, False, RED)]]),
    # height: relative, and absolute in the drawing's units (the entity's is 2)
    ("{\\H2x;BIG}{\\H1;HALF}", [[("BIG", 2.0, False, None), ("HALF", 0.5, False, None)]]),
    # bold from the font code
    ("{\\fArial|b1|i0|c0|p34;BOLD} THIN", [[("BOLD", 1.0, True, None),
                                           (" THIN", 1.0, False, None)]]),
    # stacked fractions read a/b, apart from a whole number before them; a tolerance "a b"
    ("1\\S1/2;\"", [[("1 1/2\"", 1.0, False, None)]]),
    ("X\\S+0.1^-0.2;", [[("X+0.1 -0.2", 1.0, False, None)]]),
    # codes that are not drawn go, with their arguments; specials read as characters
    ("\\A1;\\W0.8;\\T1.1;\\Q15;\\LUNDER\\l\\pxqc;%%D45\\~%%p1",
     [[("UNDER\u00b045\u00a0\u00b11", 1.0, False, None)]]),
    ("\\Zunknown \\{X\\}", [[("unknown {X}", 1.0, False, None)]]),
    ("{\\C1;}", None),
])
def test_mtext_paragraphs(raw, paragraphs):
    assert texts.mtext_paragraphs(raw, height=2.0) == paragraphs


@pytest.mark.parametrize("value, lines", [
    ("ROAD", ["ROAD"]), ("첫줄\n둘째줄", ["첫줄", "둘째줄"]), ("a\r\nb", ["a", "b"]),
    ("", None), ("  \n ", None), (None, None),
    # characters outside an old drawing's code page, as the drawing stores them
    ("\\U+BC94\\U+C804 R12", [chr(0xBC94) + chr(0xC804) + " R12"]),
])
def test_text_lines(value, lines):
    assert texts.text_lines(value) == lines


@pytest.mark.parametrize("hali, vali, expected", [
    ("Left", "Bottom", (0.0, 0.0)), ("Center", "Top", (-50.0, -20.0)),
    ("Right", "Base", (-100.0, -5.0)), ("Left", "Half", (-20 * 0.75 + 20 * 0.5 / 2, None)),
])
def test_alignment_offset(hali, vali, expected):
    xdiff, ydiff = texts.alignment_offset(hali, vali, 100.0, 20.0, 0.25, 0.75)
    if vali == "Half":
        assert xdiff == 0.0 and ydiff == pytest.approx(expected[0])
    else:
        assert (xdiff, ydiff) == pytest.approx(expected)


# ----------------------------------------------------------------------------- background tiles

@pytest.mark.parametrize("changed, drawn", [
    (None, set()),
    ((256, 0), {(1, 0)}),      # the first pixel of a tile
    ((511, 511), {(1, 1)}),    # the last pixel of the image
    ((255, 300), {(0, 1)}),    # the last column of a tile
])
def test_blank_cells_are_the_tiles_of_background_only(changed, drawn):
    from qgis.PyQt.QtGui import QColor, QImage

    import tile_loop

    background = QColor("#FFF4B0")
    blank = QImage(256, 256, QImage.Format.Format_ARGB32_Premultiplied)
    blank.fill(background)
    image = QImage(512, 512, QImage.Format.Format_ARGB32_Premultiplied)
    image.fill(background)
    if changed:  # one step of blue away from the background
        image.setPixelColor(changed[0], changed[1], QColor(255, 244, 177))
    cells = {(0, 0), (1, 0), (0, 1), (1, 1)}
    assert tile_loop.blank_cells(image, sorted(cells), blank) == cells - drawn


# ----------------------------------------------------------------------------- package writer

def test_writer_rows_from_the_south_in_batches(tmp_path):
    path = tmp_path / "t.mbtiles"
    path.write_bytes(b"an earlier file in the way")
    writer = mbtiles_writer.TileWriter(str(path), [("format", "jpg")], batch=2)
    for x, y in ((0, 0), (1, 0), (0, 1)):
        writer.add(1, x, y, bytes([x, y]))
    assert writer.close() == 3
    con = sqlite3.connect(str(path))
    try:
        rows = con.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles "
                           "ORDER BY rowid").fetchall()
        meta = con.execute("SELECT name, value FROM metadata").fetchall()
        index = con.execute("SELECT sql FROM sqlite_master WHERE name = 'tile_index'").fetchone()
    finally:
        con.close()
    assert rows == [(1, 0, 1, b"\x00\x00"), (1, 1, 1, b"\x01\x00"), (1, 0, 0, b"\x00\x01")]
    assert meta == [("format", "jpg")]
    assert "UNIQUE" in index[0].upper()


def test_writer_fails_with_the_cause_when_the_disk_is_full(tmp_path, monkeypatch):
    """A write that fails ends the job with SQLite's cause, never a short package."""
    real_connect = sqlite3.connect

    def small_disk(*args, **kwargs):
        con = real_connect(*args, **kwargs)
        con.execute("PRAGMA max_page_count = 8")
        return con
    monkeypatch.setattr(mbtiles_writer.sqlite3, "connect", small_disk)
    writer = mbtiles_writer.TileWriter(str(tmp_path / "t.mbtiles"), batch=4)
    with pytest.raises(job_protocol.JobError, match="database or disk is full"):
        for n in range(64):
            writer.add(10, n, 0, bytes(4000))
        writer.close()
    writer.abandon()


@pytest.mark.parametrize("make, cause", [
    (lambda path: None, "unable to open database file"),
    (lambda path: path.mkdir(parents=True), "[Errno 21] Is a directory"),
], ids=["folder missing", "a folder in its place"])
def test_writer_refuses_a_path_it_cannot_create(tmp_path, make, cause):
    """The cause after the package's path: SQLite's words, or the OS's without the path again."""
    path = tmp_path / "out" / "t.mbtiles"
    make(path)
    with pytest.raises(job_protocol.JobError) as caught:
        mbtiles_writer.TileWriter(str(path))
    assert str(caught.value) == "MBTiles 파일에 쓰지 못했습니다({}): {}".format(path, cause)


# ----------------------------------------------------------------------------- start-up

@pytest.mark.parametrize("environ, platform, expected, value", [
    ({}, "linux", "offscreen", "offscreen"),
    ({"DISPLAY": ":0"}, "linux", None, None),
    ({"WAYLAND_DISPLAY": "wayland-0"}, "linux", None, None),
    ({"QT_QPA_PLATFORM": "xcb"}, "linux", "xcb", "xcb"),
    ({"QT_QPA_PLATFORM": ""}, "linux", "offscreen", "offscreen"),
    ({}, "win32", None, None),
    ({}, "darwin", None, None),
])
def test_default_qpa_platform(environ, platform, expected, value):
    env = dict(environ)
    assert job_main.default_qpa_platform(env, platform) == expected
    assert env.get("QT_QPA_PLATFORM") == (value if value is not None
                                          else environ.get("QT_QPA_PLATFORM"))


# ----------------------------------------------------------------------------- QGIS's enum names

def test_qgis_enum_takes_the_first_name_this_qgis_has():
    from qgis.core import QgsMapSettings
    # the newer name where it exists, the class's own otherwise: the same value either way
    assert qgis_names.qgis_enum("Qgis.NoSuchEnum.Antialiasing", "QgsMapSettings.Flag.Antialiasing") \
        == QgsMapSettings.Flag.Antialiasing
    assert qgis_names.qgis_enum("Qgis.MapSettingsFlag.Antialiasing",
                                "QgsMapSettings.Flag.Antialiasing") == QgsMapSettings.Flag.Antialiasing
    with pytest.raises(job_protocol.JobError) as caught:
        qgis_names.qgis_enum("Qgis.Nothing.At", "QgsNothing.All")
    assert str(caught.value) == "이 QGIS에는 작업에 필요한 항목이 없습니다: Qgis.Nothing.At, QgsNothing.All"


def test_qgis_core_without_the_widget_library():
    """The real qgis.core loads without qgis.gui's library, and QGIS still starts."""
    import subprocess
    import sys

    code = ("import sys, job_main; core = job_main.import_qgis_core(); "
            "print(hasattr(core, 'QgsApplication'), 'qgis._gui' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], cwd=str(JOB_DIR), check=True,
                         capture_output=True, text=True).stdout.split()
    assert out == ["True", "False"]


@pytest.mark.parametrize("needs_gui", [False, True])
def test_qgis_core_import_falls_back_to_the_usual_one(needs_gui):
    modules = {}
    calls = []

    def importer(name):
        calls.append(modules.get("qgis.gui", "absent"))
        if needs_gui and modules.get("qgis.gui", "absent") is None:
            modules["qgis"] = "half-initialised"
            raise ImportError("qgis.gui")
        modules["qgis"] = "qgis"
        return "core"

    assert job_main.import_qgis_core(modules, importer) == "core"
    assert calls == ([None, "absent"] if needs_gui else [None])
    assert "qgis.gui" not in modules and modules["qgis"] == "qgis"
