# -*- coding: utf-8 -*-
"""The drawing: read once from the DXF through GDAL/OGR into a GeoPackage in the job's
workspace, whose R-tree answers which entities lie where.

Each entity keeps its OGR style string (its pen, brush or label) in the copy, and a key that
joins its geometry type to its style, from which its symbol is chosen. GDAL's errors are
exceptions here: a copy that fails ends the job with GDAL's own message, and so does an SQLite
error while the copy is read."""

import math
import os
import sqlite3
import struct

import job_messages as messages
from job_protocol import JobError

# AutoCAD 2007 ($ACADVER AC1021) and later store text as UTF-8 whatever $DWGCODEPAGE says;
# GDAL only looks at $DWGCODEPAGE.
DXF_UTF8_FIRST_VERSION = 1021
DXF_HEADER_SCAN_PAIRS = 10000
DXF_LINE_LIMIT = 4096

STYLE_FIELD = "rastrel_style"
KEY_FIELD = "rastrel_key"
TEXT_FIELD = "Text"
COPY_FILE_NAME = "drawing.gpkg"
REWRITTEN_FILE_NAME = "drawing.dxf"
MERCATOR_FILE_NAME = "drawing_3857.gpkg"
# WKB type codes of a point: 2D, Z, M and ZM, in ISO and in the older extended form.
POINT_WKB_TYPES = (1, 1001, 2001, 3001, 0x80000001, 0x40000001, 0xC0000001)
TABLE = "drawing"

OPEN_FAILED = messages.DXF_OPEN_FAILED
COPY_FAILED = messages.DXF_COPY_FAILED


def dxf_acadver(path, max_pairs=DXF_HEADER_SCAN_PAIRS):
    """The $ACADVER text of an ASCII DXF's HEADER section ("AC1024"), or None. Reads group
    code and value line pairs from the start and stops at the header's end."""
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


def dxf_text_is_utf8(acadver):
    if not acadver or not acadver.upper().startswith("AC"):
        return False
    digits = acadver[2:]
    return digits.isdigit() and int(digits) >= DXF_UTF8_FIRST_VERSION


def configure_dxf_encoding(dxf_path, gdal=None, environ=None):
    """Tells GDAL to read a 2007-or-later DXF as UTF-8; an explicit DXF_ENCODING wins.
    Returns the encoding set, or None where GDAL keeps its own choice."""
    environ = os.environ if environ is None else environ
    if environ.get("DXF_ENCODING"):
        return None
    if gdal is None:
        from osgeo import gdal
    if gdal.GetConfigOption("DXF_ENCODING"):
        return None
    if not dxf_text_is_utf8(dxf_acadver(dxf_path)):
        return None
    gdal.SetConfigOption("DXF_ENCODING", "UTF-8")
    return "UTF-8"


def _gdal():
    from osgeo import gdal, ogr
    gdal.UseExceptions()
    ogr.UseExceptions()
    return gdal, ogr


def ogr_layer_names(dxf_path):
    """The OGR layers of the DXF (one, "entities", unless GDAL is told to keep blocks apart)."""
    gdal, ogr = _gdal()
    try:
        ds = ogr.Open(dxf_path)
    except RuntimeError as exc:  # GDAL's own words on why
        raise JobError("{} {}".format(OPEN_FAILED, exc)) from exc
    if ds is None:
        raise JobError(OPEN_FAILED)
    names = [ds.GetLayer(i).GetName() for i in range(ds.GetLayerCount())]
    ds = None
    if not names:
        raise JobError(OPEN_FAILED)
    return names


def style_select(layer_name):
    return ('SELECT *, OGR_STYLE AS {}, CONCAT(OGR_GEOMETRY, \'|\', OGR_STYLE) AS {} '
            'FROM "{}"').format(STYLE_FIELD, KEY_FIELD, layer_name.replace('"', '""'))


