# -*- coding: utf-8 -*-
"""Render job run under QGIS's own Python.

Usage: python -u qgis_job.py job.json

Reads the job file, loads every DXF sublayer into the QGIS project in the job's coordinate
system, forces the drawing's texts on as labels, prints the padded extent and a per-zoom tile
estimate, renders JPG XYZ tiles into the MBTiles file the host names as "out_temp" through
QGIS's processing framework and prints "DONE". The final output path is the host's business:
it repairs the metadata of that file and moves it into place in one step, so this script never
touches what lies at "out_final".

The tiles are drawn from a GeoPackage copy of the drawing in the job's workspace, whose R-tree
answers each tile's extent query (OGR reads a DXF whole for every query); each entity keeps
the symbol that its own style gives it, and each label sits where the drawing puts its text.

Every line is printed to standard output and flushed at once; the host reads them live.
Every failure leaves through one path: "[FATAL] <text>", a traceback on standard error, exit 2.

QGIS is imported inside the functions (or guarded) so that the pure parts of this module can
be imported and exercised without a running QGIS.
"""

import json
import itertools
import math
import os
import re
import sys
import time
import traceback

try:  # the feedback class needs QGIS's base; importing qgis.core starts nothing
    from qgis.core import QgsProcessingFeedback as _FeedbackBase
except ImportError:  # pragma: no cover - only without QGIS (pure helpers still usable)
    _FeedbackBase = object


# Field names tried first, exactly and in this order, for the label text.
TEXT_FIELD_CANDIDATES = (
    "Text", "TEXT", "text",
    "String", "STRING", "string",
    "Label", "LABEL", "label",
    "Name", "NAME", "name",
    "MText", "MTEXT", "mtext",
    "Contents", "CONTENTS", "contents",
)

# Then any field whose lower-case name contains one of these, keyword order first.
TEXT_FIELD_KEYWORDS = ("text", "mtext", "string", "label", "name", "content")

# XYZ-tiles-to-MBTiles algorithm ids, most preferred first.
TILES_ALG_IDS = (
    "qgis:tilesxyzmbtiles",
    "native:tilesxyzmbtiles",
    "qgis:xyztilesmbtiles",
    "native:xyztilesmbtiles",
)

# The Python implementation of the tiles algorithm shipped with older QGIS 3 releases. Its
# MBTiles writer is not safe for two renders that finish at once: tiles go missing and SQLite
# reports "database is locked". The job makes its writes take turns (see _prepare_tile_threads).
PY_TILES_ALG_ID = "qgis:tilesxyzmbtiles"
# Tiles of later zoom levels held in memory until the levels before them are written (a 256-px
# tile is 256 kB); a render thread with one more waits.
TILE_BACKLOG_LIMIT = 16

# Only point features carry a label: TEXT/MTEXT come out of OGR as points, while GDAL also
# fills the text field of HATCH polygons with the pattern name ("SOLID", "ANSI31").
LABEL_SHOW_EXPRESSION = "geometry_type($geometry) = 'Point'"

LABEL_FONT_FAMILY = "Arial"
LABEL_FONT_SIZE = 10
LABEL_BUFFER_SIZE = 1.0

# Each label sits where the drawing puts its text: at the entity's point (its insertion or
# alignment point, as the DXF reader reports it), turned by the text's angle and anchored as
# the text is. All of it comes from the entity's LABEL style string, for instance
# LABEL(f:"Arial",t:"…",a:30,s:2.5g,p:1,c:#ff0000): a: degrees counter-clockwise, p: the
# anchor (1-3 baseline, 4-6 middle, 7-9 top, 10-12 bottom; left, centre, right), c: colour.
# The text itself (t:) may hold anything, commas and quotes included, so it is cut out first.
LABEL_STYLE_PARAMS = r"""regexp_replace("rastrel_style", 't:"(?:[^"\\\\]|\\\\.)*"', '')"""
# regexp_substr gives an empty text where nothing matches.
LABEL_ANGLE_EXPRESSION = ("coalesce(to_real(nullif(regexp_substr({}, '[(,]a:(-?[0-9.]+)'), '')), 0)"
                          .format(LABEL_STYLE_PARAMS))
LABEL_ANCHOR_EXPRESSION = ("coalesce(to_int(nullif(regexp_substr({}, '[(,]p:([0-9]+)'), '')), 1)"
                           .format(LABEL_STYLE_PARAMS))
LABEL_COLOR_EXPRESSION = ("nullif(lower(regexp_substr({}, '[(,]c:(#[0-9A-Fa-f]{{6}})')), '')"
                          .format(LABEL_STYLE_PARAMS))
ANCHOR_HALI = {1: "Left", 2: "Center", 3: "Right"}
ANCHOR_VALI = {0: "Base", 1: "Half", 2: "Top", 3: "Bottom"}

# Colours that cannot be read on the background are drawn black instead (WCAG contrast).
LABEL_MIN_CONTRAST = 3.0
LABEL_FALLBACK_COLOR = "#000000"

MERCATOR_MAX_LAT = 85.05112878

# DXF files from AutoCAD 2007 ($ACADVER AC1021) on store their text as UTF-8 whatever
# $DWGCODEPAGE says; GDAL only looks at $DWGCODEPAGE.
DXF_UTF8_FIRST_VERSION = 1021
DXF_HEADER_SCAN_PAIRS = 10000
DXF_LINE_LIMIT = 4096

# mallopt's parameter for the number of arenas (GNU C library), and the number the job allows.
MALLOC_ARENA_MAX = -8
MALLOC_ARENAS = 2

JOB_DEFAULTS = {
    "dpi": 96,
    "quality": 90,
    "antialias": True,
    "bg_color": "#FFF4B0",
    "margin_minutes": 0.05,
    "force_text": True,
    "render_source": "auto",
    "threads": 0,
    "processes": 0,
}

# Where the tiles are drawn from. "indexed": a GeoPackage copy of the drawing in the job's
# workspace, whose R-tree answers each tile's extent query; "ogr": the DXF itself through OGR,
# which reads the whole file again for every tile; "auto" (the default; the host never sets
# another): the copy where the file's size times the tiles to draw reaches INDEX_MIN_WORK (a
# small drawing is read again faster than it is copied), else the DXF. Both give the same tiles.
RENDER_SOURCES = ("auto", "indexed", "ogr")
INDEX_MIN_WORK = 4000000  # bytes of DXF times tiles

# Each entity's OGR style string (its colour, pen, brush or label) and the renderer's key, its
# geometry type name and style ("LINESTRING|PEN(c:#ff0000)"), carried as fields through OGR's
# SQL. The key is a plain field so that drawing a feature costs a look-up, not an expression.
STYLE_FIELD = "rastrel_style"
KEY_FIELD = "rastrel_key"
STYLE_SELECT = ("SELECT *, OGR_STYLE AS {}, CONCAT(OGR_GEOMETRY, '|', OGR_STYLE) AS {} "
                'FROM "{{}}"').format(STYLE_FIELD, KEY_FIELD)

# Symbols for entities whose style gives QGIS nothing to draw with (CAD points carry only a
# pen colour): a dot of that colour, or black.
POINT_SYMBOL_SIZE_MM = 1.0
FALLBACK_COLOR = "#000000"

INDEX_FILE_NAME = "drawing_index.gpkg"
# The workspace folder of the second QGIS process (see _Worker).
WORKER_FOLDER = "part"

# In the copy, entities whose styles differ only in colour share a symbol (see _style_plan):
# DRAW_FIELD names it, the colour fields carry the entity's colours, STYLE_TABLE the plan.
DRAW_FIELD = "rastrel_draw"
COLOR_FIELD = "rastrel_color_{}"
STYLE_TABLE = "rastrel_styles"
# A colour in a style string; one with an alpha byte ("#rrggbbaa") stays part of the style.
STYLE_COLOR = re.compile(r"#[0-9A-Fa-f]{6}(?![0-9A-Fa-f])")
# Colours that stand for the placeholders while QGIS turns a shared style into its symbol.
SENTINEL_COLORS = ("#010203", "#040506", "#070809", "#0a0b0c")


# ---------------------------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------------------------

def _emit(line):
    """Prints one protocol line and flushes it at once."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def _setup_output_streams():
    """The host always decodes UTF-8; a Korean Windows console would otherwise get CP949."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError, OSError):
            pass


def _fmt_double(value):
    """Shortest text that reads back to the same double ("180.0", "1e-05", "1e+16")."""
    return repr(float(value))


# ---------------------------------------------------------------------------------------------
# Job file
# ---------------------------------------------------------------------------------------------

def _read_job(path):
    """Reads job.json: a UTF-8 JSON object (no byte-order mark) with six required members."""
    with open(path, "r", encoding="utf-8", newline="") as fh:
        text = fh.read()
    # json.loads rejects a leading byte-order mark itself ("Unexpected UTF-8 BOM").
    data = json.loads(text)
    if not isinstance(data, dict):
        raise ValueError("job file does not hold a JSON object")

    job = {
        "dxf": data["dxf"],
        "out_final": data["out_final"],
        "out_temp": data["out_temp"],
        "epsg": int(data["epsg"]),
        "minz": int(data["minz"]),
        "maxz": int(data["maxz"]),
    }
    job["dpi"] = int(data.get("dpi", JOB_DEFAULTS["dpi"]))
    job["quality"] = int(data.get("quality", JOB_DEFAULTS["quality"]))
    job["antialias"] = bool(data.get("antialias", JOB_DEFAULTS["antialias"]))
    job["bg_color"] = data.get("bg_color", JOB_DEFAULTS["bg_color"])
    job["margin_minutes"] = float(data.get("margin_minutes", JOB_DEFAULTS["margin_minutes"]))
    job["force_text"] = bool(data.get("force_text", JOB_DEFAULTS["force_text"]))
    # The size guard (written by the host only when it sets a limit): above "max_tiles" tiles the
    # script asks through "size_reply" before the tiles algorithm starts.
    job["max_tiles"] = int(data.get("max_tiles", 0) or 0)
    job["size_reply"] = data.get("size_reply") or ""
    job["render_source"] = str(data.get("render_source", JOB_DEFAULTS["render_source"]))
    if job["render_source"] not in RENDER_SOURCES:
        raise ValueError("unknown render_source: {}".format(job["render_source"]))
    # Tiles rendered side by side: 0 leaves QGIS's own "Max Threads" setting (one per core unless
    # the user chose otherwise). The host never writes it; tests and benchmarks do.
    job["threads"] = int(data.get("threads", JOB_DEFAULTS["threads"]) or 0)
    if job["threads"] < 0:
        raise ValueError("threads must not be negative: {}".format(job["threads"]))
    # QGIS processes drawing the tiles: 2 lets a second process draw the upper zoom levels
    # (see _worker_zooms); 0 or 1, one process. Tests and benchmarks set it, the host never does.
    job["processes"] = int(data.get("processes", JOB_DEFAULTS["processes"]) or 0)
    if job["processes"] < 0:
        raise ValueError("processes must not be negative: {}".format(job["processes"]))
    return job


# ---------------------------------------------------------------------------------------------
# Environment and QGIS start-up
# ---------------------------------------------------------------------------------------------

def _default_qpa_platform(environ=None, platform=None):
    """Without a display server Qt cannot start its default platform plugin: fall back to the
    offscreen one unless the user chose a platform. Returns the value now in force, or None."""
    environ = os.environ if environ is None else environ
    platform = sys.platform if platform is None else platform
    if environ.get("QT_QPA_PLATFORM"):
        return environ["QT_QPA_PLATFORM"]
    if platform.startswith(("win", "cygwin", "darwin")):
        return None
    if environ.get("DISPLAY") or environ.get("WAYLAND_DISPLAY"):
        return None
    environ["QT_QPA_PLATFORM"] = "offscreen"
    return "offscreen"


def _share_malloc_arena(libc_name="libc.so.6", platform=None):
    """Where the C library is GNU's, caps its allocation arenas at two. The render threads each
    take a whole tile's features and texts at a time, and with an arena each they keep that
    memory after the tile (a fifth more resident memory on a big drawing); two arenas cost no
    time, where a single one makes the threads wait for each other. True when set."""
    if (platform or sys.platform) != "linux":
        return False
    try:
        import ctypes
        libc = ctypes.CDLL(libc_name)
        return bool(libc.mallopt(MALLOC_ARENA_MAX, MALLOC_ARENAS))
    except (OSError, AttributeError):
        return False


