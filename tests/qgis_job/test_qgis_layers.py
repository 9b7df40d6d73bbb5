# -*- coding: utf-8 -*-
"""DXF layers, labels, text encoding and the tiles algorithm's set-up, inside a real QGIS.

One probe process (qgis_probe.py) starts QGIS the way the job script does and runs the
script's own functions for every request below; the tests read its report.
"""
import json
import os

import pytest

import dxf_fixtures
from conftest import run_probe
from test_pure import LABEL_STYLES

SHOW_EXPR = "geometry_type($geometry) = 'Point'"

# Sublayer rules, run against stand-in layers so that every branch is reachable whatever QGIS
# reports for a real DXF: (id, request, expected).
D = "/data/도면.dxf"
FAKE_CASES = [
    ("base invalid",
     {"sources": {}, "force_text": True},
     {"error": "DXF를 열 수 없습니다(OGR).", "lines": [], "added": []}),
    ("no sublayers, text field",
     {"sources": {D: {"fields": ["Layer", "Text"], "descriptions": []}}, "force_text": True},
     {"lines": ["[TEXT_FORCE] base: True (labels ON field=Text)"],
      "layers": [[D, "DXF_BASE", "EPSG:5186", True, "Text"]], "added": [D]}),
    ("no sublayers, no text field",
     {"sources": {D: {"fields": ["Layer", "Handle"], "descriptions": []}}, "force_text": True},
     {"lines": ["[TEXT_FORCE] base: False (no text field)"],
      "layers": [[D, "DXF_BASE", "EPSG:5186", False, None]], "added": [D]}),
    ("sublayer listing fails",
     {"sources": {D: {"fields": ["label_1"], "descriptions": "raise"}}, "force_text": True},
     {"lines": ["[TEXT_FORCE] base: True (labels ON field=label_1)"],
      "layers": [[D, "DXF_BASE", "EPSG:5186", True, "label_1"]], "added": [D]}),
    ("no sublayers, forcing off",
     {"sources": {D: {"fields": ["Text"], "descriptions": []}}, "force_text": False},
     {"lines": [], "layers": [[D, "DXF_BASE", "EPSG:5186", False, None]], "added": [D]}),
    ("sublayers in order, duplicates kept, silent skips",
     {"sources": {D: {"fields": ["Text"], "descriptions": [
         "0:roads:5:LineString", "ab", "1:texts:2:Point", "2:", "3:broken:1:Polygon",
         "0:roads:5:LineString"]},
         D + "|layername=roads": {"fields": ["Layer"]},
         D + "|layername=texts": {"fields": ["Layer", "TEXT"]},
         D + "|layername=": {"fields": ["name"]}},
      "force_text": True},
     {"lines": ["[TEXT_FORCE] texts: True (labels ON field=TEXT)",
                "[TEXT_FORCE] : True (labels ON field=name)"],
      "layers": [[D + "|layername=roads", "roads", "EPSG:5186", False, None],
                 [D + "|layername=texts", "texts", "EPSG:5186", True, "TEXT"],
                 [D + "|layername=", "", "EPSG:5186", True, "name"],
                 [D + "|layername=roads", "roads", "EPSG:5186", False, None]],
      "added": [D + "|layername=roads", D + "|layername=texts", D + "|layername=",
                D + "|layername=roads"]}),
    ("sublayers, forcing off",
     {"sources": {D: {"fields": ["Text"], "descriptions": ["0:texts"]},
                  D + "|layername=texts": {"fields": ["Text"]}}, "force_text": False},
     {"lines": [], "layers": [[D + "|layername=texts", "texts", "EPSG:5186", False, None]],
      "added": [D + "|layername=texts"]}),
    ("no sublayer opens, base has text",
     {"sources": {D: {"fields": ["Text"], "descriptions": ["0:a", "1:b"]}}, "force_text": True},
     {"lines": ["[TEXT_FORCE] DXF_BASE: True (labels ON field=Text)"],
      "layers": [[D, "DXF_BASE", "EPSG:5186", True, "Text"]], "added": [D]}),
    ("no sublayer opens, base without text",
     {"sources": {D: {"fields": ["Layer"], "descriptions": ["0:a"]}}, "force_text": True},
     {"lines": [], "layers": [[D, "DXF_BASE", "EPSG:5186", False, None]], "added": [D]}),
]


# Renderer keys as the drawing's layers carry them, and keys to look up.
RENDER_KEYS = ["LINESTRING|PEN(c:#ff0000)", "MULTILINESTRING|PEN(c:#ff0000)",
               "LINESTRING|PEN(c:#2bb042,w:0.5g)", "POLYGON|BRUSH(fc:#ffbf00)",
               "POINT|PEN(c:#00ff00)", 'POINT|LABEL(f:"Arial",t:"서울",c:#ff0000)',
               "GEOMETRYCOLLECTION|PEN(c:#0000ff)", "POINT|", "LINESTRING|"]