class DrawingCopy:
    """The drawing's entities in one GeoPackage table, in entity order (fid), with an R-tree."""

    def __init__(self, dxf_path, workspace, look=None, codec="utf-8", background="#fff4b0"):
        """look: the drawing's cad_look.Look (or None), applied to the copy (see
        apply_look); codec: the Python codec of the drawing's texts, in which a style string
        that is not UTF-8 is read back; background: the tiles' colour, which masks take."""
        gdal, _ = _gdal()
        self.path = os.path.join(workspace, COPY_FILE_NAME)
        self.table = TABLE
        self.codec = codec
        self.look = look
        # entities left out of everything, by cause: {"paper_space": n, "hidden": n,
        # "defpoints": n}
        self.left_out = {}
        try:
            if os.path.lexists(self.path):
                os.remove(self.path)
        except OSError as exc:  # a folder in its place, or a copy another program holds
            raise JobError(messages.DRAWING_COPY_FAILED.format(
                path=self.path, error=messages.error_text(exc))) from exc
        # Each entity of a block insert its own feature, with its own pen or brush: merged
        # into one collection per insert, fills and colours inside symbols would be lost.
        source = dxf_path
        if look is not None and look.rewrites:
            # entities GDAL does not read, written as ones it does (see cad_look)
            import cad_look
            source = os.path.join(workspace, REWRITTEN_FILE_NAME)
            try:
                cad_look.write_rewritten(dxf_path, look.rewrites, source)
            except OSError as exc:
                raise JobError(messages.DRAWING_COPY_FAILED.format(
                    path=source, error=messages.error_text(exc))) from exc
        merge_before = gdal.GetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES")
        gdal.SetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", "FALSE")
        try:
            for n, name in enumerate(ogr_layer_names(source)):
                options = gdal.VectorTranslateOptions(
                    format="GPKG", accessMode="append" if n else None,
                    SQLStatement=style_select(name), layerName=TABLE, dim="XY",
                    layerCreationOptions=["SPATIAL_INDEX=YES", "FID=fid", "GEOMETRY_NAME=geom"])
                try:
                    ds = gdal.VectorTranslate(self.path, source, options=options)
                except RuntimeError as exc:  # GDAL's own words on why
                    raise JobError(COPY_FAILED.format(path=dxf_path, error=exc)) from exc
                if ds is None:
                    raise JobError(COPY_FAILED.format(path=dxf_path,
                                                      error=gdal.GetLastErrorMsg()))
                ds = None
        finally:
            gdal.SetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", merge_before)
        self._leave_out_unseen()
        if look is not None:
            apply_look(self.path, self.table, look, background)
        self._rtree = "rtree_{}_geom".format(TABLE)
        # the Web Mercator copy (see mercator_layer), beside this one
        self.mercator_path = os.path.join(workspace, MERCATOR_FILE_NAME)
        self._mercator_con = None
        self._mercator_ogr = None
        self._mercator_copy = None  # (epsg, thread, outcome) of a copy under way
        try:
            self._con = self._connect(self.path)
        except sqlite3.Error as exc:
            raise JobError(messages.DRAWING_COPY_FAILED.format(path=self.path, error=exc)) from exc

    def _connect(self, path):
        """A read-only connection to a copy whose texts are read as UTF-8, or where GDAL has
        passed the drawing's own bytes through (a font name in a style string of an older
        DXF), in the drawing's code page."""
        con = sqlite3.connect("file:{}?mode=ro".format(_uri_path(path)), uri=True)
        codec = self.codec

        def text(raw):
            try:
                return raw.decode("utf-8")
            except UnicodeDecodeError:
                return raw.decode(codec, "replace")
        con.text_factory = text
        return con

    def _leave_out_unseen(self):
        """Removes from the copy what the CAD program does not show in the model: paper space,
        entities that GDAL gives a fully transparent colour (on a layer that is off or frozen,
        or an invisible attribute) and dimensions' definition points. They count for nothing after this: not for the
        extent, the strays, the estimate or the tiles."""
        _, ogr = _gdal()
        causes = (("paper_space", '"PaperSpace" = 1'),
                  ("hidden", "{} LIKE '%c:#______00)%' OR {} LIKE '%c:#______00,%'".format(
                      STYLE_FIELD, STYLE_FIELD)),
                  # a dimension's definition points, which CAD marks but never plots
                  ("defpoints", "upper(\"Layer\") = 'DEFPOINTS' AND {} LIKE 'POINT|PEN(%'"
                   .format(KEY_FIELD)))
        try:
            ds = ogr.Open(self.path, 1)
            layer = ds.GetLayerByName(TABLE)
            names = [layer.GetLayerDefn().GetFieldDefn(i).GetName()
                     for i in range(layer.GetLayerDefn().GetFieldCount())]
            removed = False
            for cause, where in causes:
                if cause == "paper_space" and "PaperSpace" not in names or (
                        cause == "defpoints" and "Layer" not in names):
                    continue
                found = ds.ExecuteSQL('SELECT COUNT(*) FROM "{}" WHERE {}'.format(TABLE, where))
                count = found.GetNextFeature().GetField(0) if found is not None else 0
                ds.ReleaseResultSet(found)
                if count:
                    ds.ExecuteSQL('DELETE FROM "{}" WHERE {}'.format(TABLE, where))
                    self.left_out[cause] = count
                    removed = True
            if removed:
                _recompute_extent(ds, TABLE)
            ds = None
        except RuntimeError as exc:  # GDAL's own words on why
            raise JobError(messages.DRAWING_COPY_FAILED.format(
                path=self.path, error=messages.error_text(exc))) from exc

    def _rows(self, sql, parameters=()):
        """The rows of a query on the copy; an SQLite error ends the job with its cause."""
        return _query(self._con, self.path, sql, parameters)

    def close(self):
        self._con.close()
        if self._mercator_con is not None:
            self._mercator_con.close()
        self._mercator_ogr = None

    def box(self):
        """(xmin, ymin, xmax, ymax) of every entity with coordinates, or None; exact, as GDAL
        records the table's extent (the R-tree's boxes are rounded outwards to 32 bits)."""
        if not self._rows('SELECT 1 FROM "{}" LIMIT 1'.format(self._rtree)):
            return None
        rows = self._rows("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents "
                          "WHERE table_name = ?", (self.table,))
        row = rows[0] if rows else None
        rough = self._rows("SELECT MIN(minx), MIN(miny), MAX(maxx), MAX(maxy) FROM "
                           '"{}"'.format(self._rtree))[0]
        # an extent GDAL worked out again (entities left out or changed) holds a huge number
        # where a coordinate is infinite; the R-tree keeps the infinity
        if row is None or any(v is None for v in row) or not all(
                math.isfinite(float(v)) for v in rough):
            row = rough
        return tuple(float(v) for v in row)

    def entity_boxes(self):
        """(fid, kind, layer, xmin, ymin, xmax, ymax) of every entity with coordinates, in
        entity order; kind is its geometry type name ("POINT", "LINESTRING", ...)."""
        layer_column = '"Layer"' if "Layer" in self.columns() else "''"
        rows = self._rows(
            'SELECT r.id, t."{key}", {layer}, r.minx, r.miny, r.maxx, r.maxy FROM "{rtree}" r '
            'JOIN "{table}" t ON t.fid = r.id ORDER BY r.id'.format(
                key=KEY_FIELD, layer=layer_column, rtree=self._rtree, table=self.table))
        return [(fid, (key or "").partition("|")[0] or "?", layer or "", x0, y0, x1, y1)
                for fid, key, layer, x0, y0, x1, y1 in rows]

    def any_within_mercator(self, xmin, ymin, xmax, ymax):
        """True where an entity of the Web Mercator copy (see mercator_layer) that the renderer
        draws meets the box. The R-tree rules out most boxes at once; where an entity's box
        reaches in, OGR decides on the geometry itself, with the same spatial filter through
        which QGIS's OGR provider fetches a render's entities: a long polyline whose box
        covers a corridor does not make every box along it something to draw. Texts (drawn
        apart) and entities without a symbol do not count."""
        if not _query(self._mercator_con, self.mercator_path,
                      'SELECT 1 FROM "{}" WHERE maxx >= ? AND minx <= ? AND maxy >= ? AND '
                      'miny <= ? LIMIT 1'.format(self._rtree), (xmin, xmax, ymin, ymax)):
            return False
        layer = self._mercator_ogr[1]
        try:
            layer.SetSpatialFilterRect(xmin, ymin, xmax, ymax)
            layer.ResetReading()
            return layer.GetNextFeature() is not None
        except RuntimeError as exc:  # GDAL's own words on why
            raise JobError(messages.DRAWING_COPY_FAILED.format(
                path=self.mercator_path, error=exc)) from exc

    def keys(self):
        """The distinct renderer keys in the copy ("LINESTRING|PEN(c:#ff0000)"), no NULL."""
        return {row[0] for row in self._rows(
            'SELECT DISTINCT "{}" FROM "{}" WHERE "{}" IS NOT NULL'.format(
                KEY_FIELD, self.table, KEY_FIELD))}

    def text_rows(self):
        """(fid, x, y, text, style, look) of the text entities (points whose text field holds
        something), in entity order; look: what the reader of the DXF found of the entity
        (see cad_look: slant, MTEXT column, attachment and codes), by its handle, or None."""
        if TEXT_FIELD not in self.columns():
            return []
        handle = '"EntityHandle"' if "EntityHandle" in self.columns() else "NULL"
        looks = self.look.texts if self.look is not None else {}
        rows = []
        for fid, geom, text, style, entity in self._rows(
                'SELECT fid, geom, "{text}", "{style}", {handle} FROM "{table}" WHERE "{key}" '
                'LIKE \'POINT|%\' AND "{text}" IS NOT NULL AND "{text}" <> \'\' ORDER BY fid'
                .format(text=TEXT_FIELD, style=STYLE_FIELD, handle=handle, table=self.table,
                        key=KEY_FIELD)):
            point = gpkg_point(geom)
            if point is not None:
                rows.append((fid, point[0], point[1], text, style,
                             looks.get((entity or "").upper())))
        return rows

    def columns(self):
        return [row[1] for row in self._rows('PRAGMA table_info("{}")'.format(self.table))]

    def start_mercator_copy(self, epsg):
        """Begins the Web Mercator copy of every entity (see mercator_layer) in a thread of its
        own, to be taken up by mercator_layer: GDAL lets go of Python's lock while it copies,
        so the copy is made while the job measures the drawing and draws its locator."""
        import threading

        outcome = {}

        def copy():
            try:
                self._copy_to_mercator(epsg, ())
            except BaseException as exc:  # taken up, and raised, by mercator_layer
                outcome["error"] = exc
        thread = threading.Thread(target=copy, name="mercator copy", daemon=True)
        thread.start()
        self._mercator_copy = (epsg, thread, outcome)

    def _copy_to_mercator(self, epsg, leave_out):
        gdal, _ = _gdal()
        path = self.mercator_path
        where = "fid NOT IN ({})".format(",".join(str(int(f)) for f in sorted(leave_out)))
        options = gdal.VectorTranslateOptions(
            format="GPKG", layerName=self.table, srcSRS="EPSG:{}".format(int(epsg)),
            dstSRS="EPSG:3857", where=where if leave_out else None,
            layerCreationOptions=["SPATIAL_INDEX=YES", "FID=fid", "GEOMETRY_NAME=geom"],
            options=["-preserve_fid"])
        try:
            if os.path.lexists(path):
                os.remove(path)
            ds = gdal.VectorTranslate(path, self.path, options=options)
            if ds is None:
                raise RuntimeError(gdal.GetLastErrorMsg())
            ds = None
        except (OSError, RuntimeError) as exc:
            raise JobError(messages.DRAWING_COPY_FAILED.format(
                path=path, error=messages.error_text(exc))) from exc

    def mercator_layer(self, epsg, leave_out=(), name="drawing"):
        """The copy taken into Web Mercator, the tiles' own system, as a QGIS layer: QGIS then
        reprojects nothing while it draws (a render job would otherwise reproject its extent
        as it starts, and every vertex as it draws). GDAL reprojects each vertex once, through
        PROJ as QGIS would. Entities in leave_out are left out; fids, and so the entity order,
        are kept. Its R-tree answers any_within_mercator. A copy begun by start_mercator_copy
        is waited for and used where it was made for the same system and nothing is left out;
        otherwise the copy is made now."""
        from qgis.core import QgsCoordinateReferenceSystem, QgsVectorLayer

        begun, self._mercator_copy = self._mercator_copy, None
        if begun is not None:
            begun[1].join()
        if begun is None or begun[0] != epsg or leave_out:
            self._copy_to_mercator(epsg, leave_out)
        elif "error" in begun[2]:
            raise begun[2]["error"]
        try:
            self._mercator_con = self._connect(self.mercator_path)
            self._mercator_ogr = _drawn_entities(self.mercator_path, self.table)
        except (RuntimeError, sqlite3.Error) as exc:
            raise JobError(messages.DRAWING_COPY_FAILED.format(
                path=self.mercator_path, error=messages.error_text(exc))) from exc
        layer = QgsVectorLayer("{}|layername={}".format(self.mercator_path, self.table), name,
                               "ogr")
        if not layer.isValid():
            raise JobError(messages.DRAWING_LAYER_FAILED.format(path=self.mercator_path))
        layer.setCrs(QgsCoordinateReferenceSystem.fromEpsgId(3857))
        return layer


