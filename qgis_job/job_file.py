# -*- coding: utf-8 -*-
"""The job file the host writes: a UTF-8 JSON object without a byte-order mark."""

import json

import job_messages as messages
from job_protocol import JobError

DEFAULTS = {
    "dpi": 96,
    "quality": 90,
    "antialias": True,
    "bg_color": "#FFF4B0",
    "margin_minutes": 0.05,
    "force_text": True,
    "drop_strays": False,
    # Render threads and metatile side in tiles; 0 chooses (one thread per core, see
    # tile_loop.choose_metatile). The host never writes them; tests and benchmarks do.
    "threads": 0,
    "metatile": 0,
    # Empty metatiles written as the background tile without a render (the tests turn it off
    # to compare with full renders).
    "skip_empty": True,
}

REQUIRED = ("dxf", "out_final", "out_temp", "epsg", "minz", "maxz")
_MISSING = object()


def _load(path):
    """The job file's JSON object; a file that cannot be read, is not UTF-8 JSON or holds no
    object is the job's failure, named with the file's path."""
    try:
        with open(path, "r", encoding="utf-8", newline="") as fh:
            text = fh.read()
    except OSError as exc:
        raise JobError(messages.JOB_FILE_UNREADABLE.format(
            path=path, error=messages.error_text(exc))) from exc
    except UnicodeDecodeError as exc:
        raise JobError(messages.JOB_FILE_UNREADABLE.format(path=path, error=exc)) from exc
    try:
        # json.loads rejects a leading byte-order mark itself ("Unexpected UTF-8 BOM").
        data = json.loads(text)
    except ValueError as exc:
        raise JobError(messages.JOB_FILE_NOT_JSON.format(path=path, error=exc)) from exc
    if not isinstance(data, dict):
        raise JobError(messages.JOB_FILE_NOT_OBJECT.format(path=path))
    return data


def _member(data, path, name, convert, default=_MISSING):
    """One member converted to its type: a required one that is missing, or a value that does
    not convert, ends the job with the member's name."""
    if name not in data:
        if default is _MISSING:
            raise JobError(messages.JOB_MEMBER_MISSING.format(name=name, path=path))
        return default
    value = data[name]
    try:
        return convert(value)
    except (TypeError, ValueError, OverflowError) as exc:
        raise JobError(messages.JOB_MEMBER_INVALID.format(
            name=name, value=json.dumps(value, ensure_ascii=False))) from exc


def _path(value):
    """A path as the host writes it: a JSON string, nothing else turned into one."""
    if not isinstance(value, str) or not value:
        raise ValueError("not a path")
    return value


def _count(value):
    """A count where null and 0 both mean "not set"."""
    return int(value or 0)


def _codes(value):
    """A list of EPSG codes."""
    if not isinstance(value, list):
        raise ValueError("not a list")
    return [int(code) for code in value]


def read_job(path):
    """The job as a dict with every member present, converted to its type. Members this
    script does not know are ignored (an older host's, or a newer one's)."""
    data = _load(path)
    job = {
        "dxf": _member(data, path, "dxf", _path),
        "out_final": _member(data, path, "out_final", _path),
        "out_temp": _member(data, path, "out_temp", _path),
        "epsg": _member(data, path, "epsg", int),
        "minz": _member(data, path, "minz", int),
        "maxz": _member(data, path, "maxz", int),
    }
    for name, convert in (("dpi", int), ("quality", int), ("antialias", bool), ("bg_color", str),
                          ("margin_minutes", float), ("force_text", bool),
                          ("drop_strays", bool), ("skip_empty", bool)):
        job[name] = _member(data, path, name, convert, DEFAULTS[name])
    # The size guard (written by the host only when it sets a limit): above "max_tiles" tiles
    # the script asks before it draws a tile and reads the answer from its standard input.
    job["max_tiles"] = _member(data, path, "max_tiles", _count, 0)
    # The landing question (written by the host when it judges where the drawing lands): the
    # other coordinate systems it offers; None when it does not ask.
    job["landing_crs"] = _member(data, path, "landing_crs", _codes, None)
    for name in ("threads", "metatile"):
        job[name] = _member(data, path, name, _count, DEFAULTS[name])
        if job[name] < 0:
            raise JobError(messages.JOB_MEMBER_NEGATIVE.format(name=name, value=job[name]))
    if not 0 <= job["minz"] <= job["maxz"] <= 30:
        raise JobError(messages.JOB_ZOOM_RANGE.format(minz=job["minz"], maxz=job["maxz"]))
    if not 1 <= job["quality"] <= 100 or job["dpi"] <= 0:
        raise JobError(messages.JOB_QUALITY_RANGE.format(quality=job["quality"], dpi=job["dpi"]))
    return job