PROBE_KEYS = RENDER_KEYS + ['POINT|LABEL(f:"Arial",t:"다른 글",c:#00ff00)', None]


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    work = tmp_path_factory.mktemp("probe")
    r2010 = work / "한글 r2010.dxf"
    dxf_fixtures.write_full_drawing(r2010, version="R2010", codepage="ANSI_949")
    r2000 = work / "r2000_cp949.dxf"
    dxf_fixtures.write_full_drawing(r2000, version="R2000")
    geo_no_text = work / "no_text.geojson"
    geo_no_text.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"Layer": "0", "Handle": "1F"},
         "geometry": {"type": "Point", "coordinates": [127.0, 37.5]}}]}), encoding="utf-8")
    geo_text = work / "my_text.geojson"
    geo_text.write_text(json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"Caption": "c", "my_text": "t"},
         "geometry": {"type": "Point", "coordinates": [127.0, 37.5]}}]}), encoding="utf-8")

    requests = [
        {"op": "load", "dxf": str(r2010), "epsg": 5186, "force_text": True},
        {"op": "load", "dxf": str(r2000), "epsg": 5186, "force_text": True},
        {"op": "load", "dxf": str(r2010), "epsg": 5179, "force_text": False},
        {"op": "label", "source": str(geo_no_text)},
        {"op": "label", "source": str(geo_text)},
        {"op": "algorithm", "bg_color": "#FFF4B0"},
        {"op": "renderer", "keys": RENDER_KEYS, "probe": PROBE_KEYS},
        {"op": "label_expressions", "styles": [style for style, _ in LABEL_STYLES],
         "background": "#FFF4B0"},
    ]
    for _, req, _ in FAKE_CASES:
        requests.append(dict(req, op="fake_load", dxf=D, epsg=5186))
    results = run_probe(requests, work)
    names = ["r2010", "r2000", "r2010_off", "label_none", "label_my_text", "algorithm",
             "renderer", "label_expressions"]
    out = dict(zip(names, results))
    out["fake"] = results[len(names):]
    return out


def _texts(layer):
    return [f["text"] for f in layer["features"] if f["geometry"] == 0 and f["text"]]


@pytest.mark.parametrize("name, encoding", [("r2010", "UTF-8"), ("r2000", None)])
def test_hangul_text_reads_back(probe, name, encoding):
    result = probe[name]
    assert result["encoding"] == encoding
    (layer,) = result["layers"]
    assert sorted(_texts(layer)) == sorted([dxf_fixtures.TEXT_HANGUL, dxf_fixtures.MTEXT_HANGUL])


def test_dxf_loads_as_base_layer_with_labels(probe):
    result = probe["r2010"]
    # QGIS 3.22 separates the parts of a sublayer description with "!!::!!", so the piece after
    # the first ':' is empty and "|layername=" does not open: the whole DXF is drawn as one layer.
    assert result["lines"] == ["[TEXT_FORCE] DXF_BASE: True (labels ON field=Text)"]
    (layer,) = result["layers"]
    assert layer["name"] == "DXF_BASE" and layer["in_project"] and layer["crs"] == "EPSG:5186"
    assert layer["labels_enabled"]
    assert layer["label"] == {"enabled": True, "field": "Text", "font": "Arial", "size": 10.0,
                              "buffer": [True, 1.0, "#ffffff"], "show_active": True,
                              "show_expression": SHOW_EXPR}


def test_labels_only_on_text_points(probe):
    (layer,) = probe["r2010"]["layers"]
    shown = {}
    for feature in layer["features"]:
        kind = feature["subclasses"].split(":")[1]
        shown.setdefault(kind, set()).add(feature["label_shown"])
    # The hatch carries its pattern name in the text field but gets no label.
    hatch = [f for f in layer["features"] if "AcDbHatch" in f["subclasses"]]
    assert [f["text"] for f in hatch] == ["ANSI31"]
    assert shown.pop("AcDbText") == {True} and shown.pop("AcDbMText") == {True}
    assert shown == {k: {False} for k in shown} and "AcDbHatch" in shown and "AcDbLine" in shown


def test_forcing_off_prints_nothing_and_leaves_labels_off(probe):
    result = probe["r2010_off"]
    assert result["lines"] == []
    (layer,) = result["layers"]
    assert layer["crs"] == "EPSG:5179" and not layer["labels_enabled"]


@pytest.mark.parametrize("name, ok, msg, enabled, field", [
    ("label_none", False, "no text field", False, None),
    ("label_my_text", True, "labels ON field=my_text", True, "my_text"),
])
def test_force_labels_on_other_sources(probe, name, ok, msg, enabled, field):
    result = probe[name]
    assert result["valid"] and (result["ok"], result["msg"]) == (ok, msg)
    assert result["labels_enabled"] is enabled
    if field:
        assert result["label"]["field"] == field
        assert result["label"]["show_expression"] == SHOW_EXPR