def _drawn_entities(path, table):
    """(data set, layer) of a copy read through OGR, only its entities that the renderer
    draws (a key, not a text's), no attribute read."""
    _, ogr = _gdal()
    ds = ogr.Open(path, 0)
    layer = ds.GetLayerByName(table)
    layer.SetAttributeFilter(
        "\"{key}\" IS NOT NULL AND substr(\"{key}\", instr(\"{key}\", '|') + 1, 6) <> 'LABEL('"
        .format(key=KEY_FIELD))
    definition = layer.GetLayerDefn()
    layer.SetIgnoredFields([definition.GetFieldDefn(i).GetName()
                            for i in range(definition.GetFieldCount())])
    return ds, layer


def _query(con, path, sql, parameters):
    """The rows of a query on one of the copies (at path); an SQLite error ends the job with
    its cause."""
    try:
        return con.execute(sql, parameters).fetchall()
    except sqlite3.Error as exc:
        raise JobError(messages.DRAWING_COPY_FAILED.format(path=path, error=exc)) from exc


def gpkg_point(blob):
    """(x, y) of a GeoPackage geometry blob holding a point, or None (empty, or another type)."""
    if blob is None or len(blob) < 8 or blob[:2] != b"GP":
        return None
    flags = blob[3]
    if flags & 0x10:  # empty geometry
        return None
    envelope = {0: 0, 1: 32, 2: 48, 3: 48, 4: 64}.get((flags >> 1) & 0x07)
    if envelope is None:
        return None
    wkb = blob[8 + envelope:]
    if len(wkb) < 21:
        return None
    order = "<" if wkb[0] == 1 else ">"
    kind = struct.unpack(order + "I", wkb[1:5])[0]
    if kind not in POINT_WKB_TYPES:
        return None
    x, y = struct.unpack(order + "dd", wkb[5:21])
    if not (math.isfinite(x) and math.isfinite(y)):
        return None
    return x, y


