# -*- coding: utf-8 -*-
"""The job file the host writes: a UTF-8 JSON object without a byte-order mark."""

import json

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


def read_job(path):
    """The job as a dict with every member present, converted to its type. Members this
    script does not know are ignored (an older host's, or a newer one's)."""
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
    job["dpi"] = int(data.get("dpi", DEFAULTS["dpi"]))
    job["quality"] = int(data.get("quality", DEFAULTS["quality"]))
    job["antialias"] = bool(data.get("antialias", DEFAULTS["antialias"]))
    job["bg_color"] = str(data.get("bg_color", DEFAULTS["bg_color"]))
    job["margin_minutes"] = float(data.get("margin_minutes", DEFAULTS["margin_minutes"]))
    job["force_text"] = bool(data.get("force_text", DEFAULTS["force_text"]))
    job["drop_strays"] = bool(data.get("drop_strays", DEFAULTS["drop_strays"]))
    job["skip_empty"] = bool(data.get("skip_empty", DEFAULTS["skip_empty"]))
    # The size guard (written by the host only when it sets a limit): above "max_tiles" tiles
    # the script asks before it draws a tile and reads the answer from its standard input.
    job["max_tiles"] = int(data.get("max_tiles", 0) or 0)
    for name in ("threads", "metatile"):
        job[name] = int(data.get(name, DEFAULTS[name]) or 0)
        if job[name] < 0:
            raise ValueError("{} must not be negative: {}".format(name, job[name]))
    if not 0 <= job["minz"] <= job["maxz"] <= 30:
        raise ValueError("zoom range out of order: {}..{}".format(job["minz"], job["maxz"]))
    if not 1 <= job["quality"] <= 100 or job["dpi"] <= 0:
        raise ValueError("quality {} or dpi {} out of range".format(job["quality"], job["dpi"]))
    return job
