# -*- coding: utf-8 -*-
"""The job from start to end: QGIS started, the drawing read and measured, the size asked
about where it is large, the tiles drawn into the package, "DONE"."""

import math
import os
import sys

import job_messages as messages
import job_protocol as protocol
import tile_grid
from job_file import read_job
from job_protocol import JobError, emit

# Entities a drawing may expand to through its blocks: a 50,000-entity survey drawing with
# blocks is far below it, nested blocks that would take the machine's memory far above it.
BLOCK_ENTITY_LIMIT = 5000000
# Stray entities that multiply the tiles this many times or more are asked about.
STRAY_TILE_FACTOR = 2
LOCATOR_FILE = "locator.png"
# Stray entities named one line each, at most.
STRAY_LINES = 50


def default_qpa_platform(environ=None, platform=None):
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


def import_qgis_core(modules=None, importer=None):
    """Imports qgis.core without QGIS's widget library. The qgis package loads qgis.gui when
    it can, only to offer its classes under other names; nothing here draws a widget, and
    loading the widget library takes a good part of a second. Should a QGIS need qgis.gui for
    qgis.core after all, it is imported as usual."""
    import importlib

    modules = sys.modules if modules is None else modules
    importer = importlib.import_module if importer is None else importer
    if "qgis.gui" not in modules and "qgis" not in modules:
        modules["qgis.gui"] = None  # "import qgis.gui" raises ImportError, which qgis expects
        try:
            return importer("qgis.core")
        except ImportError:
            for name in [name for name in modules if name == "qgis" or name.startswith("qgis.")]:
                del modules[name]
        finally:
            if modules.get("qgis.gui", 0) is None:
                del modules["qgis.gui"]
    return importer("qgis.core")


def start_qgis(profile_folder):
    """QGIS without a window; its settings, profile and caches in the job's workspace (which
    the host removes), none in the user's home."""
    import_qgis_core()
    from qgis.core import QgsApplication, QgsSettings
    from qgis.PyQt.QtCore import QCoreApplication, QSettings

    try:
        os.makedirs(profile_folder, exist_ok=True)
    except OSError as exc:  # the workspace is not there, or not writable
        raise JobError(messages.PROFILE_FAILED.format(
            path=profile_folder, error=messages.error_text(exc))) from exc
    # QGIS 3.40 and later take the profile from QGIS_CUSTOM_CONFIG_PATH (the folder handed to
    # QgsApplication below is not heeded there), and make their network cache in the user's
    # cache folder (XDG_CACHE_HOME on Linux) while QgsApplication is being made, before any
    # setting could move it: both are pointed into the workspace.
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = profile_folder
    os.environ["XDG_CACHE_HOME"] = os.path.join(profile_folder, "cache")
    # Qt's settings of an application without a name would go to "Unknown Organization" in
    # the user's configuration folder.
    QCoreApplication.setOrganizationName("QGIS")
    QCoreApplication.setOrganizationDomain("qgis.org")
    QCoreApplication.setApplicationName("QGIS3")
    for settings_format in (QSettings.Format.IniFormat, QSettings.Format.NativeFormat):
        QSettings.setPath(settings_format, QSettings.Scope.UserScope, profile_folder)
    prefix = QgsApplication.prefixPath()
    # QGIS reports an empty prefix where nothing told it its installation folder (Linux
    # packages set no QGIS_PREFIX_PATH); forcing that empty prefix would point every default
    # path at the file-system root, so QGIS is left to find its folders once it runs.
    if prefix:
        QgsApplication.setPrefixPath(prefix, True)
    app = QgsApplication([], False, profile_folder)
    # the network cache, which QGIS would keep in the user's cache folder
    QgsSettings().setValue("cache/directory", os.path.join(profile_folder, "cache"))
    app.initQgis()
    return app


def qgis_version():
    from qgis.core import Qgis
    return Qgis.QGIS_VERSION if hasattr(Qgis, "QGIS_VERSION") else Qgis.version()


def lonlat_box(box, epsg, context):
    """(west, east, south, north) in degrees of a box in the drawing's system."""
    from qgis.core import (QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsCsException, QgsRectangle)

    if not all(math.isfinite(v) for v in box):
        # QGIS's transform would end in an exception that says only "unknown"
        raise JobError(messages.NOT_FINITE_EXTENT.format(
            ", ".join("{}".format(v) for v in box)))
    transform = QgsCoordinateTransform(QgsCoordinateReferenceSystem.fromEpsgId(epsg),
                                       QgsCoordinateReferenceSystem.fromEpsgId(4326), context)
    try:
        out = transform.transformBoundingBox(QgsRectangle(*box))
    except QgsCsException as exc:
        raise JobError(messages.BAD_EXTENT.format(epsg, exc)) from exc
    values = (out.xMinimum(), out.xMaximum(), out.yMinimum(), out.yMaximum())
    if not all(math.isfinite(v) for v in values):
        raise JobError(messages.BAD_EXTENT.format(epsg, values))
    return values