def _uri_path(path):
    """A file path as the path part of an SQLite URI (percent-encoded, forward slashes)."""
    from urllib.parse import quote
    path = os.path.abspath(path).replace(os.sep, "/")
    if not path.startswith("/"):
        path = "/" + path  # a Windows drive
    return quote(path)


# Arcs of wide polylines, pieces per full turn.
ARC_PIECES_PER_TURN = 72


def _pen_color(style):
    """The "#rrggbb" (or "#rrggbbaa") of a style's pen or brush, or black."""
    import re
    found = re.search(r"(?:^|[(,])f?c:(#[0-9A-Fa-f]{6}(?:[0-9A-Fa-f]{2})?)", style or "")
    return found.group(1) if found else "#000000"


def _bulge_points(x0, y0, x1, y1, bulge):
    """The points after (x0, y0) up to (x1, y1) along a polyline segment with a bulge (the
    tangent of a quarter of the arc's angle, positive counter-clockwise), as fractions of the
    segment: [(x, y, t)]."""
    if abs(bulge) < 1e-9:
        return [(x1, y1, 1.0)]
    angle = 4.0 * math.atan(bulge)
    chord = math.hypot(x1 - x0, y1 - y0)
    if chord == 0:
        return [(x1, y1, 1.0)]
    radius = chord / (2.0 * math.sin(abs(angle) / 2.0))
    mx, my = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    # the centre lies on the chord's normal, to the left for a counter-clockwise arc
    sagitta_to_centre = radius * math.cos(angle / 2.0)
    nx, ny = -(y1 - y0) / chord, (x1 - x0) / chord
    side = 1.0 if bulge > 0 else -1.0
    cx, cy = mx + side * nx * sagitta_to_centre, my + side * ny * sagitta_to_centre
    start = math.atan2(y0 - cy, x0 - cx)
    pieces = max(2, int(math.ceil(abs(angle) / (2 * math.pi) * ARC_PIECES_PER_TURN)))
    points = []
    for k in range(1, pieces + 1):
        t = k / pieces
        a = start + angle * t
        points.append((cx + radius * math.cos(a), cy + radius * math.sin(a), t))
    points[-1] = (x1, y1, 1.0)
    return points


