# -*- coding: utf-8 -*-
"""The job script's parts that need no running QGIS, imported in-process."""
import errno
import json
import os
import stat
import subprocess
import sys
import time
import types

import pytest


# ----------------------------------------------------------------------------- extent and tiles

def test_padded_box_and_extent_text(qj):
    box = qj._pad_box(126.97, 126.99, 37.55, 37.57, 0.05)
    assert qj._extent_text(box) == (
        "126.96916666666667,126.99083333333333,37.549166666666665,37.57083333333333 [EPSG:4326]")


@pytest.mark.parametrize("box, margin, expected", [
    ((-180.0, 180.0, -90.0, 90.0), 0.05, "-180.0,180.0,-90.0,90.0 [EPSG:4326]"),
    ((-179.9999, 179.9999, -89.9999, 89.9999), 6.0, "-180.0,180.0,-90.0,90.0 [EPSG:4326]"),
    ((10.0, 11.0, 20.0, 21.0), 0.0, "10.0,11.0,20.0,21.0 [EPSG:4326]"),
    ((-1e-05, 1e-05, -2e-05, 3e-05), 0.0, "-1e-05,1e-05,-2e-05,3e-05 [EPSG:4326]"),
])
def test_padding_clamps_and_number_text(qj, box, margin, expected):
    assert qj._extent_text(qj._pad_box(*box, margin)) == expected


@pytest.mark.parametrize("value, text", [
    (180, "180.0"), (1e-05, "1e-05"), (1e16, "1e+16"), (0.0001, "0.0001"),
    (126.96916666666667, "126.96916666666667"), (-0.5, "-0.5"), (123456789012345.0, "123456789012345.0"),
])
def test_double_text_is_shortest_round_trip(qj, value, text):
    assert qj._fmt_double(value) == text


@pytest.mark.parametrize("lon, lat, z, expected", [
    (0.0, 0.0, 0, (0.5, 0.5)),
    (-180.0, 0.0, 3, (0.0, 4.0)),
    (180.0, 0.0, 3, (8.0, 4.0)),
    (90.0, 0.0, 2, (3.0, 2.0)),
])
def test_lonlat_to_tile(qj, lon, lat, z, expected):
    assert qj.lonlat_to_tile(lon, lat, z) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("lat", [85.05112878, 89.9, 90.0])
def test_lonlat_to_tile_clamps_north_a_hair_outside(qj, lat):
    x, y = qj.lonlat_to_tile(0.0, lat, 4)
    assert y == pytest.approx(0.0, abs=1e-6) and y < 0.0
    _, y_south = qj.lonlat_to_tile(0.0, -lat, 4)
    assert y_south == pytest.approx(16.0, abs=1e-6) and y_south > 16.0


@pytest.mark.parametrize("box, minz, maxz, expected", [
    ((126.96916666666667, 126.99083333333333, 37.549166666666665, 37.57083333333333), 6, 18,
     [(z, 1) for z in range(6, 14)] + [(14, 4), (15, 8), (16, 24), (17, 88), (18, 336)]),
    ((-180.0, 180.0, -90.0, 90.0), 0, 2, [(0, 6), (1, 12), (2, 30)]),
    ((126.96916666666667, 126.99083333333333, 37.549166666666665, 37.57083333333333), 15, 15,
     [(15, 8)]),
    ((126.97, 126.99, 37.55, 37.57), 9, 8, []),
])
def test_estimate_tiles(qj, box, minz, maxz, expected):
    pairs, total = qj.estimate_tiles(box, minz, maxz)
    assert [tuple(p) for p in pairs] == expected
    assert total == sum(count for _, count in expected)


def test_estimate_matches_description_total(qj):
    box = qj._pad_box(126.97, 126.99, 37.55, 37.57, 0.05)
    assert qj.estimate_tiles(box, 6, 18)[1] == 468


# ----------------------------------------------------------------------------- progress feedback

class FakeClock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def _report_from_python(feedback, value):
    feedback.setProgress(value)


def _report_from_qgis(feedback, value):
    # what an algorithm written in C++ does: QgsFeedback::setProgress is not virtual, so only
    # the progressChanged signal it emits reaches the feedback object
    from qgis.core import QgsProcessingFeedback
    QgsProcessingFeedback.setProgress(feedback, value)


REPORTERS = pytest.mark.parametrize("report", [_report_from_python, _report_from_qgis],
                                    ids=["python-caller", "cpp-caller"])


def _progress_run(qj, capsys, report, reports):
    clock = FakeClock()
    feedback = qj.PrintFeedback(clock=clock)
    printed = []
    for value, at in reports:
        clock.now = at
        report(feedback, value)
        out = capsys.readouterr().out
        printed.append(out)
    return printed


SEQUENCE = [(0.0, 0.1), (0.7, 0.2), (1.2, 0.5), (1.6, 2.2), (2.0, 2.3), (3.0, 2.4), (3.5, 4.5),
            (100.0, 4.6)]


@pytest.mark.parametrize("report, expected", [
    (_report_from_python, ["PROGRESS 0%\n", "", "", "PROGRESS 1%\n", "PROGRESS 2%\n", "",
                           "PROGRESS 3%\n", "PROGRESS 100%\n"]),
    # QGIS itself emits no signal for a first report of 0.0 (its progress starts at 0), so the
    # 0.7 report is the first to arrive
    (_report_from_qgis, ["", "PROGRESS 0%\n", "", "PROGRESS 1%\n", "PROGRESS 2%\n", "",
                         "PROGRESS 3%\n", "PROGRESS 100%\n"]),
], ids=["python-caller", "cpp-caller"])
def test_progress_throttle_sequence(qj, capsys, report, expected):
    assert _progress_run(qj, capsys, report, SEQUENCE) == expected


@REPORTERS
@pytest.mark.parametrize("reports, expected", [
    # the same percent is never repeated, however long the wait
    ([(4.2, 0.1), (4.9, 50.0), (4.0, 500.0)], ["PROGRESS 4%\n", "", ""]),
    # an odd percent within 2 s of creation is dropped, even when nothing follows
    ([(1.0, 1.99)], [""]),
    # exactly 2 s counts as enough
    ([(1.0, 2.0)], ["PROGRESS 1%\n"]),
    # going back is a change too; an odd value is cut toward zero
    ([(10.0, 0.0), (8.0, 0.5), (7.99, 3.0)], ["PROGRESS 10%\n", "PROGRESS 8%\n", "PROGRESS 7%\n"]),
])
def test_progress_throttle_edges(qj, capsys, report, reports, expected):
    assert _progress_run(qj, capsys, report, reports) == expected


def test_progress_from_both_callers_shares_one_throttle(qj, capsys):
    clock = FakeClock()
    feedback = qj.PrintFeedback(clock=clock)
    _report_from_qgis(feedback, 42.0)
    _report_from_python(feedback, 42.5)
    _report_from_python(feedback, 44.0)
    _report_from_qgis(feedback, 44.9)
    assert capsys.readouterr().out == "PROGRESS 42%\nPROGRESS 44%\n"


def test_feedback_info_and_errors(qj, capsys):
    feedback = qj.PrintFeedback()
    feedback.pushInfo("")
    feedback.pushInfo("Generating tiles for zoom level: 14")
    feedback.reportError("bad tile")
    feedback.reportError("worse", True)
    feedback.pushInfo("두 줄\n정보")
    assert capsys.readouterr().out == (
        "Generating tiles for zoom level: 14\n[QGIS-ERROR] bad tile\n[QGIS-ERROR] worse\n"
        "두 줄\n정보\n")


# ----------------------------------------------------------------------------- job file

REQUIRED = {"dxf": "C:\\도면\\a b.dxf", "out_final": "C:\\도면\\a b.mbtiles",
            "out_temp": "C:\\tmp\\render_temp.mbtiles", "epsg": 5186, "minz": 6, "maxz": 18}