def extent_text(box):
    return "{},{},{},{} [EPSG:4326]".format(*(protocol.fmt_double(v) for v in box))


def mercator_points(epsg, context):
    """to_mercator(x, y) -> (mx, my) or None, from the drawing's system to Web Mercator."""
    from qgis.core import (QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsCsException, QgsPointXY)

    transform = QgsCoordinateTransform(QgsCoordinateReferenceSystem.fromEpsgId(epsg),
                                       QgsCoordinateReferenceSystem.fromEpsgId(3857), context)

    def to_mercator(x, y):
        try:
            point = transform.transform(QgsPointXY(x, y))
        except QgsCsException:
            return None
        if not (math.isfinite(point.x()) and math.isfinite(point.y())):
            return None
        return point.x(), point.y()
    return to_mercator


def centre_landings(box, epsg, others, context):
    """Where the centre of `box` (in the drawing's own coordinates) lands in degrees: (lon, lat)
    under `epsg` (None where it does not transform), and [(code, lon, lat)] under each of
    `others` that transforms to finite degrees."""
    from qgis.core import (QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsCsException, QgsPointXY)

    centre = QgsPointXY((box[0] + box[2]) / 2.0, (box[1] + box[3]) / 2.0)
    wgs84 = QgsCoordinateReferenceSystem.fromEpsgId(4326)

    def lands(code):
        crs = QgsCoordinateReferenceSystem.fromEpsgId(code)
        if not crs.isValid():
            return None
        try:
            point = QgsCoordinateTransform(crs, wgs84, context).transform(centre)
        except QgsCsException:
            return None
        if not (math.isfinite(point.x()) and math.isfinite(point.y())):
            return None
        return point.x(), point.y()

    found = []
    for code in others:
        point = lands(code)
        if point is not None and code != epsg:
            found.append((code,) + point)
    return lands(epsg), found


def ask_landing(box, epsg, others, padded, context):
    """The landing question: where the drawing's centre lands under each of the other systems,
    then under the chosen one; the host's answer on standard input. Anything but ANSWER_ALL
    ends the job before a tile is drawn."""
    chosen, found = centre_landings(box, epsg, others, context)
    if chosen is None:
        chosen = ((padded[0] + padded[1]) / 2.0, (padded[2] + padded[3]) / 2.0)
    for code, lon, lat in found:
        emit(protocol.landing_as_line(code, lon, lat))
    emit(protocol.landing_check_line(*chosen))
    if protocol.read_size_answer() != protocol.ANSWER_ALL:
        raise JobError(messages.LANDING_REFUSED)


def start_locator(padded, path):
    """Starts the picture of where the drawing lies, for the host to show while the tiles are
    drawn: QGIS draws its map beside the job's next steps. Returns the function that finishes
    it and names the picture, once. A picture that cannot be drawn is told and does not stop
    the job."""
    import locator

    west, east, south, north = padded
    picture = _warned(locator.LocatorPicture, (west, south, east, north), path)
    shown = []

    def show():
        if not shown:
            shown.append(True)
            if picture is not None and _warned(picture.finish) is not None:
                emit("{}{}".format(protocol.LOCATOR, path))
    return show


def _warned(step, *args):
    """step(*args), or None once its failure is told as a warning."""
    try:
        return step(*args)
    except JobError as exc:  # the picture could not be saved: the job's own words say why
        emit(protocol.WARN + messages.one_line(exc))
    except Exception as exc:  # the picture is for the user's eyes only: whatever went wrong in
        # drawing it is told with its type, and the tiles go on
        emit(protocol.WARN + messages.one_line(
            messages.LOCATOR_FAILED.format(messages.typed_text(exc))))
    return None


# processes the job started beside itself
_helpers = []


class Stage:
    """The step the job is in: a failure that no step foresaw is named with it."""

    def __init__(self):
        self.name = messages.STEP_START