def wide_polyline_polygon(line):
    """The area a polyline with widths covers, as CAD fills it, as an OGR geometry: each
    piece a quadrilateral from its start width to its end width, the joints between them
    filled (bevelled). line: a cad_look.Polyline in drawing units. None when it covers nothing."""
    _, ogr = _gdal()
    vertices = list(line.vertices)
    if line.closed:
        vertices.append(vertices[0])
    # (x, y, width) along the line, arcs divided
    path = []
    for i in range(len(vertices) - 1):
        x0, y0, w_start, w_end, bulge = vertices[i]
        x1, y1 = vertices[i + 1][0], vertices[i + 1][1]
        if line.const_width > 0:
            w_start = w_end = line.const_width
        if not path:
            path.append((x0, y0, w_start))
        for x, y, t in _bulge_points(x0, y0, x1, y1, bulge):
            path.append((x, y, w_start + (w_end - w_start) * t))
    parts = ogr.Geometry(ogr.wkbMultiPolygon)

    def add(points):
        ring = ogr.Geometry(ogr.wkbLinearRing)
        for x, y in points + points[:1]:
            ring.AddPoint_2D(x, y)
        polygon = ogr.Geometry(ogr.wkbPolygon)
        polygon.AddGeometry(ring)
        if polygon.GetArea() > 0:
            parts.AddGeometry(polygon)

    ends = []
    for (x0, y0, a), (x1, y1, b) in zip(path, path[1:]):
        length = math.hypot(x1 - x0, y1 - y0)
        if length == 0:
            continue
        nx, ny = -(y1 - y0) / length, (x1 - x0) / length
        # the widths at the piece's ends: the start's width runs to the end's
        corners = [(x0 + nx * a / 2, y0 + ny * a / 2), (x1 + nx * b / 2, y1 + ny * b / 2),
                   (x1 - nx * b / 2, y1 - ny * b / 2), (x0 - nx * a / 2, y0 - ny * a / 2)]
        add(corners)
        ends.append(((x0, y0), corners[0], corners[3], (x1, y1), corners[1], corners[2]))
    joints = list(zip(ends, ends[1:]))
    if line.closed and len(ends) > 2:
        joints.append((ends[-1], ends[0]))
    for before, after in joints:
        joint = before[3]
        add([joint, before[4], after[1]])
        add([joint, before[5], after[2]])
    if parts.GetGeometryCount() == 0:
        return None
    return parts.UnionCascaded()