def _job_file(tmp_path, members):
    path = tmp_path / "job.json"
    path.write_text(json.dumps(members, ensure_ascii=False, indent=2), encoding="utf-8")
    return path


def test_job_defaults_and_unchanged_paths(qj, tmp_path):
    job = qj._read_job(_job_file(tmp_path, dict(REQUIRED, extra="ignored")))
    assert job == dict(REQUIRED, dpi=96, quality=90, antialias=True, bg_color="#FFF4B0",
                       margin_minutes=0.05, force_text=True, max_tiles=0, size_reply="",
                       render_source="auto", threads=0, processes=0)


@pytest.mark.parametrize("value, expected", [
    (False, False), (None, False), (0, False), (0.0, False), ("", False), ([], False), ({}, False),
    (True, True), ("false", True), ("0", True), (1, True), ([0], True), ({"a": 0}, True),
])
def test_job_truth_values(qj, tmp_path, value, expected):
    job = qj._read_job(_job_file(tmp_path, dict(REQUIRED, antialias=value, force_text=value)))
    assert job["antialias"] is expected and job["force_text"] is expected


@pytest.mark.parametrize("member, value, expected", [
    ("epsg", 5186.9, 5186), ("minz", -0.5, 0), ("maxz", 17.999, 17), ("dpi", 96.7, 96),
    ("quality", "85", 85), ("margin_minutes", 1, 1.0), ("margin_minutes", "0.5", 0.5),
    ("bg_color", "#000000", "#000000"), ("render_source", "ogr", "ogr"),
    ("render_source", "indexed", "indexed"),
    ("threads", 2, 2), ("threads", "3", 3), ("threads", None, 0), ("processes", 2, 2),
])
def test_job_conversions(qj, tmp_path, member, value, expected):
    job = qj._read_job(_job_file(tmp_path, dict(REQUIRED, **{member: value})))
    assert job[member] == expected and type(job[member]) is type(expected)


@pytest.mark.parametrize("members, error", [
    ({k: v for k, v in REQUIRED.items() if k != "out_temp"}, KeyError),
    (dict(REQUIRED, epsg="EPSG:5186"), ValueError),
    (dict(REQUIRED, minz=None), TypeError),
    (dict(REQUIRED, margin_minutes="wide"), ValueError),
    (dict(REQUIRED, render_source="memory"), ValueError),
    (dict(REQUIRED, render_source=""), ValueError),
    (dict(REQUIRED, threads=-1), ValueError),
    (dict(REQUIRED, processes=-2), ValueError),
    ([REQUIRED], ValueError),
])
def test_job_rejects(qj, tmp_path, members, error):
    with pytest.raises(error):
        qj._read_job(_job_file(tmp_path, members))


# ----------------------------------------------------------------------------- layers and labels

@pytest.mark.parametrize("fields, expected", [
    (["name", "Text"], "Text"),
    (["TEXT", "Text"], "Text"),
    (["Caption", "my_text"], "my_text"),
    (["label_1", "my_text"], "my_text"),
    (["Text1", "TEXT1"], "TEXT1"),
    (["Layer", "Handle"], None),
    ([], None),
    (["Layer", "PaperSpace", "SubClasses", "Linetype", "EntityHandle", "Text"], "Text"),
    (["my_name", "ContentS_x"], "my_name"),
    (["mtext_a", "text_b"], "mtext_a"),
    (["aa_text", "xx", "AA_TEXT"], "AA_TEXT"),
])
def test_text_field_choice(qj, fields, expected):
    assert qj._choose_text_field(fields) == expected


@pytest.mark.parametrize("description, expected", [
    ("a:b:c", "b"), ("a:b", "b"), ("a:", ""), ("ab", None), ("", None),
    ("0!!::!!entities!!::!!5!!::!!LineString25D!!::!!!!::!!", ""),
])
def test_sublayer_name(qj, description, expected):
    assert qj._sublayer_name(description) == expected


@pytest.mark.parametrize("source, expected", [
    ("/d/a.dxf", ("/d/a.dxf", None)),
    ("/d/a.dxf|layername=entities", ("/d/a.dxf", "entities")),
    ("C:\\도면\\a b.dxf|layername=도로|geometrytype=Point", ("C:\\도면\\a b.dxf", "도로")),
    ("/d/a.dxf|layername=", ("/d/a.dxf", "")),
])
def test_ogr_source_parts(qj, source, expected):
    assert qj._ogr_source_parts(source) == expected


SELECT_TAIL = ", OGR_STYLE AS rastrel_style, CONCAT(OGR_GEOMETRY, '|', OGR_STYLE) AS rastrel_key"


@pytest.mark.parametrize("name, sql", [
    ("entities", "SELECT *" + SELECT_TAIL + ' FROM "entities"'),
    ('a"b', "SELECT *" + SELECT_TAIL + ' FROM "a""b"'),
])
def test_style_select(qj, name, sql):
    assert qj._style_select(name) == sql


@pytest.mark.parametrize("key, geom, style, kind, label", [
    ("LINESTRING|PEN(c:#ff0000)", "LINESTRING", "PEN(c:#ff0000)", "line", False),
    ("MULTILINESTRING|PEN(c:#ff0000)", "MULTILINESTRING", "PEN(c:#ff0000)", "line", False),
    ("POLYGON|BRUSH(fc:#ffbf00)", "POLYGON", "BRUSH(fc:#ffbf00)", "polygon", False),
    ("MULTIPOLYGON|BRUSH(fc:#ffbf00)", "MULTIPOLYGON", "BRUSH(fc:#ffbf00)", "polygon", False),
    ("POINT|PEN(c:#00ff00)", "POINT", "PEN(c:#00ff00)", "point", False),
    ('POINT|LABEL(f:"Arial",t:"서울|시청",a:30)', "POINT", 'LABEL(f:"Arial",t:"서울|시청",a:30)',
     "point", True),
    ("GEOMETRYCOLLECTION|PEN(c:#2bb042)", "GEOMETRYCOLLECTION", "PEN(c:#2bb042)", "line", False),
    ("POINT|LABE", "POINT", "LABE", "point", False),
    ("", "", "", "line", False),
    (None, "", "", "line", False),
])
def test_renderer_keys(qj, key, geom, style, kind, label):
    assert qj._split_key(key) == (geom, style)
    assert qj._geometry_kind(geom) == kind
    assert qj._is_label_style(style) is label


# ----------------------------------------------------------------------------- labels as drawn

# The reader's LABEL styles, and texts that imitate the parameters inside t:"..."
LABEL_STYLES = [
    ('LABEL(f:"Arial",t:"ROAD",p:1,a:30,s:2.5g,c:#ff0000)', (30.0, 1, "#ff0000")),
    ('LABEL(f:"Arial",t:"첫줄\n둘째줄",a:90,s:3g,p:5,c:#000000)', (90.0, 5, "#000000")),
    ('LABEL(f:"Arial",t:"IN",p:1,a:-12.5,s:4g,c:#FFFF00)', (-12.5, 1, "#ffff00")),
    ('LABEL(f:"Arial",t:"a:45,p:9,c:#00ff00",s:2g)', (0.0, 1, None)),
    ('LABEL(f:"Arial",t:"say \\"a:45\\",(p:9)",p:3,c:#12abEF80)', (0.0, 3, "#12abef")),
    ('LABEL(f:"Arial",t:"")', (0.0, 1, None)),
    ("", (0.0, 1, None)),
    (None, (0.0, 1, None)),
]


@pytest.mark.parametrize("style, expected", LABEL_STYLES)
def test_label_params(qj, style, expected):
    assert qj._label_params(style) == expected