def main(job_path, stage=None):
    stage = Stage() if stage is None else stage
    job = read_job(job_path)
    workspace = os.path.dirname(os.path.abspath(job["out_temp"]))

    # The DXF's blocks are counted in a process of their own while QGIS starts (which does
    # not let go of Python's lock); the count is taken up before GDAL reads the drawing.
    import dxf_scan
    block_count = dxf_scan.counting_beside(job["dxf"], BLOCK_ENTITY_LIMIT)
    _helpers.append(block_count.helper)
    import cad_look
    look_read = cad_look.reading_beside(job["dxf"])
    _helpers.append(look_read.helper)

    stage.name = messages.STEP_QGIS
    default_qpa_platform()
    app = start_qgis(os.path.join(workspace, "qgis_profile"))

    import strays
    import tile_loop
    from dxf_source import DrawingCopy, configure_dxf_encoding
    from qgis.core import QgsCoordinateReferenceSystem, QgsProject
    from qgis.PyQt.QtGui import QColor

    threads = tile_loop.choose_threads(job["threads"])
    side = tile_loop.choose_metatile(job["metatile"])
    emit("{}QGIS {}, 타일: 자체 렌더 루프 (스레드 {}, 메타타일 {}x{})".format(
        protocol.INFO, qgis_version(), threads, side, side))

    project = QgsProject.instance()
    context = project.transformContext()
    epsg = job["epsg"]
    crs = QgsCoordinateReferenceSystem.fromEpsgId(epsg)
    emit("{}{}".format(protocol.CRS_USED, epsg))
    wkt = crs.toWkt()
    emit("{}{} ...".format(protocol.CRS_WKT, wkt[:200]) if wkt else protocol.CRS_WKT + "(none)")

    stage.name = messages.STEP_DRAWING
    try:
        expansion = block_count()
    except OSError as exc:  # not there, a folder, not readable
        raise JobError(messages.DXF_UNREADABLE.format(
            path=job["dxf"], error=messages.error_text(exc))) from exc
    if expansion.binary:
        # Refused before GDAL reads it: GDAL's binary reader opens it on some versions only, and
        # without its text encoding (Hangul comes out garbled); the block count reads it as empty.
        raise JobError(messages.DXF_BINARY.format(path=job["dxf"]))
    if expansion.over_limit:
        raise JobError(messages.TOO_MANY_ENTITIES.format(expansion.entities, BLOCK_ENTITY_LIMIT))
    configure_dxf_encoding(job["dxf"])
    try:
        look = look_read()
    except OSError as exc:
        raise JobError(messages.DXF_UNREADABLE.format(
            path=job["dxf"], error=messages.error_text(exc))) from exc
    background = QColor(job["bg_color"])
    drawing = DrawingCopy(job["dxf"], workspace, look,
                          cad_look.python_codec(look.codepage, look.acadver),
                          background.name() if background.isValid() else "#fff4b0")
    if drawing.left_out:
        emit("{}{}".format(protocol.INFO, messages.LEFT_OUT.format(
            paper_space=drawing.left_out.get("paper_space", 0),
            hidden=drawing.left_out.get("hidden", 0),
            defpoints=drawing.left_out.get("defpoints", 0))))
    src_box = drawing.box()
    if src_box is None:
        raise JobError(messages.NO_ENTITIES)
    # the copy the tiles are drawn from, made beside the next steps (again without the stray
    # entities, should they be left out)
    drawing.start_mercator_copy(epsg)

    def measured(box):
        west, east, south, north = lonlat_box(box, epsg, context)
        padded = tile_grid.pad_box(west, east, south, north, job["margin_minutes"])
        return (padded,) + tile_grid.estimate_tiles(padded, job["minz"], job["maxz"])

    def emit_extent(padded, estimate, total):
        emit("{}{}".format(protocol.EXTENT, extent_text(padded)))
        for z, count in estimate:
            emit("{}{}: {}".format(protocol.EST_LEVEL, z, count))
        emit("{}{}".format(protocol.EST_TOTAL, total))

    stage.name = messages.STEP_EXTENT
    padded, estimate, total = measured(src_box)
    entities = drawing.entity_boxes()
    found, box_without = strays.find_strays([entity[1:] for entity in entities])
    # the drawing's body: where it lands is judged without the entities far from the rest
    body = box_without if box_without is not None else src_box
    leave_out = frozenset()
    without = None
    if found and box_without is not None:
        without = measured(box_without)
        for stray in found[:STRAY_LINES]:
            emit("{}kind={} at={},{} layer={}".format(
                protocol.STRAY, stray.kind, protocol.fmt_double(stray.x),
                protocol.fmt_double(stray.y), stray.layer))
        emit("{}count={} total_without={}".format(protocol.STRAYS, len(found), without[2]))

    def drop_strays():
        nonlocal leave_out, src_box, padded, estimate, total, without
        leave_out = frozenset(entities[stray.index][0] for stray in found)
        src_box = box_without
        padded, estimate, total = without
        without = None
        emit("{}떨어진 요소 {}개를 빼고 그립니다.".format(protocol.INFO, len(found)))

    if without is not None and job["drop_strays"]:
        drop_strays()

    emit(protocol.HEADER)
    emit(protocol.INPUT + job["dxf"])
    emit(protocol.OUT_FINAL + job["out_final"])
    emit(protocol.OUT_TEMP + job["out_temp"])
    emit("{}{}  ZOOM:{}~{}  FORMAT:jpg".format(protocol.SETTINGS, epsg, job["minz"], job["maxz"]))
    emit_extent(padded, estimate, total)
    emit("{}{}".format(protocol.FORCE_TEXT, job["force_text"]))
    # the picture is finished before the user is asked, or the tiles are begun; it is
    # finished (and named) even when a step in between fails
    show_locator = start_locator(padded, os.path.join(workspace, LOCATOR_FILE))
    try:
        # The host judges where the drawing lands and asks its user when the place needs
        # checking; its answer comes on standard input, before the size question.
        if job["landing_crs"] is not None:
            show_locator()
            ask_landing(body, epsg, job["landing_crs"], padded, context)
        # The host asks its user (it has set a limit) when the tiles pass the limit, or when
        # entities far from the rest multiply them; its answer comes on standard input.
        multiplied = without is not None and total > STRAY_TILE_FACTOR * without[2]
        if job["max_tiles"] > 0 and (total > job["max_tiles"] or multiplied):
            show_locator()
            emit(protocol.size_check_line(
                total, job["max_tiles"], src_box, padded,
                (len(found), without[2]) if without is not None else None))
            answer = protocol.read_size_answer()
            if answer == protocol.ANSWER_DROP and without is not None:
                drop_strays()
                emit_extent(padded, estimate, total)
            elif answer != protocol.ANSWER_ALL:
                raise JobError(messages.SIZE_REFUSED)

        stage.name = messages.STEP_LOOK
        from drawing_style import drawing_renderer
        from texts import TextSet

        layer = drawing.mercator_layer(epsg, leave_out)
        # Web Mercator stretches lengths by 1 / cos(latitude): dash patterns in drawing units
        # are drawn in the layer's map units at the drawing's middle latitude
        map_per_ground = 1.0 / math.cos(math.radians((padded[2] + padded[3]) / 2.0))
        layer.setRenderer(drawing_renderer(drawing.keys(), map_per_ground, job["dpi"],
                                           look.points))
        project.addMapLayer(layer)
        texts = None
        if job["force_text"]:
            background = QColor(job["bg_color"])
            texts = TextSet(drawing.text_rows(), mercator_points(epsg, context), job["dpi"],
                            background if background.isValid() else QColor("#FFF4B0"),
                            leave_out)
    finally:
        show_locator()

    stage.name = messages.STEP_TILES
    from mbtiles_writer import TileWriter

    writer = TileWriter(job["out_temp"], [
        ("name", os.path.splitext(os.path.basename(job["out_final"]))[0]),
        ("format", "jpg"), ("minzoom", str(job["minz"])), ("maxzoom", str(job["maxz"])),
        ("bounds", ",".join(protocol.fmt_double(v) for v in (padded[0], padded[2], padded[1],
                                                             padded[3])))])
    progress = protocol.Progress(total)
    loop = tile_loop.TileLoop([layer], drawing, texts, job, threads, side, context)
    try:
        progress.start()
        loop.run(padded, writer, progress)
        written = writer.close()
    except BaseException:
        writer.abandon()
        raise
    if written != total:
        raise JobError(messages.TILE_COUNT_MISMATCH.format(total, written))
    emit("{}빈 메타타일 {}개는 렌더링 없이 배경 타일로 썼습니다 (렌더링 {}개).".format(
        protocol.INFO, loop.skipped, loop.rendered))
    drawing.close()
    emit(protocol.DONE)
    return 0