def apply_look(path, table, look, background):
    """Gives the copy's entities what GDAL leaves out of their look, by entity handle:
    polylines with a width become the area they cover, filled in their colour; a pattern
    hatch becomes its pattern's lines in its colour, clipped to its boundary (one inside a
    block, whose pattern lines the file gives in the block's own coordinates, its boundary's
    outline: never a solid block over what it hatches); masks (WIPEOUT) take the background's
    colour. Returns how many entities were changed."""
    import cad_look
    _, ogr = _gdal()
    changed = 0
    try:
        ds = ogr.Open(path, 1)
        if look.rewrites:
            mark = "BRUSH(fc:#{:06x})".format(cad_look.BACKGROUND_MARK)
            fill = "BRUSH(fc:{})".format(background.lower())
            ds.ExecuteSQL(
                "UPDATE \"{t}\" SET \"{s}\" = '{f}', \"{k}\" = substr(\"{k}\", 1, "
                "instr(\"{k}\", '|')) || '{f}' WHERE \"{s}\" = '{m}'".format(
                    t=table, s=STYLE_FIELD, k=KEY_FIELD, f=fill, m=mark))
        layer = ds.GetLayerByName(table)
        names = {layer.GetLayerDefn().GetFieldDefn(i).GetName()
                 for i in range(layer.GetLayerDefn().GetFieldCount())}
        if "EntityHandle" not in names:
            return changed
        ds.StartTransaction()
        changed += _change_by_handle(layer, look.polylines, _widened)
        changed += _change_by_handle(layer, look.hatches, _hatched)
        if "SubClasses" in names:
            changed += _change_block_hatches(layer, look.block_hatches)
        if {"SubClasses", TEXT_FIELD} <= names:
            # pattern hatches GDAL filled (their pattern's name in the text field) that the
            # lines above did not replace
            layer.SetAttributeFilter(
                "\"SubClasses\" LIKE '%AcDbHatch%' AND \"{t}\" IS NOT NULL AND "
                "upper(\"{t}\") <> 'SOLID' AND \"{k}\" LIKE '%POLYGON|BRUSH(%'".format(
                    t=TEXT_FIELD, k=KEY_FIELD))
            changed += _change(layer, lambda feature: _outlined(feature))
        layer.SetAttributeFilter(None)
        ds.CommitTransaction()
        if changed:
            # the table's extent as GDAL recorded it is what the drawing's box is read from
            _recompute_extent(ds, table)
        ds = None
    except RuntimeError as exc:  # GDAL's own words on why
        raise JobError(messages.DRAWING_COPY_FAILED.format(
            path=path, error=messages.error_text(exc))) from exc
    return changed