@pytest.mark.parametrize("anchor, expected", [
    (1, ("Left", "Base")), (2, ("Center", "Base")), (3, ("Right", "Base")),
    (4, ("Left", "Half")), (5, ("Center", "Half")), (6, ("Right", "Half")),
    (7, ("Left", "Top")), (8, ("Center", "Top")), (9, ("Right", "Top")),
    (10, ("Left", "Bottom")), (11, ("Center", "Bottom")), (12, ("Right", "Bottom")),
    (0, ("Left", "Base")), (13, ("Left", "Base")),
])
def test_anchor_alignment(qj, anchor, expected):
    assert qj._anchor_alignment(anchor) == expected


@pytest.mark.parametrize("color, ratio", [
    ("#000000", 18.82), ("#ff0000", 3.58), ("#0000ff", 7.70), ("#00ff00", 1.23),
    ("#ffffff", 1.12), ("#ffff00", 1.04), ("#fff4b0", 1.0),
])
def test_contrast_with_background(qj, color, ratio):
    assert qj._contrast_ratio(color, "#fff4b0") == pytest.approx(ratio, abs=0.01)
    assert qj._contrast_ratio("#fff4b0", color) == pytest.approx(ratio, abs=0.01)


@pytest.mark.parametrize("text, expected", [
    ("#FFF4B0", "#fff4b0"), ("#ff000080", "#ff0000"), (" #00ff00 ", "#00ff00"),
    ("fff4b0", None), ("#fff", None), ("#gggggg", None), ("", None), (None, None),
])
def test_hex_color(qj, text, expected):
    assert qj._hex_color(text) == expected


@pytest.mark.parametrize("colors, background, black", [
    # below 3:1 against the package's background: white, yellow, green
    ({"#ff0000", "#ffffff", "#ffff00", "#00ff00", "#0000ff", None}, "#FFF4B0",
     ["#00ff00", "#ffff00", "#ffffff"]),
    ({"#ff0000", "#0000ff"}, "#FFF4B0", []),
    (set(), "#FFF4B0", []),
    # against black, it is the dark colours that go
    ({"#0000ff", "#ffff00"}, "#000000", ["#0000ff"]),
    # a background that is no colour code: every colour is kept
    ({"#ffffff"}, "yellow", []),
])
def test_label_color_expression(qj, colors, background, black):
    text = qj._label_color_expression(colors, background)
    listed = sorted(c for c in ("#ff0000", "#ffffff", "#ffff00", "#00ff00", "#0000ff")
                    if "'{}'".format(c) in text)
    assert listed == black
    assert "@label_color IS NULL" in text and "THEN '#000000'" in text


# ----------------------------------------------------------------------------- DXF encoding

def _dxf(tmp_path, text, mode="w"):
    path = tmp_path / "t.dxf"
    if mode == "wb":
        path.write_bytes(text)
    else:
        path.write_text(text, encoding="ascii", newline="\r\n")
    return path


HEADER = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n{}\n  9\n$DWGCODEPAGE\n  3\nANSI_949\n  0\nENDSEC\n  0\nEOF\n"


@pytest.mark.parametrize("content, expected", [
    (HEADER.format("AC1024"), "AC1024"),
    (HEADER.format("AC1015"), "AC1015"),
    ("  0\nSECTION\n  2\nHEADER\n  9\n$DWGCODEPAGE\n  3\nANSI_949\n  0\nENDSEC\n  9\n$ACADVER\n  1\nAC1032\n",
     None),
    ("999\ncomment\n  0\nSECTION\n  2\nHEADER\n  9\n$INSBASE\n 10\n0.0\n 20\n0.0\n  9\n$ACADVER\n  1\nAC1027\n",
     "AC1027"),
    ("not a drawing at all\n", None),
    ("", None),
])
def test_dxf_acadver(qj, tmp_path, content, expected):
    assert qj._dxf_acadver(_dxf(tmp_path, content)) == expected


@pytest.mark.parametrize("content", [
    b"AutoCAD Binary DXF\r\n\x1a\x00" + b"\x00" * 40,
    b"\xef\xbb\xbf" + HEADER.format("AC1024").encode(),
])
def test_dxf_acadver_binary_and_bom(qj, tmp_path, content):
    expected = "AC1024" if content.startswith(b"\xef") else None
    assert qj._dxf_acadver(_dxf(tmp_path, content, "wb")) == expected


@pytest.mark.parametrize("max_pairs, expected", [(2, None), (3, None), (4, "AC1024")])
def test_dxf_acadver_reads_only_the_start(qj, tmp_path, max_pairs, expected):
    # $ACADVER's value is the 4th pair of HEADER
    assert qj._dxf_acadver(_dxf(tmp_path, HEADER.format("AC1024")), max_pairs=max_pairs) == expected


def test_dxf_acadver_missing_file(qj, tmp_path):
    assert qj._dxf_acadver(tmp_path / "nope.dxf") is None


@pytest.mark.parametrize("version, utf8", [
    ("AC1009", False), ("AC1015", False), ("AC1018", False), ("AC1021", True), ("AC1024", True),
    ("AC1032", True), (None, False), ("", False), ("ACxyz", False),
])
def test_dxf_text_is_utf8(qj, version, utf8):
    assert qj._dxf_text_is_utf8(version) is utf8


@pytest.fixture
def gdal_clean():
    from osgeo import gdal
    gdal.SetConfigOption("DXF_ENCODING", None)
    yield gdal
    gdal.SetConfigOption("DXF_ENCODING", None)


@pytest.mark.parametrize("version, env, expected", [
    ("AC1024", None, "UTF-8"),
    ("AC1015", None, None),
    ("AC1024", "CP949", None),
])
def test_configure_dxf_encoding(qj, tmp_path, monkeypatch, gdal_clean, version, env, expected):
    monkeypatch.delenv("DXF_ENCODING", raising=False)
    if env:
        monkeypatch.setenv("DXF_ENCODING", env)
    assert qj._configure_dxf_encoding(str(_dxf(tmp_path, HEADER.format(version)))) == expected
    assert gdal_clean.GetConfigOption("DXF_ENCODING") == (expected or env)


def test_configure_dxf_encoding_keeps_gdal_setting(qj, tmp_path, monkeypatch, gdal_clean):
    monkeypatch.delenv("DXF_ENCODING", raising=False)
    gdal_clean.SetConfigOption("DXF_ENCODING", "CP949")
    assert qj._configure_dxf_encoding(str(_dxf(tmp_path, HEADER.format("AC1024")))) is None
    assert gdal_clean.GetConfigOption("DXF_ENCODING") == "CP949"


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
def test_default_qpa_platform(qj, environ, platform, expected, value):
    env = dict(environ)
    assert qj._default_qpa_platform(env, platform) == expected
    assert env.get("QT_QPA_PLATFORM") == (value if value is not None else environ.get("QT_QPA_PLATFORM"))


@pytest.mark.parametrize("prefix, pkg, expected", [
    ("/opt/q", "/opt/q/share/qgis",
     ["/opt/q/python/plugins", "/opt/q/apps/qgis/python/plugins", "/opt/q/apps/qgis-ltr/python/plugins",
      "/opt/q/share/qgis/python/plugins"]),
    ("/usr", "/usr/share/qgis",
     ["/usr/python/plugins", "/usr/apps/qgis/python/plugins", "/usr/apps/qgis-ltr/python/plugins",
      "/usr/share/qgis/python/plugins"]),
    ("/opt/q", "", ["/opt/q/python/plugins", "/opt/q/apps/qgis/python/plugins",
                    "/opt/q/apps/qgis-ltr/python/plugins"]),
])
def test_processing_path_candidates(qj, prefix, pkg, expected):
    assert qj._processing_path_candidates(prefix, pkg) == [p.replace("/", os.sep) for p in expected]