def _start_qgis():
    from qgis.core import QgsApplication

    prefix = QgsApplication.prefixPath()
    # QGIS reports an empty prefix where nothing told it its installation folder (Linux
    # packages set no QGIS_PREFIX_PATH); forcing that empty prefix would point every default
    # path at the file-system root, so QGIS is left to find its folders once it runs.
    if prefix:
        QgsApplication.setPrefixPath(prefix, True)
    app = QgsApplication([], False)
    app.initQgis()
    return app


def _processing_path_candidates(prefix, pkg_data_path):
    """Folders that may hold QGIS's Python plugins (with `processing`), in search order."""
    candidates = [
        os.path.join(prefix, "python", "plugins"),
        os.path.join(prefix, "apps", "qgis", "python", "plugins"),
        os.path.join(prefix, "apps", "qgis-ltr", "python", "plugins"),
    ]
    if pkg_data_path:
        # Linux packages keep the plugins under the package data folder (/usr/share/qgis).
        candidates.append(os.path.join(pkg_data_path, "python", "plugins"))
    return candidates


def _inject_processing_paths():
    from qgis.core import QgsApplication

    for folder in _processing_path_candidates(QgsApplication.prefixPath(),
                                              QgsApplication.pkgDataPath()):
        if os.path.isdir(folder) and folder not in sys.path:
            sys.path.append(folder)


def _init_processing():
    _inject_processing_paths()
    try:
        import processing
    except Exception:
        try:
            import qgis.utils as qutils
            if hasattr(qutils, "loadPlugin"):
                qutils.loadPlugin("processing")
            if hasattr(qutils, "startPlugin"):
                qutils.startPlugin("processing")
        except Exception:
            pass
        import processing

    try:
        from qgis.analysis import QgsNativeAlgorithms
        from qgis.core import QgsApplication
        registry = QgsApplication.processingRegistry()
        if registry.providerById("native") is None:
            registry.addProvider(QgsNativeAlgorithms())
    except Exception:
        pass

    # Where the tiles algorithm is written in Python ("qgis:tilesxyzmbtiles"), its provider is
    # only registered by the processing framework's own initialisation.
    try:
        from processing.core.Processing import Processing
        Processing.initialize()
    except Exception:
        pass

    return processing


# ---------------------------------------------------------------------------------------------
# DXF text encoding
# ---------------------------------------------------------------------------------------------

def _dxf_acadver(path, max_pairs=DXF_HEADER_SCAN_PAIRS):
    """Returns the $ACADVER text of an ASCII DXF's HEADER section ("AC1024"), or None.
    Reads group-code/value line pairs from the start and stops at the header's end."""
    try:
        with open(path, "rb") as fh:
            first = fh.readline(DXF_LINE_LIMIT)
            if first.startswith(b"AutoCAD Binary DXF"):
                return None
            if first.startswith(b"\xef\xbb\xbf"):
                first = first[3:]
            pending = [first]

            def next_line():
                return pending.pop() if pending else fh.readline(DXF_LINE_LIMIT)

            after_acadver = False
            for _ in range(max_pairs):
                code_line, value_line = next_line(), next_line()
                if not code_line or not value_line:
                    return None
                try:
                    code = int(code_line.strip())
                except ValueError:
                    return None
                value = value_line.strip()
                if after_acadver:
                    return value.decode("ascii", "replace") if code == 1 else None
                if code == 0 and value in (b"ENDSEC", b"EOF"):
                    return None
                after_acadver = code == 9 and value == b"$ACADVER"
    except OSError:
        return None
    return None


def _dxf_text_is_utf8(acadver):
    if not acadver or not acadver.upper().startswith("AC"):
        return False
    digits = acadver[2:]
    return digits.isdigit() and int(digits) >= DXF_UTF8_FIRST_VERSION


def _configure_dxf_encoding(dxf_path):
    """Tells GDAL to read a 2007-or-later DXF as UTF-8; an explicit DXF_ENCODING wins.
    Returns the encoding set, or None when GDAL keeps its own choice."""
    if os.environ.get("DXF_ENCODING"):
        return None
    try:
        from osgeo import gdal
    except ImportError:
        gdal = None
    if gdal is not None and gdal.GetConfigOption("DXF_ENCODING"):
        return None
    if not _dxf_text_is_utf8(_dxf_acadver(dxf_path)):
        return None
    if gdal is not None:
        gdal.SetConfigOption("DXF_ENCODING", "UTF-8")
    else:
        os.environ["DXF_ENCODING"] = "UTF-8"
    return "UTF-8"


# ---------------------------------------------------------------------------------------------
# DXF layers and labels
# ---------------------------------------------------------------------------------------------

def _sublayer_name(description):
    """The name in a sublayer description: the text between the first and second ':'.
    None when the description has no ':' at all."""
    pieces = description.split(":")
    if len(pieces) < 2:
        return None
    return pieces[1]


def _choose_text_field(names):
    names = list(names)
    for candidate in TEXT_FIELD_CANDIDATES:
        if candidate in names:
            return candidate
    by_lower = {}
    for name in names:
        by_lower[name.lower()] = name  # first one's place, last one's name
    for keyword in TEXT_FIELD_KEYWORDS:
        for lower, name in by_lower.items():
            if keyword in lower:
                return name
    return None


def _pick_text_field(layer):
    return _choose_text_field(field.name() for field in layer.fields())


def _force_labels_visible(layer):
    from qgis.core import (QgsPalLayerSettings, QgsProperty, QgsTextBufferSettings,
                           QgsTextFormat, QgsVectorLayerSimpleLabeling)
    from qgis.PyQt.QtGui import QColor, QFont

    field = _pick_text_field(layer)
    if not field:
        return False, "no text field"

    settings = QgsPalLayerSettings()
    settings.drawLabels = True
    settings.fieldName = field

    text_format = QgsTextFormat()
    text_format.setFont(QFont(LABEL_FONT_FAMILY))
    text_format.setSize(LABEL_FONT_SIZE)
    buffer_settings = QgsTextBufferSettings()
    buffer_settings.setEnabled(True)
    buffer_settings.setSize(LABEL_BUFFER_SIZE)
    buffer_settings.setColor(QColor(255, 255, 255))
    text_format.setBuffer(buffer_settings)
    settings.setFormat(text_format)

    properties = settings.dataDefinedProperties()
    properties.setProperty(QgsPalLayerSettings.Show,
                           QgsProperty.fromExpression(LABEL_SHOW_EXPRESSION))
    settings.setDataDefinedProperties(properties)

    layer.setLabelsEnabled(True)
    layer.setLabeling(QgsVectorLayerSimpleLabeling(settings))
    layer.triggerRepaint()
    return True, "labels ON field={}".format(field)


def _load_dxf_sublayers(dxf_path, epsg, project, force_text):
    from qgis.core import QgsCoordinateReferenceSystem, QgsVectorLayer

    base = QgsVectorLayer(dxf_path, "DXF_BASE", "ogr")
    if not base.isValid():
        raise RuntimeError("DXF를 열 수 없습니다(OGR).")

    try:
        descriptions = list(base.dataProvider().subLayers())
    except Exception:
        descriptions = []

    src_crs = QgsCoordinateReferenceSystem.fromEpsgId(epsg)

    if not descriptions:
        base.setCrs(src_crs)
        project.addMapLayer(base)
        if force_text:
            ok, msg = _force_labels_visible(base)
            _emit("[TEXT_FORCE] base: {} ({})".format(ok, msg))
        return [base]

    layers = []
    for description in descriptions:
        lname = _sublayer_name(description)
        if lname is None:
            continue
        layer = QgsVectorLayer("{}|layername={}".format(dxf_path, lname), lname, "ogr")
        if not layer.isValid():
            continue
        layer.setCrs(src_crs)
        project.addMapLayer(layer)
        layers.append(layer)

    if not layers:
        base.setCrs(src_crs)
        project.addMapLayer(base)
        layers.append(base)

    if force_text:
        for layer in layers:
            ok, msg = _force_labels_visible(layer)
            if ok:
                _emit("[TEXT_FORCE] {}: {} ({})".format(layer.name(), ok, msg))
    return layers


def _label_params(style):
    """(angle, anchor, colour) of a LABEL style string, read as the label expressions read it:
    angle in degrees counter-clockwise (0 when missing), anchor 1-12 (1 when missing), colour
    "#rrggbb" in lower case or None."""
    params = re.sub(r't:"(?:[^"\\]|\\.)*"', "", style or "")
    angle = re.search(r"[(,]a:(-?[0-9.]+)", params)
    anchor = re.search(r"[(,]p:([0-9]+)", params)
    color = re.search(r"[(,]c:(#[0-9A-Fa-f]{6})", params)
    try:
        angle = float(angle.group(1)) if angle else 0.0
    except ValueError:
        angle = 0.0
    return (angle, int(anchor.group(1)) if anchor else 1,
            color.group(1).lower() if color else None)


def _anchor_alignment(anchor):
    """QGIS's horizontal and vertical alignment for an OGR anchor 1-12."""
    if not 1 <= anchor <= 12:
        anchor = 1
    return ANCHOR_HALI[(anchor - 1) % 3 + 1], ANCHOR_VALI[(anchor - 1) // 3]


def _alignment_expressions():
    """QGIS expressions for the horizontal and vertical alignment of a label's anchor."""
    def case(position, default):
        groups = {}
        for anchor in range(1, 13):
            groups.setdefault(_anchor_alignment(anchor)[position], []).append(str(anchor))
        whens = " ".join("WHEN @label_anchor IN ({}) THEN '{}'".format(", ".join(v), k)
                         for k, v in sorted(groups.items()) if k != default)
        return "with_variable('label_anchor', {}, CASE {} ELSE '{}' END)".format(
            LABEL_ANCHOR_EXPRESSION, whens, default)
    return case(0, "Left"), case(1, "Base")


def _relative_luminance(color):
    """Relative luminance (WCAG) of "#rrggbb"."""
    channels = []
    for i in (1, 3, 5):
        c = int(color[i:i + 2], 16) / 255.0
        channels.append(c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4)
    return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2]


def _contrast_ratio(a, b):
    la, lb = _relative_luminance(a), _relative_luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def _hex_color(text):
    """"#rrggbb" in lower case for "#RRGGBB" (alpha dropped from "#RRGGBBAA"), else None."""
    text = str(text or "").strip().lower()
    if len(text) in (7, 9) and text[0] == "#" and all(c in "0123456789abcdef" for c in text[1:]):
        return text[:7]
    return None


def _label_colors(colors, background):
    """The colour each label colour of the drawing is drawn in: its own, unless it reads worse
    than 3:1 against the background (or there is none), then black."""
    background = _hex_color(background)
    drawn = {None: LABEL_FALLBACK_COLOR}
    for color in colors:
        if color and not (background and _contrast_ratio(color, background) < LABEL_MIN_CONTRAST):
            drawn[color] = color
        else:
            drawn[color] = LABEL_FALLBACK_COLOR
    return drawn


def _label_color_expression(colors, background):
    """Expression for a label's colour: its own, unless it reads worse than 3:1 against the
    background (or there is none), then black. colors: the drawing's label colours."""
    low = sorted(c for c, drawn in _label_colors(colors, background).items()
                 if c and drawn != c)
    test = "@label_color IS NULL"
    if low:
        test += " OR @label_color IN ({})".format(", ".join("'{}'".format(c) for c in low))
    return "with_variable('label_color', {}, CASE WHEN {} THEN '{}' ELSE @label_color END)".format(
        LABEL_COLOR_EXPRESSION, test, LABEL_FALLBACK_COLOR)