def _recompute_extent(ds, table):
    """Has GDAL work out the table's recorded extent again (entities left out or changed).
    Where it cannot (GDAL 3.10 and later fail on an infinite coordinate), the recorded extent
    is cleared: the drawing's box is then read from the R-tree, which keeps the infinity."""
    try:
        ds.ExecuteSQL("RECOMPUTE EXTENT ON {}".format(table))
    except RuntimeError:
        ds.ExecuteSQL("UPDATE gpkg_contents SET min_x = NULL, min_y = NULL, max_x = NULL, "
                      "max_y = NULL WHERE table_name = '{}'".format(table.replace("'", "''")))


def _change_by_handle(layer, by_handle, make):
    """Changes, with make(feature, what), the features whose handle is a key of by_handle."""
    handles = sorted(by_handle)
    changed = 0
    for first in range(0, len(handles), 500):
        chunk = handles[first:first + 500]
        layer.SetAttributeFilter('"EntityHandle" IN ({})'.format(
            ",".join("'{}'".format(h.replace("'", "''")) for h in chunk)))
        changed += _change(layer, lambda feature: make(
            feature, by_handle.get((feature.GetField("EntityHandle") or "").upper())))
    return changed


def _change_block_hatches(layer, block_hatches):
    """The hatches inside the model's inserts: GDAL gives each entity of a block a feature
    with the insert's handle, in the block's order, so the k-th hatch feature of an insert is
    the block's k-th hatch, where the counts agree (an insert whose block holds other blocks'
    hatches too keeps its outlines, see apply_look)."""
    handles = sorted(block_hatches)
    changed = 0
    for first in range(0, len(handles), 500):
        chunk = handles[first:first + 500]
        layer.SetAttributeFilter(
            '"SubClasses" LIKE \'%AcDbHatch%\' AND "EntityHandle" IN ({})'.format(
                ",".join("'{}'".format(h.replace("'", "''")) for h in chunk)))
        layer.ResetReading()
        fids = {}
        for feature in layer:
            fids.setdefault((feature.GetField("EntityHandle") or "").upper(),
                            []).append(feature.GetFID())
        pattern_of = {}
        for handle, found in fids.items():
            entries = block_hatches.get(handle)
            if entries is not None and len(entries) == len(found):
                pattern_of.update(zip(sorted(found), entries))
        changed += _change(layer, lambda feature: _hatched(
            feature, pattern_of.get(feature.GetFID())))
    return changed


def _change(layer, make):
    """Writes back each feature of the layer's filter for which make(feature) gives (geometry,
    style); the rest are left as they are."""
    layer.ResetReading()
    updates = []
    for feature in layer:
        made = make(feature)
        if made is None:
            continue
        geometry, style = made
        feature.SetGeometry(geometry)
        feature.SetField(STYLE_FIELD, style)
        feature.SetField(KEY_FIELD, "{}|{}".format(geometry.GetGeometryName(), style))
        updates.append(feature)
    for feature in updates:
        layer.SetFeature(feature)
    return len(updates)


def _widened(feature, line):
    key = feature.GetField(KEY_FIELD) or ""
    if line is None or not key.startswith("LINESTRING|"):
        return None
    area = wide_polyline_polygon(line)
    if area is None:
        return None
    return area, "BRUSH(fc:{})".format(_pen_color(feature.GetField(STYLE_FIELD)))


def _hatched(feature, definitions):
    import hatch_pattern
    key = feature.GetField(KEY_FIELD) or ""
    geometry = feature.GetGeometryRef()
    if definitions is None or geometry is None or "POLYGON|" not in key:
        return None
    lines = hatch_pattern.pattern_lines(
        geometry, [(a, (bx, by), (ox, oy), list(dashes))
                   for a, bx, by, ox, oy, dashes in definitions])
    return lines, "PEN(c:{})".format(_pen_color(feature.GetField(STYLE_FIELD)))


def _outlined(feature):
    geometry = feature.GetGeometryRef()
    if geometry is None:
        return None
    return (geometry.GetBoundary(),
            "PEN(c:{})".format(_pen_color(feature.GetField(STYLE_FIELD))))