def test_inject_processing_paths(qj, tmp_path, monkeypatch):
    import qgis.core
    prefix = tmp_path / "q"
    (prefix / "apps" / "qgis-ltr" / "python" / "plugins").mkdir(parents=True)
    (prefix / "python" / "plugins").mkdir(parents=True)
    (prefix / "share" / "qgis" / "python" / "plugins").mkdir(parents=True)
    fake_app = types.SimpleNamespace(prefixPath=lambda: str(prefix),
                                     pkgDataPath=lambda: str(prefix / "share" / "qgis"))
    monkeypatch.setattr(qgis.core, "QgsApplication", fake_app)
    already = str(prefix / "python" / "plugins")
    monkeypatch.setattr(sys, "path", ["/first", already])
    qj._inject_processing_paths()
    assert sys.path == ["/first", already,
                        str(prefix / "apps" / "qgis-ltr" / "python" / "plugins"),
                        str(prefix / "share" / "qgis" / "python" / "plugins")]


@pytest.mark.parametrize("known, expected", [
    ({"qgis:tilesxyzmbtiles", "native:tilesxyzmbtiles"}, "qgis:tilesxyzmbtiles"),
    ({"native:xyztilesmbtiles", "native:tilesxyzmbtiles"}, "native:tilesxyzmbtiles"),
    ({"native:xyztilesmbtiles", "qgis:xyztilesmbtiles"}, "qgis:xyztilesmbtiles"),
    ({"native:xyztilesmbtiles"}, "native:xyztilesmbtiles"),
    ({"native:buffer"}, None),
])
def test_find_tiles_alg_id(qj, monkeypatch, known, expected):
    import qgis.core
    registry = types.SimpleNamespace(algorithmById=lambda i: object() if i in known else None)
    monkeypatch.setattr(qgis.core, "QgsApplication",
                        types.SimpleNamespace(processingRegistry=lambda: registry))
    assert qj._find_tiles_alg_id() == expected


# ----------------------------------------------------------------------------- run parameters

ALL_DECLARED = ["EXTENT", "ZOOM_MIN", "ZOOM_MAX", "DPI", "TILE_FORMAT", "QUALITY", "METATILESIZE",
                "BACKGROUND_COLOR", "ANTIALIAS", "OUTPUT_FILE", "TILE_WIDTH"]
JOB = dict(REQUIRED, minz=10, maxz=14, dpi=96, quality=90, antialias=True, bg_color="#FFF4B0",
           margin_minutes=0.05, force_text=True)


@pytest.mark.parametrize("declared, expected_keys", [
    (ALL_DECLARED, ["EXTENT", "ZOOM_MIN", "ZOOM_MAX", "DPI", "TILE_FORMAT", "QUALITY", "METATILESIZE",
                    "BACKGROUND_COLOR", "ANTIALIAS", "OUTPUT_FILE"]),
    (["EXTENT", "ZOOM_MIN", "ZOOM_MAX", "DPI", "BACKGROUND_COLOR", "TILE_FORMAT", "QUALITY",
      "METATILESIZE", "OUTPUT_FILE"],
     ["EXTENT", "ZOOM_MIN", "ZOOM_MAX", "DPI", "TILE_FORMAT", "QUALITY", "METATILESIZE",
      "BACKGROUND_COLOR", "OUTPUT_FILE"]),
    (["OUTPUT_FILE"], ["OUTPUT_FILE"]),
])
def test_tile_params(qj, declared, expected_keys):
    params = qj._tile_params(JOB, "1.0,2.0,3.0,4.0 [EPSG:4326]", declared)
    assert list(params) == expected_keys
    values = {"EXTENT": "1.0,2.0,3.0,4.0 [EPSG:4326]", "ZOOM_MIN": 10, "ZOOM_MAX": 14, "DPI": 96,
              "TILE_FORMAT": 1, "QUALITY": 90, "METATILESIZE": 1, "BACKGROUND_COLOR": "#FFF4B0",
              "ANTIALIAS": True, "OUTPUT_FILE": REQUIRED["out_temp"]}
    assert params == {k: values[k] for k in expected_keys}


def test_tile_params_need_output_file(qj):
    with pytest.raises(RuntimeError, match="^OUTPUT_FILE 파라미터가 없습니다\\.$"):
        qj._tile_params(JOB, "x", [n for n in ALL_DECLARED if n != "OUTPUT_FILE"])


class FakeSetting:
    def __init__(self, value):
        self.value = value


class FakeConfig:
    MAX_THREADS = "MAX_THREADS"

    def __init__(self, value=8, present=True):
        self.settings = {"MAX_THREADS": FakeSetting(value)} if present else {}


class FakeWriter:
    """Stands for the tiles algorithm's MBTiles writer: notes how many writes overlap."""

    def __init__(self):
        self.active = 0
        self.most = 0
        self.written = []

    def write_tile(self, tile, image):
        self.active += 1
        self.most = max(self.most, self.active)
        time.sleep(0.002)
        self.written.append(tile)
        self.active -= 1


def fake_tiles_module():
    # a fresh class each time: the wrapper is put on the class, once
    return types.SimpleNamespace(MBTilesWriter=type("MBTilesWriter", (FakeWriter,), {}))


@pytest.mark.parametrize("alg_id, declared, present, writer, threads, result, params, setting", [
    # QGIS 3.22: the framework setting, kept (0) or set for this process
    ("qgis:tilesxyzmbtiles", ["EXTENT", "OUTPUT_FILE"], True, True, 0, 8, {}, 8),
    ("qgis:tilesxyzmbtiles", ["EXTENT", "OUTPUT_FILE"], True, True, 2, 2, {}, 2),
    # a thread-count parameter where the algorithm declares one
    ("qgis:tilesxyzmbtiles", ["EXTENT", "THREADS", "OUTPUT_FILE"], True, True, 3, 3,
     {"THREADS": 3}, 8),
    ("qgis:tilesxyzmbtiles", ["EXTENT", "max_threads"], True, True, 0, None, {}, 8),
    # a writer that cannot be wrapped renders one tile at a time
    ("qgis:tilesxyzmbtiles", ["EXTENT", "OUTPUT_FILE"], True, False, 0, 1, {}, 1),
    ("qgis:tilesxyzmbtiles", ["EXTENT", "THREADS"], True, False, 4, 1, {"THREADS": 1}, 8),
    ("qgis:tilesxyzmbtiles", ["EXTENT"], False, True, 2, None, {}, None),
    # other algorithms are left to themselves
    ("native:tilesxyzmbtiles", ["EXTENT", "THREADS"], True, True, 2, None, {}, 8),
])
def test_prepare_tile_threads(qj, alg_id, declared, present, writer, threads, result, params,
                              setting):
    config = FakeConfig(8, present)
    module = fake_tiles_module() if writer else types.SimpleNamespace()
    got = {}
    assert qj._prepare_tile_threads(alg_id, declared, got, threads, config=config,
                                    tiles_module=module) == result
    assert got == params
    if present:
        assert config.settings["MAX_THREADS"].value == setting