def _place_labels_as_drawn(layer, color_expression):
    """Puts each label of the layer at its entity's point, with the entity's angle, anchor and
    colour, always shown; font, size, buffer and the points-only rule stay. Needs the style
    field."""
    from qgis.core import QgsPalLayerSettings, QgsProperty, QgsVectorLayerSimpleLabeling

    labeling = layer.labeling()
    if labeling is None or not layer.labelsEnabled():
        return False
    settings = QgsPalLayerSettings(labeling.settings())
    hali, vali = _alignment_expressions()
    properties = settings.dataDefinedProperties()
    for key, expression in ((QgsPalLayerSettings.PositionX, "$x"),
                            (QgsPalLayerSettings.PositionY, "$y"),
                            (QgsPalLayerSettings.Hali, hali),
                            (QgsPalLayerSettings.Vali, vali),
                            (QgsPalLayerSettings.LabelRotation,
                             "-({})".format(LABEL_ANGLE_EXPRESSION)),
                            (QgsPalLayerSettings.Color, color_expression)):
        properties.setProperty(key, QgsProperty.fromExpression(expression))
    settings.setDataDefinedProperties(properties)
    settings.multilineAlign = QgsPalLayerSettings.MultiFollowPlacement
    # a text at 180 degrees reads upside down in the drawing, and so does its label
    settings.upsidedownLabels = QgsPalLayerSettings.ShowDefined
    # Fixed where the drawing puts them, labels can no longer step aside for each other: each
    # is shown even where it meets another, as the texts meet in the drawing.
    settings.displayAll = True
    # With the place fixed and every label shown, the drawing's features as obstacles change
    # nothing on the tiles; registering them only cost time (half of it on a crowded tile).
    obstacles = settings.obstacleSettings()
    obstacles.setIsObstacle(False)
    settings.setObstacleSettings(obstacles)
    layer.setLabeling(QgsVectorLayerSimpleLabeling(settings))
    return True


# ---------------------------------------------------------------------------------------------
# Render source: the drawing's look, and a spatially indexed copy to draw it from
# ---------------------------------------------------------------------------------------------

def _ogr_source_parts(source):
    """(path, OGR layer name or None) of an "ogr" layer source such as "a.dxf|layername=x"."""
    pieces = source.split("|")
    name = None
    for piece in pieces[1:]:
        if piece.startswith("layername="):
            name = piece[len("layername="):]
    return pieces[0], name


def _ogr_layer_name(path, name):
    """The OGR layer a source opens: the named one, else the data set's first layer."""
    if name:
        return name
    from osgeo import ogr
    ds = ogr.Open(path)
    if ds is None or ds.GetLayerCount() == 0:
        raise RuntimeError("DXF를 열 수 없습니다(OGR).")
    return ds.GetLayer(0).GetName()


def _style_select(layer_name):
    return STYLE_SELECT.format(layer_name.replace('"', '""'))


def _color_of_style(style, tool="PEN", param="c"):
    """The colour "#rrggbb" of one tool's parameter in an OGR style string, or None."""
    if not style:
        return None
    start = style.find(tool + "(")
    if start < 0:
        return None
    body = style[start + len(tool) + 1:]
    for part in body.split(")")[0].split(","):
        key, _, value = part.partition(":")
        if key.strip() == param and value.startswith("#") and len(value) >= 7:
            return value[:7]
    return None


def _symbols_from_styles(styles_by_kind):
    """QGIS's own symbols for OGR style strings: {(kind, style): symbol or None}.

    kind is "point", "line" or "polygon". The styles are written, one row each, into a small
    SQLite data set in GDAL's memory file system (whose OGR_STYLE column OGR hands over as each
    row's style) and read back through QGIS's OGR provider, which turns every style into the
    symbol that it would draw an entity of that geometry type with."""
    from osgeo import ogr
    from qgis.core import QgsFeatureRequest, QgsVectorLayer

    path = "/vsimem/rastrel_styles_{}_{}.sqlite".format(os.getpid(), id(styles_by_kind))
    geometry = {"point": (ogr.wkbPoint, "POINT (0 0)"),
                "line": (ogr.wkbLineString, "LINESTRING (0 0,1 1)"),
                "polygon": (ogr.wkbPolygon, "POLYGON ((0 0,1 0,1 1,0 0))")}
    ds = ogr.GetDriverByName("SQLite").CreateDataSource(path)
    if ds is None:
        raise RuntimeError("style table cannot be created")
    try:
        for kind, styles in styles_by_kind.items():
            gtype, wkt = geometry[kind]
            table = ds.CreateLayer(kind, geom_type=gtype)
            table.CreateField(ogr.FieldDefn("OGR_STYLE", ogr.OFTString))
            table.CreateField(ogr.FieldDefn("n", ogr.OFTInteger))
            table.StartTransaction()
            for n, style in enumerate(styles):
                row = ogr.Feature(table.GetLayerDefn())
                row.SetField("OGR_STYLE", style)
                row.SetField("n", n)
                row.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
                table.CreateFeature(row)
            table.CommitTransaction()
        ds = None

        request = QgsFeatureRequest()
        request.setFlags(QgsFeatureRequest.EmbeddedSymbols)
        symbols = {}
        for kind, styles in styles_by_kind.items():
            table = QgsVectorLayer("{}|layername={}".format(path, kind), kind, "ogr")
            for row in table.getFeatures(request):
                symbol = row.embeddedSymbol()
                symbols[(kind, styles[row["n"]])] = symbol.clone() if symbol is not None else None
            table = None
        return symbols
    finally:
        ds = None
        try:
            from osgeo import gdal
            gdal.Unlink(path)
        except Exception:
            pass


def _fallback_symbol(kind, style):
    """What QGIS has no symbol for gets a plain one: CAD points a dot of their pen colour,
    other unstyled entities black."""
    from qgis.core import QgsFillSymbol, QgsLineSymbol, QgsMarkerSymbol

    color = _color_of_style(style) or _color_of_style(style, "BRUSH", "fc") or FALLBACK_COLOR
    if kind == "point":
        return QgsMarkerSymbol.createSimple({"name": "circle", "color": color,
                                             "outline_style": "no",
                                             "size": str(POINT_SYMBOL_SIZE_MM)})
    if kind == "polygon":
        return QgsFillSymbol.createSimple({"color": color, "outline_color": color})
    return QgsLineSymbol.createSimple({"line_color": color})


def _label_symbol():
    """Texts are shown by their labels alone; QGIS labels only the features its renderer
    draws, so they get an invisible marker."""
    from qgis.core import QgsMarkerSymbol

    symbol = QgsMarkerSymbol.createSimple({"name": "circle", "outline_style": "no"})
    symbol.setOpacity(0.0)
    return symbol


def _split_key(key):
    """(geometry type name, style string) of a renderer key."""
    geom_name, _, style = (key or "").partition("|")
    return geom_name, style


def _is_label_style(style):
    return style is not None and style.startswith("LABEL(")


def _geometry_kind(geom_name):
    """Symbol type for an OGR geometry type name: points get markers, polygons fills,
    everything else (lines, and the mixed collections of block inserts) lines."""
    name = (geom_name or "").upper()
    if name in ("POINT", "MULTIPOINT"):
        return "point"
    if name in ("POLYGON", "MULTIPOLYGON", "CURVEPOLYGON", "MULTISURFACE", "TRIANGLE", "TIN",
                "POLYHEDRALSURFACE"):
        return "polygon"
    return "line"


def _distinct_keys(path, sql):
    """The distinct renderer keys of an OGR SQL result (no NULL)."""
    from osgeo import ogr

    ds = ogr.Open(path)
    if ds is None:
        raise RuntimeError("cannot open {}".format(path))
    result = ds.ExecuteSQL(sql)
    if result is None:
        raise RuntimeError("query failed on {}".format(path))
    try:
        index = result.GetLayerDefn().GetFieldIndex(KEY_FIELD)
        keys = set()
        for row in result:
            keys.add(row.GetField(index))
        keys.discard(None)
        return keys
    finally:
        ds.ReleaseResultSet(result)
        ds = None


def _symbol_maker(styles_by_kind):
    """symbol_for(kind, style): a new symbol, the one QGIS makes from the style for that kind of
    geometry, or the plain fallback; styles_by_kind: {kind: styles} to be asked for."""
    made = _symbols_from_styles({kind: sorted(styles) for kind, styles in
                                 styles_by_kind.items()}) if styles_by_kind else {}

    def symbol_for(kind, style):
        symbol = made.get((kind, style))
        return symbol.clone() if symbol is not None else _fallback_symbol(kind, style)
    return symbol_for


def _drawing_renderer(keys):
    """One renderer for the drawing: each entity drawn with the symbol that QGIS makes from its
    own style string for its geometry type, looked up by key in a table of the distinct keys,
    in the drawing's entity order. Texts, whose keys differ by their words, and entities
    without a style fall to the table's catch-all entry: the invisible marker."""
    table = {}
    styles_by_kind = {}
    for key in keys:
        geom_name, style = _split_key(key)
        if _is_label_style(style):
            continue
        kind = _geometry_kind(geom_name)
        table[key] = (kind, style)
        styles_by_kind.setdefault(kind, set()).add(style)
    symbol_for = _symbol_maker(styles_by_kind)
    # several keys may share one style ("LINESTRING|…", "MULTILINESTRING|…"), and each
    # category owns its symbol
    return _categorized_renderer(KEY_FIELD, {key: symbol_for(kind, style)
                                             for key, (kind, style) in table.items()})


def _categorized_renderer(field, symbols):
    """A renderer drawing each feature with the symbol of its field value, in entity order;
    values not in symbols (texts, entities without a key) get the invisible marker."""
    from qgis.core import QgsCategorizedSymbolRenderer, QgsFeatureRequest, QgsRendererCategory

    categories = [QgsRendererCategory(value, symbols[value], value) for value in sorted(symbols)]
    categories.append(QgsRendererCategory("", _label_symbol(), ""))  # all other values
    renderer = QgsCategorizedSymbolRenderer(field, categories)
    order = QgsFeatureRequest.OrderBy([QgsFeatureRequest.OrderByClause("$id", True)])
    renderer.setOrderBy(order)
    renderer.setOrderByEnabled(True)
    return renderer


def _style_template(style):
    """(template, colours): the style with each colour "#rrggbb" in it replaced by a numbered
    placeholder, and those colours in order. A style with more colours than there are
    placeholders is its own template, without colours."""
    colors = STYLE_COLOR.findall(style)
    if not colors or len(colors) > len(SENTINEL_COLORS):
        return style, []
    counter = iter(range(len(colors)))
    return STYLE_COLOR.sub(lambda _: "#@{}".format(next(counter)), style), colors


def _probe_style(template):
    """The template with its placeholders filled by the sentinel colours."""
    for i, color in enumerate(SENTINEL_COLORS):
        template = template.replace("#@{}".format(i), color)
    return template


def _symbol_signature(symbol, colors=None):
    """What a symbol draws with, as comparable data: its type, opacity and each layer's class
    and properties; colours given (sentinel -> colour, encoded as QGIS stores them) are
    replaced first. None for symbols with sub-symbols, which are not compared."""
    colors = colors or {}
    layers = []
    for layer in symbol.symbolLayers():
        if layer.subSymbol() is not None:
            return None
        props = {k: colors.get(v, v) for k, v in layer.properties().items()}
        layers.append((layer.layerType(), sorted(props.items())))
    return int(symbol.type()), round(symbol.opacity(), 6), layers


def _fields_for_sentinels(symbol, count):
    """Gives each colour property of the symbol that holds a sentinel a data-defined value
    from the matching colour field. False where a sentinel sits in a property that cannot be
    told apart or is not known here. (Markers keep their own symbols: a simple marker draws
    from a cached image only while nothing about it is data-defined.)"""
    from qgis.core import QgsProperty, QgsSymbolLayer, QgsSymbolLayerUtils
    from qgis.PyQt.QtGui import QColor

    targets = {("SimpleLine", "line_color"): QgsSymbolLayer.PropertyStrokeColor,
               ("SimpleFill", "color"): QgsSymbolLayer.PropertyFillColor,
               ("SimpleFill", "outline_color"): QgsSymbolLayer.PropertyStrokeColor}
    sentinels = {QgsSymbolLayerUtils.encodeColor(QColor(c)): i
                 for i, c in enumerate(SENTINEL_COLORS[:count])}
    found = set()
    for layer in symbol.symbolLayers():
        if layer.subSymbol() is not None:
            return False
        for name, value in layer.properties().items():
            if value not in sentinels:
                continue
            target = targets.get((layer.layerType(), name))
            if target is None:
                return False
            index = sentinels[value]
            layer.setDataDefinedProperty(target,
                                         QgsProperty.fromField(COLOR_FIELD.format(index)))
            found.add(index)
    return found == set(range(count))