def run(argv):
    """The script's entry: the job's status, every failure through one path: "[FATAL] <text>",
    a traceback on standard error, status 2. The job's own failures (JobError) give their
    Korean text as it is; anything else is named with the step it broke and its type."""
    protocol.setup_output_streams()
    stage = Stage()
    try:
        if len(argv) < 2:
            raise JobError(messages.USAGE)
        return main(argv[1], stage)
    except JobError as exc:
        return fail(protocol.fatal_text(exc))
    except Exception as exc:  # the last resort: QGIS's, GDAL's or the script's own fault that
        # no step foresaw, told with the step, the exception's type and text
        return fail(messages.unforeseen(stage.name, exc))


def fail(text):
    """The fatal path, called while the failure is being handled: the "[FATAL] " line, the
    traceback on standard error, status 2."""
    import traceback

    emit(protocol.FATAL + messages.one_line(text))
    traceback.print_exc()
    sys.stderr.flush()
    return 2


def leave(status):
    """Ends the process once the job is done and its output flushed. The package is complete
    and closed by then; taking QGIS's and Python's objects apart one by one would only add a
    quarter of a second to every conversion. A helper process still at work (the job failed
    before it was needed) ends with it."""
    for helper in _helpers:
        if helper is not None and helper.poll() is None:
            helper.kill()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