def test_serialized_writes_take_turns(qj):
    import threading

    module = fake_tiles_module()
    assert qj._serialize_tile_writes(module) and qj._serialize_tile_writes(module)
    writer = module.MBTilesWriter()
    workers = [threading.Thread(target=lambda n=n: [writer.write_tile((n, i), None)
                                                    for i in range(20)]) for n in range(4)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    # wrapped once although asked twice, and no two writes at once: every tile arrives
    assert writer.most == 1
    assert sorted(writer.written) == [(n, i) for n in range(4) for i in range(20)]


# Deliveries as (zoom, name) after the levels were announced as (zoom, count); "+z:n" in the
# list announces level z with n tiles at that point.
@pytest.mark.parametrize("announced, deliveries, written", [
    ([(12, 1), (13, 2)], [(12, "a"), (13, "b"), (13, "c")], ["a", "b", "c"]),
    # later levels come first: held, then written in the order they came
    ([(12, 1), (13, 2), (14, 2)], [(14, "d"), (13, "b"), (14, "e"), (12, "a"), (13, "c")],
     ["a", "b", "c", "d", "e"]),
    # a level without tiles is passed over
    ([(12, 1), (13, 0), (14, 1)], [(14, "c"), (12, "a")], ["a", "c"]),
    # a level announced after the one before it is complete
    ([(12, 1)], [(12, "a"), "+13:1", (13, "b")], ["a", "b"]),
])
def test_zoom_order_writes_levels_one_after_the_other(qj, announced, deliveries, written):
    order = qj._ZoomOrder(backlog=8)
    for zoom, count in announced:
        order.expect(zoom, count)
    got = []
    for item in deliveries:
        if isinstance(item, str):
            zoom, count = item[1:].split(":")
            order.expect(int(zoom), int(count))
            continue
        order.deliver(item[0], lambda name=item[1]: got.append(name))
    assert got == written


def _full_backlog(qj, backlog, later):
    """A _ZoomOrder with level 12 (one tile) still to come, its backlog filled with tiles "b",
    "c", ... of level 13 (later of them), and a thread delivering one more, which waits."""
    import threading

    order = qj._ZoomOrder(backlog=backlog)
    order.expect(12, 1)
    order.expect(13, later)
    got = []
    names = [chr(ord("b") + i) for i in range(later)]
    for name in names[:backlog]:
        order.deliver(13, lambda name=name: got.append(name))
    waiting = threading.Thread(target=order.deliver,
                               args=(13, lambda: got.append(names[backlog])))
    waiting.start()
    waiting.join(0.3)
    assert waiting.is_alive() and got == []  # the backlog is full: the thread waits
    return order, got, waiting


def test_zoom_order_holds_at_most_its_backlog(qj):
    order, got, waiting = _full_backlog(qj, backlog=2, later=3)
    order.deliver(12, lambda: got.append("a"))
    waiting.join(5)
    assert not waiting.is_alive() and got == ["a", "b", "c", "d"]


def test_zoom_order_after_a_failure(qj):
    order, got, waiting = _full_backlog(qj, backlog=1, later=2)
    order.fail()  # a tile of level 12 failed: the waiting thread returns, nothing is written
    waiting.join(5)
    assert not waiting.is_alive()
    order.deliver(12, lambda: got.append("a"))
    assert got == []


class FakeMetaTile:
    def __init__(self, z, x):
        self.tiles = [(0, 0, types.SimpleNamespace(z=z, x=x, y=0))]


class ClosingWriter(FakeWriter):
    closed = False

    def close(self):
        self.closed = True


def _tiles_by_level(module, levels, render, workers=2):
    """The tiles algorithm's loop over zoom levels (one pool per level, its results read),
    then the writer closed."""
    writer = module.MBTilesWriter()
    for zoom, count in levels:
        metatiles = [FakeMetaTile(zoom, x) for x in range(count)]
        with module.ThreadPoolExecutor(max_workers=workers) as pool:
            for _ in pool.map(lambda m: render(m, writer), metatiles):
                pass
    writer.close()
    return writer


def _fake_module():
    from concurrent.futures import ThreadPoolExecutor
    return types.SimpleNamespace(MBTilesWriter=type("MBTilesWriter", (ClosingWriter,), {}),
                                 ThreadPoolExecutor=ThreadPoolExecutor)


def test_overlapping_zoom_levels(qj):
    """The first level's one slow tile no longer holds back the next levels; the writer still
    gets the levels in order, every tile once, and is closed after the last."""
    import threading

    module = _fake_module()
    assert qj._overlap_zoom_levels(module, backlog=4) and qj._overlap_zoom_levels(module)
    first_done = threading.Event()
    rendered_meanwhile = []

    def render(metatile, writer):
        tile = metatile.tiles[0][2]
        if tile.z == 12:
            time.sleep(0.5)
            first_done.set()
        elif not first_done.is_set():
            rendered_meanwhile.append((tile.z, tile.x))
        writer.write_tile(tile, None)

    writer = _tiles_by_level(module, [(12, 1), (13, 1), (14, 4), (15, 12)], render)
    assert rendered_meanwhile  # other levels drew while the first tile was drawn
    assert [t.z for t in writer.written] == [12, 13] + [14] * 4 + [15] * 12
    assert sorted((t.z, t.x) for t in writer.written) == sorted(
        [(12, 0), (13, 0)] + [(14, x) for x in range(4)] + [(15, x) for x in range(12)])
    assert writer.closed and writer.most == 1


def test_overlapping_zoom_levels_raise_a_tile_error_at_close(qj):
    module = _fake_module()
    assert qj._overlap_zoom_levels(module, backlog=1)

    def render(metatile, writer):
        tile = metatile.tiles[0][2]
        if tile.z == 12:
            time.sleep(0.2)
            raise RuntimeError("tile 12 failed")
        writer.write_tile(tile, None)

    with pytest.raises(RuntimeError, match="tile 12 failed"):
        _tiles_by_level(module, [(12, 1), (13, 3), (14, 3)], render)


@pytest.mark.parametrize("alg_id, color, patched, background", [
    ("qgis:tilesxyzmbtiles", "#FFF4B0", True, "#fff4b0"),
    ("qgis:tilesxyzmbtiles", "255,244,176", True, "#fff4b0"),
    ("qgis:tilesxyzmbtiles", "not a colour", False, "#ffffff"),
    ("qgis:tilesxyzmbtiles", "rgba(255,244,176,0.5)", False, "#ffffff"),
    ("native:tilesxyzmbtiles", "#FFF4B0", False, "#ffffff"),
])
def test_apply_tile_background(qj, alg_id, color, patched, background):
    from qgis.core import QgsMapSettings
    module = types.SimpleNamespace(QgsMapSettings=QgsMapSettings)
    assert qj._apply_tile_background(alg_id, color, tiles_module=module) is patched
    settings = module.QgsMapSettings()
    assert isinstance(settings, QgsMapSettings)
    assert settings.backgroundColor().name() == background


# ----------------------------------------------------------------------------- files

def test_safe_remove(qj, tmp_path):
    f = tmp_path / "a.mbtiles"
    f.write_bytes(b"x")
    d = tmp_path / "folder.mbtiles"
    d.mkdir()
    qj._safe_remove(str(f))
    qj._safe_remove(str(d))
    qj._safe_remove(str(tmp_path / "missing"))
    assert not f.exists() and d.is_dir()


@pytest.mark.parametrize("text, expected", [
    ("DXF를 열 수 없습니다(OGR).", "DXF를 열 수 없습니다(OGR)."),
    ("", ""),
    # QGIS hands an algorithm's Python error on with its whole traceback: the last line names it
    ("Traceback (most recent call last):\n  File \"alg.py\", line 3, in run\nKeyError: 'ZOOM'\n",
     "KeyError: 'ZOOM'"),
    ("첫 줄\n둘째 줄", "첫 줄\n둘째 줄"),
], ids=["own message", "empty", "traceback text", "two lines"])
def test_fatal_text(qj, text, expected):
    assert qj._fatal_text(RuntimeError(text)) == expected


def test_size_check_line_and_reply(qj, tmp_path):
    line = qj._size_check_line(9706041, 1000000, (0.0, 0.0, 198236.0, 551995.0),
                               (124.7, 127.0, 32.5, 37.6))
    assert line == ("SIZE_CHECK: total=9706041 limit=1000000 src=0.0,0.0,198236.0,551995.0 "
                    "lonlat=124.7,32.5,127.0,37.6")
    reply = tmp_path / "size_reply"
    clock = iter(range(100))
    # no answer within the time given: no
    assert qj._await_size_reply(str(reply), clock=lambda: next(clock), sleep=lambda s: None,
                                timeout=3) is False
    reply.write_text("go\n", encoding="utf-8")
    assert qj._await_size_reply(str(reply), sleep=lambda s: None) is True
    reply.write_text("stop", encoding="utf-8")
    assert qj._await_size_reply(str(reply), sleep=lambda s: None) is False


def test_job_size_guard_members(qj, tmp_path):
    from conftest import driver_job, write_job
    base = driver_job("a.dxf", "a.mbtiles", "t.mbtiles", 5186, 6, 18)
    assert qj._read_job(str(write_job(tmp_path / "j1.json", **base)))["max_tiles"] == 0
    job = qj._read_job(str(write_job(tmp_path / "j2.json", max_tiles=1000000,
                                     size_reply="r", **base)))
    assert (job["max_tiles"], job["size_reply"]) == (1000000, "r")


@pytest.mark.parametrize("error, line", [
    (KeyError("dxf"), "[FATAL] 'dxf'"),
    (RuntimeError("DXF를 열 수 없습니다(OGR)."), "[FATAL] DXF를 열 수 없습니다(OGR)."),
    # the error's own text and nothing else, also when it is empty (the host strips the blank)
    (RuntimeError(), "[FATAL] "),
    (RuntimeError("첫 줄\n둘째 줄"), "[FATAL] 첫 줄\n둘째 줄"),
], ids=["missing member", "own message", "empty message", "two lines"])
def test_fatal_path_prints_the_error_text(qj, capsys, monkeypatch, error, line):
    def failing_main(job_path):
        raise error
    monkeypatch.setattr(qj, "main", failing_main)
    assert qj._run(["qgis_job.py", "job.json"]) == 2
    captured = capsys.readouterr()
    assert captured.out == line + "\n"
    assert captured.err.startswith("Traceback (most recent call last)")


def test_entry_returns_the_status_of_main(qj, capsys, monkeypatch):
    monkeypatch.setattr(qj, "main", lambda job_path: 0)
    assert qj._run(["qgis_job.py", "job.json", "ignored"]) == 0
    assert capsys.readouterr().out == ""


def test_importable_without_qgis():
    """The pure parts load and work where QGIS's modules cannot be imported at all."""
    import subprocess
    from conftest import SCRIPT
    code = (
        "import sys, importlib.util\n"
        "sys.modules['qgis'] = None  # any import of qgis.* now fails\n"
        "spec = importlib.util.spec_from_file_location('qj', sys.argv[1])\n"
        "qj = importlib.util.module_from_spec(spec); spec.loader.exec_module(qj)\n"
        "print(qj.estimate_tiles((-180.0, 180.0, -90.0, 90.0), 0, 1))\n"
        "fb = qj.PrintFeedback(clock=lambda: 0.0); fb.setProgress(2.5); fb.pushInfo('info')\n"
        "try:\n"
        "    qj._find_tiles_alg_id()\n"
        "except ImportError:\n"
        "    print('no qgis')\n")
    out = subprocess.run([sys.executable, "-c", code, str(SCRIPT)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=True).stdout.decode()
    assert out.splitlines() == ["([(0, 6), (1, 12)], 18)", "PROGRESS 2%", "info", "no qgis"]


# ----------------------------------------------------------------------------- label order

def _adversary_keys(qj, n):
    """Keys on which the sort's partitions go as badly as they can (McIlroy's adversary: every
    comparison is answered as late as possible), which drives it into its depth limit and its
    heap sort."""
    gas = n
    values = [gas] * n
    solid = [0]
    candidate = [0]

    def less(x, y):
        if values[x] == gas and values[y] == gas:
            values[x if x == candidate[0] else y] = solid[0]
            solid[0] += 1
        if values[x] == gas:
            candidate[0] = x
        elif values[y] == gas:
            candidate[0] = y
        return values[x] < values[y]

    qj._cxx_sort(list(range(n)), less)
    return [-v for v in values]  # the labels' sort puts larger keys first


def _sort_cases(qj):
    import random
    rnd = random.Random(5)
    cases = {"empty": [], "one": [3.0], "two equal": [2.0, 2.0]}
    for n in (5, 16, 17, 18, 33, 100, 1000, 4000):
        # label areas: few distinct sizes, so most labels tie with many others
        cases["ties {}".format(n)] = [float(rnd.choice((120.5, 88.25, 300.0))) for _ in range(n)]
        cases["mixed {}".format(n)] = [round(rnd.uniform(0, 50)) * 1.5 for _ in range(n)]
    cases["all equal"] = [7.0] * 200
    cases["ascending"] = [float(i // 3) for i in range(300)]
    cases["descending"] = [float(-(i // 3)) for i in range(300)]
    cases["adversary"] = [float(v) for v in _adversary_keys(qj, 2000)]
    return cases


def test_label_order_is_the_cxx_library_sort(qj):
    """Labels of equal size overlap in the order the engine's std::sort leaves them; the job's
    sort gives that same order, heap-sort fallback included, for every case."""
    probe = os.environ.get("RASTREL_CXX_SORT_PROBE")
    if not probe:
        pytest.skip("the C++ sort probe is built and named by ctest")
    cases = _sort_cases(qj)
    lines = "".join(" ".join(repr(k) for k in keys) + "\n" for keys in cases.values())
    out = subprocess.run([probe], input=lines, capture_output=True, text=True, check=True)
    expected = out.stdout.split("\n")
    for (name, keys), line in zip(cases.items(), expected):
        got = qj._cxx_sort(list(range(len(keys))), lambda a, b, k=keys: k[a] > k[b])
        assert got == [int(i) for i in line.split()], name
    # the orders are not simply stable: a stable sort differs on the tied cases
    ties = cases["ties 1000"]
    assert qj._cxx_sort(list(range(1000)), lambda a, b: ties[a] > ties[b]) != sorted(
        range(1000), key=lambda i: -ties[i])


@pytest.mark.parametrize("style, template, colors", [
    ("PEN(c:#10b5eb)", "PEN(c:#@0)", ["#10b5eb"]),
    ('PEN(c:#00FF00,w:0.5g,p:"1.27g 0.254g")', 'PEN(c:#@0,w:0.5g,p:"1.27g 0.254g")',
     ["#00FF00"]),
    ("BRUSH(fc:#ffbf00);PEN(c:#000000)", "BRUSH(fc:#@0);PEN(c:#@1)", ["#ffbf00", "#000000"]),
    # a colour with alpha stays part of the style, and so do styles without colour
    ("PEN(c:#10b5eb80)", "PEN(c:#10b5eb80)", []),
    ("PEN(w:1g)", "PEN(w:1g)", []),
    # more colours than placeholders: the style is its own template
    ("PEN(c:#000001);PEN(c:#000002);PEN(c:#000003);PEN(c:#000004);PEN(c:#000005)",
     "PEN(c:#000001);PEN(c:#000002);PEN(c:#000003);PEN(c:#000004);PEN(c:#000005)", []),
])
def test_style_template(qj, style, template, colors):
    assert qj._style_template(style) == (template, colors)
    if colors:
        probe = qj._probe_style(template)
        assert qj._style_template(probe)[1] == list(qj.SENTINEL_COLORS[:len(colors)])


@pytest.mark.parametrize("platform, libc, shared", [
    ("linux", "libc.so.6", True),
    ("linux", "libc-that-is-not-there.so", False),
    ("win32", "libc.so.6", False),
])
def test_share_malloc_arena(qj, platform, libc, shared):
    assert qj._share_malloc_arena(libc, platform) is shared


@pytest.mark.parametrize("source, size, tiles, chosen", [
    # the example drawing (40 kB, 34 tiles) is read again faster than it is copied
    ("auto", 40002, 34, "ogr"),
    ("auto", 12000000, 156, "indexed"),
    ("auto", 4000000, 1, "indexed"),
    ("auto", 3999999, 1, "ogr"),
    # a source named in the job stays
    ("ogr", 12000000, 156, "ogr"),
    ("indexed", 100, 1, "indexed"),
])
def test_render_source_resolved(qj, source, size, tiles, chosen):
    job = dict(REQUIRED, render_source=source)
    resolved = qj._resolve_render_source(job, tiles, size=size)
    assert resolved["render_source"] == chosen and job["render_source"] == source


@pytest.mark.parametrize("estimate, between", [
    # one tile at 12 and 13: the unsorted twin draws down to halfway between 13 and 14
    ([(12, 1), (13, 1), (14, 4), (15, 12)], (13, 14)),
    ([(16, 1), (17, 2)], (16, 17)),
    # every level a single tile: the twin draws them all
    ([(14, 1), (15, 1)], "all"),
    # already the first level needs more than one tile: no twin
    ([(12, 2), (13, 4)], None),
])
def test_whole_drawing_scale(qj, estimate, between):
    from qgis.core import QgsMapSettings, QgsRectangle, QgsCoordinateReferenceSystem
    from qgis.PyQt.QtCore import QSize

    def render_scale(zoom):
        # the scale QGIS itself gives a 256-pixel tile of the zoom level, at 96 dpi
        settings = QgsMapSettings()
        settings.setDestinationCrs(QgsCoordinateReferenceSystem("EPSG:3857"))
        settings.setOutputSize(QSize(256, 256))
        settings.setOutputDpi(96)
        side = 2 * 3.141592653589793 * 6378137.0 / 2 ** zoom
        settings.setExtent(QgsRectangle(14135000.0, 4518000.0, 14135000.0 + side,
                                        4518000.0 + side))
        return settings.scale()

    scale = qj._whole_drawing_scale(estimate, 96)
    if between is None:
        assert scale is None
    elif between == "all":
        assert scale == 0.0
    else:
        low, high = between
        assert render_scale(high) * 1.2 < scale < render_scale(low) / 1.2


# ----------------------------------------------------------------------------- two processes

def test_progress_over_two_processes(qj, capsys):
    """This process's tiles (30) and the worker's (90) make one 0-100 progress; a part never
    goes back, and a worker's report without a worker is ignored."""
    clock = FakeClock()
    feedback = qj.PrintFeedback(clock=clock, shares=(30, 90))
    printed = []
    for part, value, at in [(0, 40.0, 0.1), (1, 50.0, 0.2), (1, 60.0, 0.3), (1, 30.0, 0.4),
                            (0, 100.0, 0.5), (1, 100.0, 0.6)]:
        clock.now = at
        (feedback.setProgress if part == 0 else feedback.worker_progress)(value)
        printed.append(capsys.readouterr().out)
    # 10, 47.5 (odd: dropped), 55 (odd), 55 again (the worker's 30 counts as its 60), 70, 100
    assert printed == ["PROGRESS 10%\n", "", "", "", "PROGRESS 70%\n", "PROGRESS 100%\n"]
    alone = qj.PrintFeedback(clock=clock)
    alone.worker_progress(50.0)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("processes, zooms, alg_id, source, split", [
    (2, (12, 17), "qgis:tilesxyzmbtiles", "indexed", (15, 17)),
    (2, (12, 16), "qgis:tilesxyzmbtiles", "indexed", (14, 16)),
    (4, (16, 17), "qgis:tilesxyzmbtiles", "indexed", (17, 17)),
    # one process unless two are asked for, and never for a single zoom level
    (0, (12, 17), "qgis:tilesxyzmbtiles", "indexed", None),
    (1, (12, 17), "qgis:tilesxyzmbtiles", "indexed", None),
    (2, (17, 17), "qgis:tilesxyzmbtiles", "indexed", None),
    # a drawing read from the DXF, or another algorithm, stays in one process
    (2, (12, 17), "qgis:tilesxyzmbtiles", "ogr", None),
    (2, (12, 17), "native:tilesxyzmbtiles", "indexed", None),
])
def test_worker_zooms(qj, processes, zooms, alg_id, source, split):
    job = dict(REQUIRED, processes=processes, render_source=source)
    estimate = [(z, 4 ** (z - zooms[0])) for z in range(zooms[0], zooms[1] + 1)]
    assert qj._worker_zooms(job, estimate, alg_id) == split


def _mbtiles(path, tiles, minzoom, maxzoom):
    import sqlite3
    con = sqlite3.connect(path)
    con.executescript(
        "CREATE TABLE tiles (zoom_level INTEGER NOT NULL,tile_column INTEGER NOT NULL,"
        "tile_row INTEGER NOT NULL,tile_data BLOB NOT NULL,"
        "UNIQUE (zoom_level, tile_column, tile_row));"
        "CREATE TABLE metadata (name TEXT, value TEXT);")
    con.executemany("INSERT INTO metadata VALUES (?, ?)",
                    [("minzoom", str(minzoom)), ("maxzoom", str(maxzoom)), ("format", "jpg")])
    con.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)", tiles)
    con.commit()
    con.close()
    return str(path)


def _content(path):
    import sqlite3
    con = sqlite3.connect(path)
    try:
        return (sorted(con.execute("SELECT * FROM tiles")),
                dict(con.execute("SELECT name, value FROM metadata")))
    finally:
        con.close()


def test_merge_packages(qj, tmp_path):
    own = _mbtiles(tmp_path / "own.mbtiles", [(12, 1, 2, b"a"), (13, 2, 4, b"b")], 12, 13)
    part = _mbtiles(tmp_path / "part.mbtiles", [(14, 4, 8, b"c"), (15, 8, 16, b"d")], 14, 15)
    qj._merge_packages(own, part, 12, 15)
    tiles, metadata = _content(own)
    assert tiles == [(12, 1, 2, b"a"), (13, 2, 4, b"b"), (14, 4, 8, b"c"), (15, 8, 16, b"d")]
    assert metadata == {"minzoom": "12", "maxzoom": "15", "format": "jpg"}


def test_merge_packages_all_or_nothing(qj, tmp_path):
    """A tile both packages hold stops the merge, and the package stays as it was."""
    own = _mbtiles(tmp_path / "own.mbtiles", [(12, 1, 2, b"a")], 12, 12)
    part = _mbtiles(tmp_path / "part.mbtiles", [(13, 2, 4, b"c"), (12, 1, 2, b"x")], 13, 13)
    before = _content(own)
    import sqlite3
    with pytest.raises(sqlite3.IntegrityError):
        qj._merge_packages(own, part, 12, 13)
    assert _content(own) == before


# ----------------------------------------------------------------------------- painting off the lock

def _stroke_scene(width=192):
    """A curved, self-crossing path and a round-joined pen, as the texts' buffers are drawn."""
    from qgis.PyQt.QtCore import Qt
    from qgis.PyQt.QtGui import QColor, QPainterPath, QPen

    path = QPainterPath()
    path.setFillRule(Qt.WindingFill)
    path.moveTo(8, 8)
    for i in range(1, 40):
        x = 8 + (i * 37) % (width - 16)
        y = 8 + (i * 53) % (width - 16)
        path.cubicTo(x, 8, 8, y, x, y)
    path.closeSubpath()
    pen = QPen(QColor(255, 255, 255))
    pen.setWidthF(3.78)
    pen.setJoinStyle(Qt.RoundJoin)
    return path, pen


def _draw_scene(draw, path, pen, width=192, angle=17.0):
    from qgis.PyQt.QtCore import Qt
    from qgis.PyQt.QtGui import QColor, QImage, QPainter

    image = QImage(width, width, QImage.Format_ARGB32_Premultiplied)
    image.fill(QColor("#FFF4B0"))
    painter = QPainter(image)
    painter.setRenderHint(QPainter.Antialiasing, True)
    painter.translate(width / 2.0 + 0.37, 0.81)
    painter.rotate(angle)
    painter.setPen(pen)
    painter.setBrush(Qt.NoBrush)
    draw(painter, path)
    painter.setPen(Qt.NoPen)
    painter.setBrush(QColor("#1e90ff"))
    draw(painter, path)
    painter.end()
    return image


def _pyqt_draw(painter, path):
    painter.drawPath(path)


def test_unlocked_draw_path_draws_what_pyqt_draws_and_lets_other_threads_run(qj):
    import threading

    path, pen = _stroke_scene()
    draw = qj._unlocked_draw_path()
    expected = _draw_scene(_pyqt_draw, path, pen)
    assert _draw_scene(draw, path, pen) == expected
    assert expected != _draw_scene(_pyqt_draw, path, pen, angle=18.0)  # the scene shows the angle

    # One call that takes a while (a wide pen over a long path of curves): another Python
    # thread must get to run in the middle of it, which it cannot while PyQt holds the lock.
    from qgis.PyQt.QtGui import QImage, QPainter, QPainterPath
    big = QPainterPath(path)
    for i in range(120):
        big.addPath(path.translated(i % 7, i % 5))
    image = QImage(256, 256, QImage.Format_ARGB32_Premultiplied)
    painter = QPainter(image)
    painter.setRenderHint(QPainter.Antialiasing, True)
    painter.setPen(pen)
    stamps, stop = [], threading.Event()

    def spin():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.05)
        start = time.perf_counter()
        draw(painter, big)
        end = time.perf_counter()
    finally:
        stop.set()
        spinner.join()
        painter.end()
    duration = end - start
    assert duration > 0.1, "the call is too short to tell: {:.3f} s".format(duration)
    # a thread switch may come just before or after the call, never in its middle third
    middle = [t for t in stamps if start + duration / 3 < t < end - duration / 3]
    assert middle, "no other thread ran during {:.3f} s of drawing".format(duration)


class _NoExports:
    pass


def _missing_library(name):
    raise OSError("{}: cannot open shared object file".format(name))


@pytest.mark.parametrize("loader", [_missing_library, lambda name: _NoExports()],
                         ids=["library not found", "export not found"])
def test_unlocked_draw_path_falls_back_to_pyqt(qj, loader):
    path, pen = _stroke_scene()
    draw = qj._unlocked_draw_path(loader=loader)
    assert _draw_scene(draw, path, pen) == _draw_scene(_pyqt_draw, path, pen)


@pytest.mark.parametrize("version, os_name, library", [
    ("5.15.8", "posix", "libQt5Gui.so.5"),
    ("6.5.3", "posix", "libQt6Gui.so.6"),
    ("5.15.13", "nt", "Qt5Gui.dll"),
    ("6.8.0", "nt", "Qt6Gui.dll"),
])
def test_qt_gui_library_names(qj, version, os_name, library):
    assert qj._qt_gui_library(version, os_name) == library


# ----------------------------------------------------------------------------- labels painted over

@pytest.fixture(scope="module")
def gui_app():
    """Fonts need a GUI application; offscreen, one for the module."""
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from qgis.PyQt.QtWidgets import QApplication
    app = QApplication.instance() or QApplication(["test_pure"])
    yield app


LABEL_WORDS = ("서울", "도로", "측점", "맨홀", "경계점", "BM", "1-23", "345-6", "A동")


def _placed_labels(count, seed, alpha=255, side=256):
    """count labels as the text layer places them: random words (one or two lines), corners
    and angles over a side x side tile, four colours."""
    import random
    import threading

    from qgis.PyQt.QtCore import Qt
    from qgis.PyQt.QtGui import QColor, QFont, QFontMetricsF, QPainterPath

    rng = random.Random(seed)
    font = QFont("Arial")
    font.setPixelSize(13)
    metrics = QFontMetricsF(font)
    placed = []
    for _ in range(count):
        lines = [" ".join(rng.choice(LABEL_WORDS) for _ in range(rng.randint(1, 2)))
                 for _ in range(rng.choice((1, 1, 1, 2)))]
        advances = [metrics.horizontalAdvance(line) for line in lines]
        rows = []
        for i, line in enumerate(lines):
            outline = QPainterPath()
            outline.setFillRule(Qt.WindingFill)
            outline.addText(0.0, 0.0, font, line)
            rows.append(((max(advances) - advances[i]) / 2.0,
                         -0.25 * metrics.ascent() - (len(lines) - 1 - i) * metrics.height(),
                         outline, threading.Lock()))
        color = QColor(rng.choice(("#000000", "#ff0000", "#0000ff", "#008000")))
        color.setAlpha(alpha)
        placed.append(((rng.uniform(-20, side), rng.uniform(0, side + 20)),
                       rng.choice((0.0, -30.0, -90.0, 45.0, rng.uniform(-180, 180))), rows,
                       color))
    return placed


def _label_tile(qj, placed, hidden=(), clip=None, side=256):
    from qgis.PyQt.QtCore import QRectF, Qt
    from qgis.PyQt.QtGui import QColor, QImage, QPainter, QPen

    pen = QPen(QColor(255, 255, 255))
    pen.setWidthF(3.78)
    pen.setJoinStyle(Qt.RoundJoin)
    image = QImage(side, side, QImage.Format_ARGB32_Premultiplied)
    image.fill(QColor("#FFF4B0"))
    painter = QPainter(image)
    painter.setRenderHint(QPainter.Antialiasing, True)
    if clip is not None:
        painter.setClipRect(QRectF(*clip))
    draw = qj._unlocked_draw_path()
    found = qj._hidden_labels(painter, placed, pen, draw) if hidden is None else set(hidden)
    qj._draw_labels(painter, placed, pen, draw, found)
    painter.end()
    return image, found


@pytest.mark.parametrize("count, alpha, clip, hides", [
    (1500, 255, None, True),    # a pile: most labels lie under later ones
    (1500, 128, None, True),    # see-through texts: only their opaque buffers hide others
    (1500, 255, (0.5, 0.5, 200.3, 200.3), False),  # a clipped painter: nothing is left out
    (40, 255, None, False),     # a few labels: not worth looking
])
def test_labels_painted_over_are_left_out_and_the_tile_stays_the_same(qj, gui_app, count, alpha,
                                                                      clip, hides):
    placed = _placed_labels(count, seed=count + alpha, alpha=alpha)
    everything, _ = _label_tile(qj, placed, hidden=(), clip=clip)
    culled, hidden = _label_tile(qj, placed, hidden=None, clip=clip)
    assert culled == everything
    assert bool(hidden) is hides
    if hides:
        assert len(hidden) > count // 4
        # the last label drawn lies on top of everything
        assert len(placed) - 1 not in hidden


def test_shared_outlines_are_drawn_holding_their_lock(qj, gui_app):
    """Outlines are shared by the render threads and drawn without Python's lock; a path works
    out its drawing form on first use, so each is drawn holding its own lock (two threads
    drawing one new path at once once left a render stroking for ever)."""
    from qgis.PyQt.QtCore import Qt
    from qgis.PyQt.QtGui import QColor, QImage, QPainter, QPen

    placed = _placed_labels(1500, seed=7)
    locks = {id(outline): lock for _, _, rows, _ in placed for _, _, outline, lock in rows}
    held = []
    draw = qj._unlocked_draw_path()

    def checking_draw(painter, path):
        held.append(locks[id(path)].locked())
        draw(painter, path)

    pen = QPen(QColor(255, 255, 255))
    pen.setWidthF(3.78)
    pen.setJoinStyle(Qt.RoundJoin)
    image = QImage(256, 256, QImage.Format_ARGB32_Premultiplied)
    painter = QPainter(image)
    hidden = qj._hidden_labels(painter, placed, pen, checking_draw)
    qj._draw_labels(painter, placed, pen, checking_draw, hidden)
    painter.end()
    assert hidden and len(held) > len(placed) and all(held)