def _style_plan(keys):
    """How each renderer key is drawn: {key: (draw key, colours)} and {draw key: symbol}.

    Keys whose styles differ only in their colours ("PEN(c:#10b5eb)", "PEN(c:#c7844d)") share
    one draw key and one symbol whose colours come from the entity's colour fields, where that
    symbol with the entity's colours is exactly the one QGIS makes from the entity's own style;
    other keys keep a symbol of their own. A drawing with thousands of true colours is then
    drawn with a few dozen symbols, which each tile's render sets up once. Texts and entities
    without a style get the draw key "" (the invisible catch-all)."""
    from qgis.core import QgsSymbolLayerUtils
    from qgis.PyQt.QtGui import QColor

    plan = {}
    groups = {}
    styles_by_kind = {}
    for key in keys:
        geom_name, style = _split_key(key)
        if key is None or _is_label_style(style):
            plan[key] = ("", [])
            continue
        kind = _geometry_kind(geom_name)
        template, colors = _style_template(style)
        groups.setdefault((kind, template), []).append((key, style, colors))
        styles_by_kind.setdefault(kind, set()).add(style)
        if colors:
            styles_by_kind[kind].add(_probe_style(template))
    symbol_for = _symbol_maker(styles_by_kind)
    symbols = {}
    for (kind, template), members in sorted(groups.items()):
        count = len(members[0][2])
        shared = None
        if count and len(members) > 1:
            probe = symbol_for(kind, _probe_style(template))
            shared = probe.clone()
            encoded = [QgsSymbolLayerUtils.encodeColor(QColor(c)) for c in SENTINEL_COLORS]
            if _symbol_signature(probe) is None or not _fields_for_sentinels(shared, count):
                shared = None
            for _, style, colors in members if shared is not None else ():
                swap = {encoded[i]: QgsSymbolLayerUtils.encodeColor(QColor(c))
                        for i, c in enumerate(colors)}
                if _symbol_signature(symbol_for(kind, style)) != _symbol_signature(probe, swap):
                    shared = None
                    break
        if shared is not None:
            draw = "T|{}|{}".format(kind, template)
            symbols[draw] = shared
            for key, _, colors in members:
                plan[key] = (draw, colors)
        else:
            for key, style, _ in members:
                draw = "K|" + key
                symbols[draw] = symbol_for(kind, style)
                plan[key] = (draw, [])
    return plan, symbols


def _apply_style_plan(index_path, tables, plan):
    """Writes the plan into the copy: a table of the keys with their draw key and colours, and
    in each copied table the draw key and colour fields of every entity, filled from it."""
    from osgeo import ogr

    count = max([len(colors) for _, colors in plan.values()] + [0])
    color_fields = [COLOR_FIELD.format(i) for i in range(count)]
    ds = ogr.Open(index_path, update=1)
    if ds is None:
        raise RuntimeError("cannot open {}".format(index_path))
    try:
        styles = ds.CreateLayer(STYLE_TABLE, geom_type=ogr.wkbNone)
        for name in ["key", "draw"] + color_fields:
            styles.CreateField(ogr.FieldDefn(name, ogr.OFTString))
        styles.StartTransaction()
        for key, (draw, colors) in plan.items():
            if key is None:
                continue
            row = ogr.Feature(styles.GetLayerDefn())
            row.SetField("key", key)
            row.SetField("draw", draw)
            for name, color in zip(color_fields, colors):
                row.SetField(name, color)
            styles.CreateFeature(row)
        styles.CommitTransaction()
        ds.ExecuteSQL('CREATE UNIQUE INDEX "{0}_key" ON "{0}" ("key")'.format(STYLE_TABLE))
        for table in tables:
            layer = ds.GetLayerByName(table)
            for name in [DRAW_FIELD] + color_fields:
                layer.CreateField(ogr.FieldDefn(name, ogr.OFTString))
            lookups = ['"{0}" = (SELECT s."{1}" FROM "{2}" s WHERE s."key" = "{3}"."{4}")'.format(
                field, column, STYLE_TABLE, table, KEY_FIELD)
                for field, column in [(DRAW_FIELD, "draw")] + list(zip(color_fields,
                                                                        color_fields))]
            ds.ExecuteSQL('UPDATE "{}" SET {}'.format(table, ", ".join(lookups)))
    finally:
        ds = None


def _write_index_copy(layer, index_path, table):
    """Copies one DXF layer, with each entity's style and renderer key, into a GeoPackage
    table with an R-tree, in entity order. Returns the distinct renderer keys it holds."""
    from osgeo import gdal

    path, name = _ogr_source_parts(layer.source())
    name = _ogr_layer_name(path, name)
    options = gdal.VectorTranslateOptions(
        format="GPKG", accessMode="append" if os.path.exists(index_path) else None,
        SQLStatement=_style_select(name), layerName=table,
        layerCreationOptions=["SPATIAL_INDEX=YES", "FID=fid", "GEOMETRY_NAME=geom"])
    ds = gdal.VectorTranslate(index_path, path, options=options)
    if ds is None:
        raise RuntimeError("GeoPackage copy failed: {}".format(gdal.GetLastErrorMsg()))
    ds = None
    return _distinct_keys(index_path, 'SELECT DISTINCT {} FROM "{}"'.format(KEY_FIELD, table))


def _open_index_copy(layer, index_path, table):
    """The copied table as a QGIS layer in the DXF layer's system, named as it."""
    from qgis.core import QgsVectorLayer

    copy = QgsVectorLayer("{}|layername={}".format(index_path, table), layer.name(), "ogr")
    if not copy.isValid() or copy.fields().indexOf(DRAW_FIELD) < 0:
        raise RuntimeError("GeoPackage copy cannot be opened")
    copy.setCrs(layer.crs())
    return copy



# ---------------------------------------------------------------------------------------------
# Texts drawn where the labels would be, without the labeling engine
# ---------------------------------------------------------------------------------------------
#
# With every label at a fixed place and all of them shown, the labeling engine still weighs each
# label against every other one it overlaps, which on a crowded tile costs far more than the
# drawing (half a minute for a tile holding a few thousand texts). The indexed copy's texts are
# therefore drawn by a symbol layer of their own, on top of the drawing, by the same rules the
# engine applies to these labels in QGIS 3.22:
#   - the label is W x H pixels: W the widest line's advance, H the font's height plus the
#     ascent and descent of each further line; the anchor's alignment moves its bottom-left
#     corner by (xdiff, ydiff) from the entity's point, turned with the text about that point;
#   - a line's baseline lies a quarter of the ascent above the bottom of its row; lines of a
#     multi-line text are centred on the widest one;
#   - a label whose turned rectangle does not lie wholly inside the tile is drawn unturned with
#     its bottom-left corner on the point instead, and a point outside the tile gets no label;
#   - each label's buffer, then its text, one label after the other, larger labels first in the
#     order of the engine's unstable sort (labels of the same size overlap in the order that
#     sort leaves them).

TEXT_LAYER_TYPE = "RastrelDrawingText"
# The outlines of text lines are kept for the next tiles up to this many path elements (about
# 24 bytes each, a line of text some 300 to 1,000); lines met after that are outlined again
# wherever they are drawn.
TEXT_OUTLINES_LIMIT = 2000000
# Labels whose bounding boxes add up to this many times the tile are looked at for labels that
# later ones paint over in full (see hidden_labels). Finding them costs about one more drawing of
# each label that shows: at 100 times the tile three in four labels are hidden, at 40 three in
# five, below 10 hardly any.
TEXT_CULL_MIN_COVER = 30
# A sort step with more elements than this partitions; shorter runs are insertion sorted.
SORT_THRESHOLD = 16