@pytest.mark.parametrize("index", range(len(FAKE_CASES)), ids=[c[0] for c in FAKE_CASES])
def test_sublayer_rules(probe, index):
    _, request, expected = FAKE_CASES[index]
    result = probe["fake"][index]
    for key, value in expected.items():
        assert result[key] == value, key
    if "error" not in expected:
        assert all(provider == "ogr" for _, _, provider in result["opened"])
        assert result["opened"][0][:2] == [D, "DXF_BASE"]


def test_tiles_algorithm_setup(probe):
    result = probe["algorithm"]
    assert result["alg_id"] == "qgis:tilesxyzmbtiles"
    assert "OUTPUT_FILE" in result["declared"] and "EXTENT" in result["declared"]
    # QGIS 3.22 declares no thread parameter: its writer is wrapped so that tiles render on the
    # framework's own thread count, one per core by default, zoom levels side by side; no
    # setting is written.
    assert result["serialized"] and result["overlapping"] and result["params"] == {}
    assert result["threads"] == result["max_threads"] == os.cpu_count()
    assert result["saved_unchanged"]
    assert result["background_patched"] and result["map_background"] == "#fff4b0"


LINE, FILL, MARKER = 1, 2, 0


@pytest.mark.parametrize("key, expected", [
    # QGIS's own symbols for the reader's styles, by geometry type
    ("LINESTRING|PEN(c:#ff0000)", {"type": LINE, "class": "SimpleLine", "color": "#ff0000",
                                   "opacity": 1.0, "width_unit": "MM"}),
    ("MULTILINESTRING|PEN(c:#ff0000)", {"type": LINE, "color": "#ff0000"}),
    ("LINESTRING|PEN(c:#2bb042,w:0.5g)", {"type": LINE, "color": "#2bb042", "width": "0.5",
                                          "width_unit": "MapUnit"}),
    # hatches are filled with their colour, without an outline
    ("POLYGON|BRUSH(fc:#ffbf00)", {"type": FILL, "class": "SimpleFill", "color": "#ffbf00",
                                   "outline_style": "no"}),
    ("GEOMETRYCOLLECTION|PEN(c:#0000ff)", {"type": LINE, "color": "#0000ff"}),
    # QGIS makes no marker from a pen: a CAD point becomes a dot of the pen's colour
    ("POINT|PEN(c:#00ff00)", {"type": MARKER, "class": "SimpleMarker", "color": "#00ff00",
                              "opacity": 1.0}),
    # nothing to go by: black
    ("POINT|", {"type": MARKER, "color": "#000000", "opacity": 1.0}),
    ("LINESTRING|", {"type": LINE, "color": "#000000"}),
    # texts, known or not, and entities without a key: the invisible catch-all marker
    ('POINT|LABEL(f:"Arial",t:"서울",c:#ff0000)', {"type": MARKER, "opacity": 0.0}),
    ('POINT|LABEL(f:"Arial",t:"다른 글",c:#00ff00)', {"type": MARKER, "opacity": 0.0}),
    ("None", {"type": MARKER, "opacity": 0.0}),
])
def test_drawing_renderer_symbols(probe, key, expected):
    symbol = probe["renderer"]["symbols"][key]
    assert symbol is not None
    assert {k: symbol[k] for k in expected} == expected


def test_drawing_renderer_set_up(probe):
    result = probe["renderer"]
    assert result["field"] == "rastrel_key"
    assert result["order_enabled"] and result["order_by"] == "$id ASC NULLS LAST"
    # one entry per key that is not a text, and the catch-all
    assert result["categories"] == len(RENDER_KEYS) - 1 + 1


def test_label_expressions_read_styles_as_python_does(probe, qj):
    """QGIS evaluates the placement expressions for every label; they read each style exactly
    as _label_params does, texts that imitate the parameters included."""
    result = probe["label_expressions"]
    assert result["errors"] == {"angle": "", "hali": "", "vali": "", "color": ""}
    for (style, (angle, anchor, color)), got in zip(LABEL_STYLES, result["values"]):
        hali, vali = qj_alignment(anchor)
        assert got["angle"] == angle, style
        assert (got["hali"], got["vali"]) == (hali, vali), style
        # black for a missing colour and below 3:1 on the background (yellow, #12abef)
        expected = color
        if color is None or qj._contrast_ratio(color, "#fff4b0") < 3.0:
            expected = "#000000"
        assert expected == "#000000" or color not in (None, "#ffff00", "#12abef"), style
        assert got["color"] == expected, style


def qj_alignment(anchor):
    hali = {1: "Left", 2: "Center", 0: "Right"}[anchor % 3]
    vali = ["Base", "Half", "Top", "Bottom"][(anchor - 1) // 3]
    return hali, vali