def _cxx_sort(items, less):
    """Sorts items in place exactly as the C++ library's std::sort of the labeling engine
    (GNU libstdc++) does: introsort with a median-of-three pivot moved to the front, an
    unguarded partition, heap sort where the depth limit is reached, and a final insertion sort.
    Elements that compare equal end up in the same order as there, which a stable sort would
    not give."""
    a = items

    def median_to_first(result, x, y, z):
        if less(a[x], a[y]):
            if less(a[y], a[z]):
                pick = y
            elif less(a[x], a[z]):
                pick = z
            else:
                pick = x
        elif less(a[x], a[z]):
            pick = x
        elif less(a[y], a[z]):
            pick = z
        else:
            pick = y
        a[result], a[pick] = a[pick], a[result]

    def partition(first, last, pivot):
        while True:
            while less(a[first], a[pivot]):
                first += 1
            last -= 1
            while less(a[pivot], a[last]):
                last -= 1
            if not first < last:
                return first
            a[first], a[last] = a[last], a[first]
            first += 1

    def adjust_heap(first, hole, length, value):
        top = hole
        child = hole
        while child < (length - 1) // 2:
            child = 2 * (child + 1)
            if less(a[first + child], a[first + child - 1]):
                child -= 1
            a[first + hole] = a[first + child]
            hole = child
        if length % 2 == 0 and child == (length - 2) // 2:
            child = 2 * (child + 1)
            a[first + hole] = a[first + child - 1]
            hole = child - 1
        parent = (hole - 1) // 2
        while hole > top and less(a[first + parent], value):
            a[first + hole] = a[first + parent]
            hole = parent
            parent = (hole - 1) // 2
        a[first + hole] = value

    def heap_sort(first, last):
        length = last - first
        if length >= 2:
            parent = (length - 2) // 2
            while True:
                adjust_heap(first, parent, length, a[first + parent])
                if parent == 0:
                    break
                parent -= 1
        while last - first > 1:
            last -= 1
            value = a[last]
            a[last] = a[first]
            adjust_heap(first, 0, last - first, value)

    def introsort(first, last, depth):
        while last - first > SORT_THRESHOLD:
            if depth == 0:
                heap_sort(first, last)
                return
            depth -= 1
            median_to_first(first, first + 1, first + (last - first) // 2, last - 1)
            cut = partition(first + 1, last, first)
            introsort(cut, last, depth)
            last = cut

    def linear_insert(last):
        value = a[last]
        previous = last - 1
        while less(value, a[previous]):
            a[last] = a[previous]
            last = previous
            previous -= 1
        a[last] = value

    def insertion_sort(first, last):
        for i in range(first + 1, last):
            if less(a[i], a[first]):
                value = a[i]
                a[first + 1:i + 1] = a[first:i]
                a[first] = value
            else:
                linear_insert(i)

    n = len(a)
    if n < 2:
        return a
    introsort(0, n, 2 * (n.bit_length() - 1))
    if n > SORT_THRESHOLD:
        insertion_sort(0, SORT_THRESHOLD)
        for i in range(SORT_THRESHOLD, n):
            linear_insert(i)
    else:
        insertion_sort(0, n)
    return a


def _text_lines(value):
    """The lines of a text field's value as OGR reads it, or None where it gives no label
    (NULL, empty)."""
    if value is None:
        return None
    text = str(value)
    return text.split("\n") if text else None


def _alignment_offset(hali, vali, width, height, descent_ratio, cap_ratio):
    """(xdiff, ydiff), y upwards, from the entity's point to the label's bottom-left corner for
    a W x H label anchored as hali ("Left", "Center", "Right") and vali ("Base", "Half", "Top",
    "Bottom")."""
    xdiff = {"Center": -width / 2.0, "Right": -width}.get(hali, 0.0)
    if vali == "Bottom":
        ydiff = 0.0
    elif vali == "Top":
        ydiff = -height
    elif vali == "Base":
        ydiff = -height * descent_ratio
    else:  # "Half"
        ydiff = -height * cap_ratio + height * (cap_ratio - descent_ratio) / 2.0
    return xdiff, ydiff


def _label_angle(rotation):
    """The label's angle in radians, counter-clockwise in (0, 2 pi], for a label rotation in
    degrees clockwise."""
    angle = math.radians(360.0 - rotation) % (2.0 * math.pi)
    return angle if angle > 0.0 else 2.0 * math.pi


def _label_corners(x, y, xdiff, ydiff, angle, width, height):
    """The four corners, in pixels (y downwards), of a W x H label whose bottom-left corner
    lies (xdiff, ydiff) from the point (x, y), turned by angle about that point."""
    cos_a, sin_a = math.cos(angle), math.sin(angle)
    cx = x + xdiff * cos_a - ydiff * sin_a
    cy = y - (xdiff * sin_a + ydiff * cos_a)
    return [(cx + u * cos_a - v * sin_a, cy - (u * sin_a + v * cos_a))
            for u, v in ((0.0, 0.0), (width, 0.0), (width, height), (0.0, height))]


def _inside(points, width, height, tolerance=1e-9):
    return all(-tolerance <= px <= width + tolerance and -tolerance <= py <= height + tolerance
               for px, py in points)


class _DrawingTexts:
    """The texts of one copied table, read once: each text entity's point (in the drawing's
    system), lines, alignment, turn and colour, in entity order, and a grid over the points
    that gives each tile the texts that may lie on it."""

    GRID_CELLS = 64

    def __init__(self, rows, colors):
        """rows: (x, y, text, style) in entity order; colors: style colour -> colour drawn."""
        self.items = []
        for x, y, text, style in rows:
            lines = _text_lines(text)
            if lines is None:
                continue
            angle_ccw, anchor, color = _label_params(style)
            hali, vali = _anchor_alignment(anchor)
            self.items.append((x, y, lines, hali, vali, -angle_ccw,
                               colors.get(color, LABEL_FALLBACK_COLOR)))
        xs = [item[0] for item in self.items] or [0.0]
        ys = [item[1] for item in self.items] or [0.0]
        self._x0, self._y0 = min(xs), min(ys)
        self._cell = max(max(xs) - self._x0, max(ys) - self._y0, 1e-9) / self.GRID_CELLS
        self._grid = {}
        for index, (x, y) in enumerate(zip(xs, ys)):
            self._grid.setdefault(self._cell_of(x, y), []).append(index)

    def _cell_of(self, x, y):
        return int((x - self._x0) // self._cell), int((y - self._y0) // self._cell)

    def within(self, xmin, ymin, xmax, ymax):
        """Indexes, in entity order, of the texts whose point may lie in the box."""
        if not self.items:
            return []
        (i0, j0), (i1, j1) = self._cell_of(xmin, ymin), self._cell_of(xmax, ymax)
        i0, j0 = max(i0, 0), max(j0, 0)
        i1, j1 = min(i1, self.GRID_CELLS), min(j1, self.GRID_CELLS)
        found = []
        for i in range(i0, i1 + 1):
            for j in range(j0, j1 + 1):
                found.extend(self._grid.get((i, j), ()))
        found.sort()
        return found


def _read_texts(index_path, table, field, colors):
    """The text entities of a copied table (points whose text field holds something)."""
    from osgeo import ogr

    ds = ogr.Open(index_path)
    if ds is None:
        raise RuntimeError("cannot open {}".format(index_path))
    sql = ('SELECT "{field}", "{style}", "geom" FROM "{table}" WHERE "{key}" LIKE \'POINT|%\' '
           'AND "{field}" IS NOT NULL AND "{field}" <> \'\' ORDER BY "fid"').format(
        field=field.replace('"', '""'), style=STYLE_FIELD, table=table, key=KEY_FIELD)
    result = ds.ExecuteSQL(sql)
    if result is None:
        raise RuntimeError("texts cannot be read from {}".format(table))
    try:
        rows = []
        for row in result:
            geom = row.GetGeometryRef()
            if geom is None or geom.IsEmpty():
                continue
            rows.append((geom.GetX(), geom.GetY(), row.GetField(0), row.GetField(1)))
    finally:
        ds.ReleaseResultSet(result)
        ds = None
    return _DrawingTexts(rows, colors)


# QPainter::drawPath(const QPainterPath &) as Qt's GUI library exports it: its Itanium name
# (Linux) and its MSVC name (Windows). PyQt keeps Python's lock for as long as a painter call
# runs, so two render threads would take turns drawing their texts; a call through ctypes lets go
# of the lock while Qt draws.
DRAW_PATH_EXPORTS = ("_ZN8QPainter8drawPathERK12QPainterPath",
                     "?drawPath@QPainter@@QEAAXAEBVQPainterPath@@@Z")


def _qt_gui_library(qt_version, os_name=None):
    """The file name of Qt's GUI library that PyQt is built on, as the loader finds it."""
    major = str(qt_version).split(".")[0]
    if (os.name if os_name is None else os_name) == "nt":
        return "Qt{}Gui.dll".format(major)
    return "libQt{0}Gui.so.{0}".format(major)


def _unlocked_draw_path(library=None, loader=None, unwrap=None):
    """draw_path(painter, path): the painter's own drawPath, run without holding Python's lock
    while Qt draws. Where Qt's library or the export is not found, PyQt's call is returned
    instead: the same drawing, one thread at a time."""
    def locked_draw_path(painter, path):
        painter.drawPath(path)

    try:
        import ctypes

        if unwrap is None:
            from qgis.PyQt import sip
            unwrap = sip.unwrapinstance
        if library is None:
            from qgis.PyQt.QtCore import QT_VERSION_STR
            library = _qt_gui_library(QT_VERSION_STR)
        gui = (loader or ctypes.CDLL)(library)
        draw = None
        for name in DRAW_PATH_EXPORTS:
            try:
                draw = getattr(gui, name)
                break
            except AttributeError:
                continue
        if draw is None:
            return locked_draw_path
        draw.restype = None
        draw.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    except Exception:
        return locked_draw_path

    def draw_path(painter, path):
        draw(unwrap(painter), unwrap(path))

    return draw_path


def _hidden_labels(painter, placed, buffer_pen, draw_path):
    """The labels that leave no trace on the tile, as indexes into placed (the labels as
    _draw_labels takes and draws them, in that order): every pixel they could touch is painted
    over in full by labels drawn after them, so the tile is the same without them. Only worked out
    where the labels cover the tile many times over (the first zoom levels of a crowded drawing
    pile thousands of texts on one tile).

    The labels are gone through from the last drawn to the first. A label whose bounding
    box lies wholly on pixels already painted over is hidden; any other one is drawn, each
    path on its own, into a mask of the tile with the painter's own transform and hints,
    and the pixels a single path covers in full (coverage 255; a see-through colour never
    reaches it) count as painted over from then on. A pixel two paths cover in part is never
    counted, since what shows through there is rounded, not nothing."""
    if not placed:
        return set()
    try:
        import numpy
    except ImportError:
        return set()
    from qgis.PyQt.QtGui import QImage, QPainter, QTransform

    device = painter.device()
    width, height = device.width(), device.height()
    if (painter.hasClipping() or painter.opacity() != 1.0
            or painter.compositionMode() != QPainter.CompositionMode_SourceOver
            or painter.combinedTransform() != painter.worldTransform()):
        return set()
    base = painter.worldTransform()
    margin = buffer_pen.widthF() / 2.0 + 1.0
    boxes = []
    area = 0
    for corner, degrees, rows, _ in placed:
        label_box = []
        for xoff, yoff, outline, lock in rows:
            local = QTransform(base)
            local.translate(corner[0], corner[1])
            local.rotate(degrees)
            local.translate(xoff, yoff)
            with lock:
                bounds = outline.controlPointRect()
            r = local.mapRect(bounds.adjusted(-margin, -margin, margin, margin))
            box = (max(0, int(math.floor(r.left())) - 1),
                   max(0, int(math.floor(r.top())) - 1),
                   min(width, int(math.ceil(r.right())) + 2),
                   min(height, int(math.ceil(r.bottom())) + 2))
            label_box.append(box)
            area += max(0, box[2] - box[0]) * max(0, box[3] - box[1])
        boxes.append(label_box)
    if area < TEXT_CULL_MIN_COVER * width * height:
        return set()

    mask = QImage(width, height, QImage.Format_Alpha8)
    mask.fill(0)
    bits = mask.bits()
    bits.setsize(mask.sizeInBytes())
    pixels = numpy.frombuffer(bits, numpy.uint8).reshape(height, mask.bytesPerLine())
    covered = numpy.zeros((height, width), bool)
    mask_painter = QPainter(mask)
    try:
        mask_painter.setRenderHints(painter.renderHints())
        mask_painter.setWorldTransform(base)
        hidden = set()

        def absorb(x0, y0, x1, y1):
            """Counts the pixels the path just drawn covers in full, then clears the mask."""
            box = slice(y0, max(y0, y1)), slice(x0, max(x0, x1))  # empty off the tile
            covered[box] |= pixels[box] == 255
            pixels[box] = 0

        for n in range(len(placed) - 1, -1, -1):
            parts = [box for box in boxes[n] if box[0] < box[2] and box[1] < box[3]]
            if all(covered[y0:y1, x0:x1].all() for x0, y0, x1, y1 in parts):
                hidden.add(n)
                continue
            _paint_label(mask_painter, placed[n], buffer_pen, draw_path,
                         lambda row: absorb(*boxes[n][row]))
    finally:
        mask_painter.end()
    return hidden


def _paint_label(painter, label, buffer_pen, draw_path, after_path=None):
    """Paints one label, (corner, degrees, rows, colour) with rows (xoff, yoff, outline, lock):
    turned about its corner, every line's buffer (the line's outline stroked with the buffer's
    pen), then every line's outline filled with the label's colour, each outline drawn holding
    its lock. after_path(row) is called after each path is drawn."""
    from qgis.PyQt.QtCore import Qt

    corner, degrees, rows, color = label
    painter.save()
    painter.translate(corner[0], corner[1])
    painter.rotate(degrees)
    for pen, brush in ((buffer_pen, Qt.NoBrush), (Qt.NoPen, color)):
        painter.setPen(pen)
        painter.setBrush(brush)
        for row, (xoff, yoff, outline, lock) in enumerate(rows):
            painter.translate(xoff, yoff)
            with lock:
                draw_path(painter, outline)
            painter.translate(-xoff, -yoff)
            if after_path is not None:
                after_path(row)
    painter.restore()


def _draw_labels(painter, placed, buffer_pen, draw_path, hidden=()):
    """Paints the labels of placed in their order (see _paint_label), but those in hidden."""
    for n, label in enumerate(placed):
        if n not in hidden:
            _paint_label(painter, label, buffer_pen, draw_path)


def _text_layer_class():
    """The symbol layer that draws the copy's texts (built once QGIS is loaded)."""
    global _TEXT_LAYER_CLASS
    if _TEXT_LAYER_CLASS is not None:
        return _TEXT_LAYER_CLASS
    import threading

    from qgis.core import QgsMarkerSymbolLayer, QgsRenderContext, QgsUnitTypes
    from qgis.PyQt.QtCore import QPointF, Qt
    from qgis.PyQt.QtGui import (QColor, QFont, QFontMetricsF, QPainter, QPainterPath, QPen,
                                 QPolygonF, QRawFont)

    draw_path = _unlocked_draw_path()
    outlines_lock = threading.Lock()
    outlines = {}  # (pixel size, line) -> the line's outline and its lock, shared by threads
    outlines_size = [0]  # path elements held

    def outline_of(font, size, line):
        """The outline of one line of text at the origin (baseline left), and the lock to hold
        while it is drawn. A path keeps things it works out on first use (its bounds, the form
        the painter draws from) inside itself, shared by its copies; two threads drawing one
        path at once, with Python's lock let go, could both be working them out."""
        found = outlines.get((size, line))
        if found is not None:
            return found
        outline = QPainterPath()
        outline.setFillRule(Qt.WindingFill)
        outline.addText(0.0, 0.0, font, line)
        made = (outline, threading.Lock())
        with outlines_lock:
            found = outlines.get((size, line))
            if found is not None:  # another thread made it meanwhile
                return found
            if outlines_size[0] < TEXT_OUTLINES_LIMIT:
                outlines[(size, line)] = made
                outlines_size[0] += outline.elementCount()
        return made

    class DrawingTextLayer(QgsMarkerSymbolLayer):
        """Draws the texts that lie on the tile when its render ends. It is the only symbol of
        a layer without features: the render calls into Python once per tile, not once per
        text, which leaves the other render threads running while it draws."""

        def __init__(self, texts):
            super().__init__()
            self._texts = texts

        def layerType(self):
            return TEXT_LAYER_TYPE

        def properties(self):
            return {}

        def clone(self):
            layer = DrawingTextLayer(self._texts)
            _keep_alive(layer)
            return layer

        def startRender(self, context):
            pass

        def renderPoint(self, point, context):
            pass

        def stopRender(self, context):
            rc = context.renderContext()
            painter = rc.painter()
            extent = rc.extent()
            found = self._texts.within(extent.xMinimum(), extent.yMinimum(),
                                       extent.xMaximum(), extent.yMaximum())
            if not found or painter is None:
                return
            items = self._texts.items
            # to the tile's pixels, all points in one call each way
            points = QPolygonF([QPointF(items[i][0], items[i][1]) for i in found])
            transform = rc.coordinateTransform()
            if transform.isValid():
                transform.transformPolygon(points)
            points = rc.mapToPixel().transform().map(points)

            font = QFont(LABEL_FONT_FAMILY)
            font.setPixelSize(int(rc.convertToPainterUnits(LABEL_FONT_SIZE,
                                                           QgsUnitTypes.RenderPoints) + 0.5))
            metrics = QFontMetricsF(font)
            ascent, descent, font_height = metrics.ascent(), metrics.descent(), metrics.height()
            raw = QRawFont.fromFont(font)
            cap = raw.boundingRect(raw.glyphIndexesForString("H")[0]).height()
            descent_ratio = descent / font_height
            cap_ratio = (cap + 1 + descent) / font_height
            device = painter.device()
            view_w, view_h = device.width(), device.height()
            units = rc.mapToPixel().mapUnitsPerPixel()

            labels = []
            for n, index in enumerate(found):
                _, _, lines, hali, vali, rotation, color = items[index]
                point = points[n]
                x, y = point.x(), point.y()
                if not _inside([(x, y)], view_w, view_h):
                    continue
                advances = [metrics.horizontalAdvance(line) for line in lines]
                width = max(advances)
                height = font_height + (len(lines) - 1) * (ascent + descent)
                xdiff, ydiff = _alignment_offset(hali, vali, width, height, descent_ratio,
                                                 cap_ratio)
                angle = _label_angle(rotation)
                corners = _label_corners(x, y, xdiff, ydiff, angle, width, height)
                if not _inside(corners, view_w, view_h):
                    # no place inside the tile: unturned, bottom-left corner on the point
                    angle = _label_angle(0.0)
                    corners = _label_corners(x, y, 0.0, 0.0, angle, width, height)
                area = (width * units) * (height * units)
                labels.append((area, corners[0], angle, lines, advances, width, color))

            _cxx_sort(labels, lambda a, b: a[0] > b[0])

            # Each label: its buffer, the text's outline stroked with a round-joined pen of the
            # buffer's size, then the outline filled.
            buffer_pen = QPen(QColor(255, 255, 255))
            buffer_pen.setWidthF(rc.convertToPainterUnits(LABEL_BUFFER_SIZE,
                                                          QgsUnitTypes.RenderMillimeters))
            buffer_pen.setJoinStyle(Qt.RoundJoin)
            size = font.pixelSize()
            placed = []
            for _, corner, angle, lines, advances, width, color in labels:
                rows = []
                for i, line in enumerate(lines):
                    outline, lock = outline_of(font, size, line)
                    xoff = (width - advances[i]) / 2.0 if len(lines) > 1 else 0.0
                    yoff = -0.25 * ascent - (len(lines) - 1 - i) * (ascent + descent)
                    rows.append((xoff, yoff, outline, lock))
                placed.append((corner, -math.degrees(angle), rows, QColor(color)))
            painter.save()
            painter.setRenderHint(QPainter.Antialiasing,
                                  bool(rc.flags() & QgsRenderContext.Antialiasing))
            _draw_labels(painter, placed, buffer_pen, draw_path,
                         _hidden_labels(painter, placed, buffer_pen, draw_path))
            painter.restore()

    _TEXT_LAYER_CLASS = DrawingTextLayer
    return DrawingTextLayer


_TEXT_LAYER_CLASS = None
_LIVE_TEXT_LAYERS = []
_WORKERS = []


def _keep_alive(layer):
    """Symbol layers written in Python must outlive the renders that clone them: QGIS owns the
    C++ side, this list the Python side, for the life of the job."""
    _LIVE_TEXT_LAYERS.append(layer)


def _text_layer(source, index_path, table, colors):
    """A layer that draws the copied table's texts as the source's forced labels would be
    drawn; None where the source shows no labels. It holds no features: its one symbol layer
    reads the texts once and draws those of each tile when the tile's render reaches it."""
    from qgis.core import QgsMarkerSymbol, QgsSingleSymbolRenderer, QgsVectorLayer

    labeling = source.labeling()
    if labeling is None or not source.labelsEnabled():
        return None
    texts = _read_texts(index_path, table, labeling.settings().fieldName, colors)
    layer = QgsVectorLayer("Point", source.name() + " texts", "memory")
    layer.setCrs(source.crs())
    symbol = QgsMarkerSymbol()
    text_layer = _text_layer_class()(texts)
    _keep_alive(text_layer)
    symbol.changeSymbolLayer(0, text_layer)
    layer.setRenderer(QgsSingleSymbolRenderer(symbol))
    return layer


def _add_unsorted_twin(project, layer, scale):
    """Adds beside the copy a twin that draws it unsorted at scales from scale up (zoomed
    out), where one tile holds the whole drawing; the copy keeps the scales below it."""
    from qgis.core import QgsVectorLayer

    twin = QgsVectorLayer(layer.source(), layer.name(), "ogr")
    if not twin.isValid():
        return None
    twin.setCrs(layer.crs())
    renderer = layer.renderer().clone()
    renderer.setOrderByEnabled(False)
    twin.setRenderer(renderer)
    if scale > 0:
        twin.setScaleBasedVisibility(True)
        twin.setMaximumScale(scale)  # shown while the scale denominator is above it
        layer.setScaleBasedVisibility(True)
        layer.setMinimumScale(scale)  # shown while it is at most scale
    else:  # every zoom level is a single tile: the copy itself is not needed
        layer.setScaleBasedVisibility(True)
        layer.setMinimumScale(1e-9)
    project.addMapLayer(twin, False)
    node = project.layerTreeRoot().findLayer(layer.id())
    parent = node.parent()
    parent.insertLayer(parent.children().index(node) + 1, twin)
    return twin


def _resolve_render_source(job, tiles, size=None):
    """The job with "auto" replaced by the source that draws its tiles sooner."""
    if job["render_source"] != "auto":
        return job
    if size is None:
        try:
            size = os.path.getsize(job["dxf"])
        except OSError:
            size = 0
    return dict(job, render_source="indexed" if size * tiles >= INDEX_MIN_WORK else "ogr")


def _whole_drawing_scale(estimate, dpi):
    """The map scale below which (zoomed in) a tile no longer holds the whole drawing, from
    the tiles per zoom of the estimate; None where already the first zoom level needs more
    than one tile, 0 where every level is a single tile."""
    single = [z for z, _ in itertools.takewhile(lambda item: item[1] == 1, estimate)]
    if not single:
        return None
    if len(single) == len(estimate):
        return 0.0
    last = single[-1]
    # a zoom level's tiles all share one scale; halfway (geometrically) between two levels
    return math.sqrt(_tile_scale(last, dpi) * _tile_scale(last + 1, dpi))


def _tile_scale(zoom, dpi):
    """The scale QGIS renders a 256-pixel tile of a zoom level at."""
    from qgis.core import QgsRectangle, QgsScaleCalculator, QgsUnitTypes

    side = 2.0 * math.pi * 6378137.0 / 2 ** zoom
    calculator = QgsScaleCalculator(dpi, QgsUnitTypes.DistanceMeters)
    return calculator.calculate(QgsRectangle(0.0, 0.0, side, side), 256)


def _prepare_render_layers(layers, project, job, estimate=()):
    """Puts in the project the layers that the tiles are drawn from, with the drawing's look.

    "indexed": each DXF layer is copied into a GeoPackage in the job's workspace and replaced
    in the project by its copy; a layer without features over all copies draws their texts
    where the forced labels would be. "ogr": the DXF layers stay, are given the style fields
    (through OGR's SQL) and keep their labels. Where the copy cannot be made, the DXF layers
    are drawn as in "ogr". Every entity is drawn with the symbol of its own style.

    The copy draws in entity order, which its R-tree does not give: QGIS sorts each tile's
    entities, holding all of them at once. Where one tile holds the whole drawing (the first
    zoom levels of estimate, [(zoom, tiles), ...]) GeoPackage reads the table in entity order
    anyway; there a twin of the copy without the sort draws instead (scale-dependent
    visibility), which spares the largest renders a copy of the whole drawing."""
    sources = []
    selects = []
    for layer in layers:
        path, name = _ogr_source_parts(layer.source())
        select = _style_select(_ogr_layer_name(path, name))
        if not layer.setSubsetString(select) or layer.fields().indexOf(KEY_FIELD) < 0:
            raise RuntimeError("style field missing on layer {}".format(layer.name()))
        sources.append(layer)
        selects.append((path, select))

    drawn = None
    keys = set()
    renderer = None
    if job["render_source"] == "indexed":
        index_path = os.path.join(os.path.dirname(os.path.abspath(job["out_temp"])),
                                  INDEX_FILE_NAME)
        _safe_remove(index_path)
        try:
            tables = ["drawing_{}".format(i) for i in range(len(sources))]
            for layer, table in zip(sources, tables):
                keys |= _write_index_copy(layer, index_path, table)
            plan, symbols = _style_plan(keys)
            _apply_style_plan(index_path, tables, plan)
            drawn = [_open_index_copy(layer, index_path, table)
                     for layer, table in zip(sources, tables)]
            renderer = _categorized_renderer(DRAW_FIELD, symbols)
        except Exception as exc:
            sys.stderr.write("indexed copy not made ({}); drawing from the DXF\n".format(exc))
            sys.stderr.flush()
            drawn = None
            keys = set()
    if drawn is None:
        drawn = sources
        for path, select in selects:
            keys |= _distinct_keys(path, select)
        renderer = _drawing_renderer(keys)

    label_colors = set()
    for key in keys:
        _, style = _split_key(key)
        if _is_label_style(style):
            label_colors.add(_label_params(style)[2])
    color_expression = _label_color_expression(label_colors, job["bg_color"])
    drawn_colors = _label_colors(label_colors, job["bg_color"])
    texts = []
    whole_scale = _whole_drawing_scale(estimate, job["dpi"]) if estimate else None
    for i, (source, layer) in enumerate(zip(sources, drawn)):
        layer.setRenderer(renderer.clone())
        if layer is source:
            _place_labels_as_drawn(layer, color_expression)
            continue
        text_layer = _text_layer(source, index_path, "drawing_{}".format(i), drawn_colors)
        if text_layer is not None:
            texts.append(text_layer)
        project.addMapLayer(layer)
        project.removeMapLayer(source.id())
        if whole_scale is not None:
            _add_unsorted_twin(project, layer, whole_scale)
    # the texts lie over the whole drawing, as labels do
    root = project.layerTreeRoot()
    for text_layer in reversed(texts):
        project.addMapLayer(text_layer, False)
        root.insertLayer(0, text_layer)
    return drawn


# ---------------------------------------------------------------------------------------------
# Extent and tile estimate
# ---------------------------------------------------------------------------------------------

def lonlat_to_tile(lon, lat, z):
    """Fractional XYZ tile column and row of a point (not clamped to the grid)."""
    n = 2.0 ** z
    x = (lon + 180.0) / 360.0 * n
    lat = max(-MERCATOR_MAX_LAT, min(MERCATOR_MAX_LAT, lat))
    phi = math.radians(lat)
    y = (1.0 - math.log(math.tan(phi) + 1.0 / math.cos(phi)) / math.pi) / 2.0 * n
    return x, y


def estimate_tiles(box, minz, maxz):
    """Tiles per zoom over box = (west, east, south, north): ([(z, count), ...], total)."""
    west, east, south, north = box
    result = []
    total = 0
    for z in range(minz, maxz + 1):
        x1, y1 = lonlat_to_tile(west, north, z)
        x2, y2 = lonlat_to_tile(east, south, z)
        cols = math.floor(max(x1, x2)) - math.floor(min(x1, x2)) + 1
        rows = math.floor(max(y1, y2)) - math.floor(min(y1, y2)) + 1
        count = int(cols * rows)
        result.append((z, count))
        total += count
    return result, total


def _pad_box(west, east, south, north, margin_minutes):
    d = margin_minutes / 60.0
    return (max(-180.0, west - d), min(180.0, east + d),
            max(-90.0, south - d), min(90.0, north + d))


def _extent_text(box):
    return "{},{},{},{} [EPSG:4326]".format(*(_fmt_double(v) for v in box))


# ---------------------------------------------------------------------------------------------
# Tile generation
# ---------------------------------------------------------------------------------------------

class PrintFeedback(_FeedbackBase):
    """Turns QGIS's reports during the run into output lines; progress is throttled."""

    MIN_ODD_INTERVAL = 2.0

    def __init__(self, clock=time.time, shares=None):
        """shares: the tiles of this process and of a worker process drawing the others, for
        one 0-100 progress over both; None when this process draws them all."""
        import threading

        super().__init__()
        self._clock = clock
        self._last_pct = -1
        self._last_time = clock()
        self._shares = shares
        self._parts = [0.0, 0.0]
        self._lock = threading.Lock()
        # QgsFeedback.setProgress is not virtual: algorithms written in C++ never reach the
        # override below, their reports only arrive through the progressChanged signal (which
        # the override itself never emits). Direct, because they may report from a worker
        # thread while this thread waits in processing.run without an event loop.
        signal = getattr(self, "progressChanged", None)
        if signal is not None:
            from qgis.PyQt.QtCore import Qt
            signal.connect(self._on_progress, Qt.DirectConnection)

    def setProgress(self, progress):
        self._on_progress(progress)

    def _on_progress(self, progress):
        self._report(0, progress)

    def worker_progress(self, progress):
        """The worker process's own progress over its tiles."""
        self._report(1, progress)

    def _report(self, part, progress):
        with self._lock:
            if self._shares is not None:
                self._parts[part] = max(self._parts[part], float(progress))
                own, other = self._shares
                progress = (self._parts[0] * own + self._parts[1] * other) / max(own + other, 1)
            elif part:
                return
            p = int(progress)
            now = self._clock()
            if p != self._last_pct and (p % 2 == 0
                                        or now - self._last_time >= self.MIN_ODD_INTERVAL):
                self._last_pct = p
                self._last_time = now
                _emit("PROGRESS {}%".format(p))

    def pushInfo(self, info):
        if info:
            _emit(info)

    def reportError(self, error, fatalError=False):
        _emit("[QGIS-ERROR] {}".format(error))


class _Worker:
    """A second QGIS process that draws some of the job's zoom levels into a package of its own:
    the same script on a job of its own in a folder of the workspace. Its progress lines reach
    the feedback as they come; its other lines are kept for the error message."""

    def __init__(self, job, minz, maxz, feedback):
        import subprocess
        import threading

        folder = os.path.join(os.path.dirname(os.path.abspath(job["out_temp"])), WORKER_FOLDER)
        os.makedirs(folder, exist_ok=True)
        self.package = os.path.join(folder, "render_temp.mbtiles")
        part = dict(job, minz=minz, maxz=maxz, out_temp=self.package,
                    out_final=os.path.join(folder, "part.mbtiles"), max_tiles=0, size_reply="",
                    processes=1, threads=1)
        path = os.path.join(folder, "job.json")
        with open(path, "w", encoding="utf-8", newline="") as fh:
            json.dump(part, fh, ensure_ascii=False)
        flags = getattr(subprocess, "CREATE_NO_WINDOW", 0)  # no console window on Windows
        env = dict(os.environ, PYTHONIOENCODING="utf-8")
        self._process = subprocess.Popen([sys.executable, "-u", os.path.abspath(__file__), path],
                                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                         env=env, creationflags=flags)
        _WORKERS.append(self)
        self._feedback = feedback
        self._last = []
        self._done = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self._process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith("PROGRESS ") and line.endswith("%"):
                try:
                    self._feedback.worker_progress(float(line[9:-1]))
                except ValueError:
                    pass
            elif line == "DONE":
                self._done = True
            elif line:
                self._last = (self._last + [line])[-5:]

    def finish(self):
        """Waits for the worker; its package, or RuntimeError with its last words."""
        status = self._process.wait()
        self._reader.join()
        if status != 0 or not self._done or not os.path.isfile(self.package):
            fatal = [line for line in self._last if line.startswith("[FATAL] ")]
            text = fatal[-1][len("[FATAL] "):] if fatal else "exit {}".format(status)
            raise RuntimeError("두 번째 QGIS 프로세스가 실패했습니다: {}".format(text))
        return self.package

    def stop(self):
        if self._process.poll() is None:
            self._process.kill()
            self._process.wait()


def _worker_zooms(job, estimate, alg_id):
    """The zoom levels ((first, last), or None) that a second QGIS process draws where the job
    asks for two processes ("processes": 2): for the Python tiles algorithm drawing from the
    indexed copy, the upper half of the levels (each level costs about one drawing of the whole
    drawing). Off by default: with texts and zoom levels drawn side by side in one process, two
    processes take longer on two cores, for twice the memory (both hold QGIS and a copy of the
    drawing)."""
    levels = [z for z, _ in estimate]
    if (job.get("processes", 0) < 2 or len(levels) < 2 or alg_id != PY_TILES_ALG_ID
            or job["render_source"] != "indexed"):
        return None
    return levels[len(levels) // 2], levels[-1]


def _merge_packages(package, part, minz, maxz):
    """Moves the tiles of part into package in one transaction; the zoom range of package's
    metadata becomes the whole job's."""
    import sqlite3

    con = sqlite3.connect(package, isolation_level=None)
    try:
        con.execute("ATTACH DATABASE ? AS part", (part,))
        con.execute("BEGIN IMMEDIATE")
        try:
            con.execute("INSERT INTO main.tiles (zoom_level, tile_column, tile_row, tile_data) "
                        "SELECT zoom_level, tile_column, tile_row, tile_data FROM part.tiles")
            for name, value in (("minzoom", minz), ("maxzoom", maxz)):
                con.execute("UPDATE main.metadata SET value = ? WHERE name = ?",
                            (str(value), name))
            con.execute("COMMIT")
        except Exception:
            con.execute("ROLLBACK")
            raise
        con.execute("DETACH DATABASE part")
    finally:
        con.close()


def _find_tiles_alg_id():
    from qgis.core import QgsApplication

    registry = QgsApplication.processingRegistry()
    for alg_id in TILES_ALG_IDS:
        if registry.algorithmById(alg_id) is not None:
            return alg_id
    return None


def _safe_remove(path):
    try:
        if os.path.lexists(path):
            os.remove(path)
    except Exception:
        pass


def _tile_params(job, extent_text, declared):
    wanted = (
        ("EXTENT", extent_text),
        ("ZOOM_MIN", job["minz"]),
        ("ZOOM_MAX", job["maxz"]),
        ("DPI", job["dpi"]),
        ("TILE_FORMAT", 1),  # JPG
        ("QUALITY", job["quality"]),
        ("METATILESIZE", 1),
        ("BACKGROUND_COLOR", job["bg_color"]),
        ("ANTIALIAS", job["antialias"]),
    )
    params = {name: value for name, value in wanted if name in declared}
    if "OUTPUT_FILE" not in declared:
        raise RuntimeError("OUTPUT_FILE 파라미터가 없습니다.")
    params["OUTPUT_FILE"] = job["out_temp"]
    return params


def _serialize_tile_writes(tiles_module=None):
    """Makes the Python tiles algorithm's MBTiles writes take turns: each tile is still rendered
    on its own thread, but only one thread at a time hands a tile to the writer, which opens each
    zoom level's dataset on its first tile and is not safe for two writers. The writer's round
    trip through a PNG file in memory (encoded by Qt, decoded by GDAL, while Python's lock is
    held) is replaced by the image's own RGBA bytes, the same values. True when the writer is
    wrapped (once per process)."""
    import threading

    try:
        if tiles_module is None:
            from processing.algs.qgis import TilesXYZ as tiles_module
        writer = tiles_module.MBTilesWriter
        write_tile = writer.write_tile
    except Exception:
        return False
    if getattr(write_tile, "rastrel_serialized", False):
        return True
    lock = threading.Lock()

    def serialized_write_tile(self, tile, image):
        with lock:
            try:
                dataset = self._zoom_ds if tile.z == self._zoom else None
                if dataset is None:
                    self._init_zoom_layer(tile.z)
                    dataset = self._zoom_ds
                first = self._first_tile
                width, height = self.tile_width, self.tile_height
                bands = dataset.RasterCount
            except AttributeError:  # a writer laid out otherwise: its own way
                return write_tile(self, tile, image)
            if bands not in (3, 4) or image.width() != width or image.height() != height:
                return write_tile(self, tile, image)
            return dataset.WriteRaster((tile.x - first.x) * width, (tile.y - first.y) * height,
                                       width, height, _rgba_bytes(image), band_list=list(
                                           range(1, bands + 1)), buf_pixel_space=4,
                                       buf_line_space=4 * width, buf_band_space=1)

    serialized_write_tile.rastrel_serialized = True
    writer.write_tile = serialized_write_tile
    return True


class _ZoomOrder:
    """Hands rendered tiles to the writer one zoom level after the other while tiles of several
    levels render at once. Levels are announced in the order they are to be written, each with
    its tile count; a tile of the level being written is written at once, a tile of a later
    level is held until the levels before it are complete (at most `backlog` tiles; a thread
    delivering one more waits). Writes run one at a time. After fail() nothing more is written
    and no thread waits."""

    def __init__(self, backlog=TILE_BACKLOG_LIMIT):
        import threading

        self._cond = threading.Condition()
        self._backlog = max(1, backlog)
        self._zooms = []  # announced, in writing order
        self._counts = {}
        self._current = 0  # index in _zooms of the level being written
        self._written = 0  # of that level
        self._held = []  # (zoom, write), in arrival order
        self._failed = False

    def expect(self, zoom, count):
        with self._cond:
            self._zooms.append(zoom)
            self._counts[zoom] = count
            self._advance()

    def deliver(self, zoom, write):
        """write() now or later, when zoom is the level being written."""
        with self._cond:
            while (not self._failed and not self._is_current(zoom)
                   and len(self._held) >= self._backlog):
                self._cond.wait()
            if self._failed:
                return
            if self._is_current(zoom):
                write()
                self._written += 1
                self._advance()
            else:
                self._held.append((zoom, write))

    def fail(self):
        with self._cond:
            self._failed = True
            self._held = []
            self._cond.notify_all()

    def _is_current(self, zoom):
        return self._current < len(self._zooms) and self._zooms[self._current] == zoom

    def _advance(self):
        moved = False
        while (self._current < len(self._zooms)
               and self._written >= self._counts[self._zooms[self._current]]):
            self._current += 1
            self._written = 0
            moved = True
            if self._current < len(self._zooms):
                zoom = self._zooms[self._current]
                ready = [write for z, write in self._held if z == zoom]
                self._held = [(z, write) for z, write in self._held if z != zoom]
                for write in ready:
                    write()
                    self._written += 1
        if moved:
            self._cond.notify_all()


def _overlap_zoom_levels(tiles_module=None, backlog=TILE_BACKLOG_LIMIT):
    """The Python tiles algorithm opens a thread pool for each zoom level and waits for the
    level's last tile before it starts the next. A drawing's first levels hold one tile each,
    and those tiles are the most crowded: one thread draws them while the others wait. Here
    every level's tiles go into one pool that lasts the whole run, in the order the algorithm
    hands them over, and a _ZoomOrder still gives the writer the levels one after the other;
    the writer's close waits for the pool and raises the first error of a tile. True when
    installed (once per process)."""
    from concurrent.futures import ThreadPoolExecutor

    try:
        if tiles_module is None:
            from processing.algs.qgis import TilesXYZ as tiles_module
        writer = tiles_module.MBTilesWriter
        write_tile, close = writer.write_tile, writer.close
        tiles_module.ThreadPoolExecutor  # noqa: B018 - the name the algorithm opens its pools by
    except Exception:
        return False
    if getattr(close, "rastrel_overlapping", False):
        return True
    run = {}

    def start_run(workers):
        if not run:
            run.update(pool=ThreadPoolExecutor(max_workers=workers,
                                               thread_name_prefix="rastrel-tiles"),
                       order=_ZoomOrder(backlog), futures=[])
        return run

    def render(fn, metatile, order):
        try:
            return fn(metatile)
        except BaseException:
            order.fail()
            raise

    class SharedPool:
        """Stands in for the pool of one zoom level: its tiles join the run's pool, and
        leaving it does not wait for them. Worker threads are numbered from 0 as the
        algorithm's own are (it picks each thread's map settings by that number)."""

        def __init__(self, max_workers=None, **_):
            self._run = start_run(max_workers)

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

        def map(self, fn, metatiles):
            metatiles = list(metatiles)
            tiles = [tile for metatile in metatiles for _, _, tile in metatile.tiles]
            if not tiles:
                return iter(())
            order = self._run["order"]
            order.expect(tiles[0].z, len(tiles))
            self._run["futures"].extend(self._run["pool"].submit(render, fn, metatile, order)
                                        for metatile in metatiles)
            return iter(())

    def ordered_write_tile(self, tile, image):
        if not run:  # written outside a pool (one thread): as it comes
            return write_tile(self, tile, image)
        run["order"].deliver(tile.z, lambda: write_tile(self, tile, image))

    def waiting_close(self):
        if run:
            try:
                for future in run["futures"]:
                    future.result()
            finally:
                run["order"].fail()  # nothing is held after the last tile; wakes any waiter
                run["pool"].shutdown(wait=True)
                run.clear()
        return close(self)

    waiting_close.rastrel_overlapping = True
    # still one write at a time; and never wrapped in a lock of its own, which a thread waiting
    # for its level would hold
    ordered_write_tile.rastrel_serialized = True
    writer.write_tile = ordered_write_tile
    writer.close = waiting_close
    tiles_module.ThreadPoolExecutor = SharedPool
    return True


def _rgba_bytes(image):
    """The pixels of a QImage as rows of R, G, B, A bytes, alpha not premultiplied."""
    from qgis.PyQt.QtGui import QImage

    rgba = image.convertToFormat(QImage.Format_RGBA8888)
    width = rgba.width()
    data = rgba.constBits().asstring(rgba.sizeInBytes())
    stride = rgba.bytesPerLine()
    if stride == 4 * width:
        return data
    return b"".join(data[row * stride:row * stride + 4 * width] for row in range(rgba.height()))


def _prepare_tile_threads(alg_id, declared, params, threads=0, config=None, tiles_module=None):
    """Sets how many tiles the Python tiles algorithm renders side by side; other algorithms
    are left to themselves. Its writes are serialized first, and its zoom levels then render
    side by side as well (_overlap_zoom_levels); where the writes cannot be serialized it gets
    a single thread. The count goes to a thread-count parameter where the algorithm declares
    one, otherwise (QGIS 3.22) to the processing framework's "Max Threads" setting for this
    process only (the user's saved setting is not written); 0 keeps that setting's value.
    Returns the thread count set, or None where nothing was set."""
    if alg_id != PY_TILES_ALG_ID:
        return None
    if not _serialize_tile_writes(tiles_module):
        threads = 1
    else:
        _overlap_zoom_levels(tiles_module)
    for name in declared:
        if "THREAD" in name.upper():
            if threads:
                params[name] = threads
            return threads or None
    if config is None:
        try:
            from processing.core.ProcessingConfig import ProcessingConfig as config
        except Exception:
            return None
    setting = config.settings.get(config.MAX_THREADS)
    if setting is None:
        return None
    if threads:
        setting.value = threads
    return int(setting.value)


def _apply_tile_background(alg_id, color_text, tiles_module=None):
    """The Python tiles algorithm fills every metatile with the background colour but hands
    that colour to its map renderer only for PNG tiles; the renderer then paints its own white
    background over JPG tiles. Its map settings are given the job's colour as well."""
    if alg_id != PY_TILES_ALG_ID:
        return False
    try:
        from qgis.core import QgsSymbolLayerUtils
        if tiles_module is None:
            from processing.algs.qgis import TilesXYZ as tiles_module
        base = tiles_module.QgsMapSettings
    except Exception:
        return False
    color = QgsSymbolLayerUtils.parseColor(str(color_text))
    if not color.isValid() or color.alpha() != 255:
        return False

    class _BackgroundMapSettings(base):
        def __init__(self, *args):
            super().__init__(*args)
            self.setBackgroundColor(color)

    tiles_module.QgsMapSettings = _BackgroundMapSettings
    return True


def _drawing_box(layers):
    """The union of the layers' extents in the source system, as (xmin, ymin, xmax, ymax), or
    None when the drawing has no entity with coordinates (OGR then reports an empty or infinite
    extent, which no transform can take)."""
    box = None
    for layer in layers:
        try:
            if layer.featureCount() == 0:
                continue
        except Exception:
            pass
        extent = layer.extent()
        values = (extent.xMinimum(), extent.yMinimum(), extent.xMaximum(), extent.yMaximum())
        if not all(math.isfinite(v) for v in values) or values[0] > values[2] or values[1] > values[3]:
            continue
        if box is None:
            box = list(values)
        else:
            box = [min(box[0], values[0]), min(box[1], values[1]),
                   max(box[2], values[2]), max(box[3], values[3])]
    return None if box is None else tuple(box)


def _size_check_line(total, limit, src_box, lonlat_box):
    """The line that asks the host whether an estimate above its limit may be rendered:
    the total, the limit, the drawing's box in its own system (xmin,ymin,xmax,ymax) and the
    padded box in degrees (west,south,east,north)."""
    west, east, south, north = lonlat_box
    return "SIZE_CHECK: total={} limit={} src={} lonlat={}".format(
        total, limit, ",".join(_fmt_double(v) for v in src_box),
        ",".join(_fmt_double(v) for v in (west, south, east, north)))


def _await_size_reply(path, poll=0.1, clock=time.time, sleep=time.sleep, timeout=None):
    """Waits for the host's answer file: True for "go", False for anything else. The host ends
    this process if it goes away without answering."""
    started = clock()
    while True:
        try:
            with open(path, "r", encoding="utf-8") as fh:
                return fh.read().strip() == "go"
        except FileNotFoundError:
            pass
        if timeout is not None and clock() - started >= timeout:
            return False
        sleep(poll)


SIZE_REFUSED = "예상 타일 수가 한도를 넘어 타일 생성을 시작하지 않았습니다."
NO_ENTITIES = "DXF에 그릴 요소가 없습니다(빈 도면)."


# ---------------------------------------------------------------------------------------------
# Entry
# ---------------------------------------------------------------------------------------------

def main(job_path):
    job = _read_job(job_path)

    _default_qpa_platform()
    _share_malloc_arena()
    app = _start_qgis()
    processing = _init_processing()

    from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsProject)

    project = QgsProject.instance()
    project.clear()

    epsg = job["epsg"]
    _emit("CRS_EPSG_USED: {}".format(epsg))
    try:
        wkt = QgsCoordinateReferenceSystem.fromEpsgId(epsg).toWkt()
        if wkt:
            _emit("CRS_SRC_WKT: {} ...".format(wkt[:200]))
        else:
            _emit("CRS_SRC_WKT: (none)")
    except Exception as exc:
        _emit("CRS_SRC_WKT: (error) {}".format(exc))

    _configure_dxf_encoding(job["dxf"])
    layers = _load_dxf_sublayers(job["dxf"], epsg, project, job["force_text"])

    src_crs = QgsCoordinateReferenceSystem.fromEpsgId(epsg)
    dst_crs = QgsCoordinateReferenceSystem.fromEpsgId(4326)
    transform = QgsCoordinateTransform(src_crs, dst_crs, project.transformContext())

    src_box = _drawing_box(layers)
    if src_box is None:
        raise RuntimeError(NO_ENTITIES)
    union = layers[0].extent()
    for layer in layers[1:]:
        union.combineExtentWith(layer.extent())
    box4326 = transform.transformBoundingBox(union)
    padded = _pad_box(box4326.xMinimum(), box4326.xMaximum(),
                      box4326.yMinimum(), box4326.yMaximum(), job["margin_minutes"])
    extent_text = _extent_text(padded)
    estimate, total = estimate_tiles(padded, job["minz"], job["maxz"])

    _emit("=== QGIS MBTiles 생성 시작 ===")
    _emit("INPUT: {}".format(job["dxf"]))
    _emit("OUT_FINAL: {}".format(job["out_final"]))
    _emit("OUT_TEMP : {}".format(job["out_temp"]))
    _emit("EPSG:{}  ZOOM:{}~{}  FORMAT:jpg".format(epsg, job["minz"], job["maxz"]))
    _emit("EXTENT_4326_PAD: {}".format(extent_text))
    for z, count in estimate:
        _emit("EST_TILES z{}: {}".format(z, count))
    _emit("EST_TILES_TOTAL: {}".format(total))
    _emit("FORCE_TEXT_VISIBLE: {}".format(job["force_text"]))

    if job["max_tiles"] > 0 and total > job["max_tiles"]:
        _emit(_size_check_line(total, job["max_tiles"], src_box, padded))
        if not job["size_reply"] or not _await_size_reply(job["size_reply"]):
            raise RuntimeError(SIZE_REFUSED)

    alg_id = _find_tiles_alg_id()
    if not alg_id:
        raise RuntimeError("qgis:tilesxyzmbtiles 알고리즘을 찾지 못했습니다.")
    alg = QgsApplication.processingRegistry().algorithmById(alg_id)
    declared = [definition.name() for definition in alg.parameterDefinitions()]

    # Only the temporary output goes: the package at the final path is the host's to replace.
    _safe_remove(job["out_temp"])

    render_job = _resolve_render_source(job, total)
    params = _tile_params(job, extent_text, declared)
    split = _worker_zooms(render_job, estimate, alg_id)
    worker = None
    if split is None:
        feedback = PrintFeedback()
        _prepare_tile_threads(alg_id, declared, params, job["threads"])
    else:
        # A second process draws the upper zoom levels beside this one, one thread each.
        own = sum(n for z, n in estimate if z < split[0])
        feedback = PrintFeedback(shares=(own, total - own))
        worker = _Worker(render_job, split[0], split[1], feedback)
        params["ZOOM_MAX"] = split[0] - 1
        _prepare_tile_threads(alg_id, declared, params, 1)
    _apply_tile_background(alg_id, job["bg_color"])

    # The extent and estimate above come from the DXF layers as loaded; only now are they
    # given their look and, by default, replaced by their spatially indexed copy.
    _prepare_render_layers(layers, project, render_job, estimate)

    processing.run(alg_id, params, feedback=feedback)
    if not os.path.isfile(job["out_temp"]):
        raise RuntimeError("QGIS가 MBTiles 파일을 만들지 않았습니다: {}".format(job["out_temp"]))
    if worker is not None:
        _merge_packages(job["out_temp"], worker.finish(), job["minz"], job["maxz"])

    _emit("DONE")
    app.exitQgis()
    return 0


def _fatal_text(exc):
    """The text after "[FATAL] ": the error's own text. A text that carries a whole Python
    traceback (QGIS wraps an algorithm's Python error that way) gives its last line, the error's
    type and text."""
    text = str(exc)
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if "Traceback (most recent call last):" in text and lines:
        return lines[-1]
    return text


def _run(argv):
    _setup_output_streams()
    try:
        if len(argv) < 2:
            raise RuntimeError("usage: qgis_job.py <job.json>")
        status = main(argv[1])
    except Exception as exc:
        _emit("[FATAL] {}".format(_fatal_text(exc)))
        traceback.print_exc()
        sys.stderr.flush()
        return 2
    finally:
        for worker in _WORKERS:
            worker.stop()
    return status


def _leave(status):
    """Ends the process once the job is done and its output flushed. The package is complete
    and closed by then; taking QGIS's and Python's objects apart one by one would only add a
    quarter of a second to every conversion."""
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


if __name__ == "__main__":
    _leave(_run(sys.argv))
