# -*- coding: utf-8 -*-
"""The job's side of the line protocol with the host, and the job's own failures.

Every line goes to standard output and is flushed at once: the host reads them live. The
forms the host reads are the constants below; anything else is shown in its log as it is.
"""

import sys
import time

# Line forms the host reads (prefixes, or whole lines where they end in "$").
CRS_USED = "CRS_EPSG_USED: "
CRS_WKT = "CRS_SRC_WKT: "
HEADER = "=== QGIS MBTiles 생성 시작 ==="
EXTENT = "EXTENT_4326_PAD: "
EST_LEVEL = "EST_TILES z"
EST_TOTAL = "EST_TILES_TOTAL: "
FORCE_TEXT = "FORCE_TEXT_VISIBLE: "
SIZE_CHECK = "SIZE_CHECK: "
STRAY = "STRAY: "
STRAYS = "STRAYS: "
PROGRESS = "PROGRESS "
DONE = "DONE"
FATAL = "[FATAL] "
WARN = "[WARN] "
INFO = "[INFO] "


class JobError(Exception):
    """A failure the job explains itself: its text goes to the user after "[FATAL] " as is."""


def emit(line):
    """Prints one protocol line and flushes it at once."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def setup_output_streams():
    """The host always decodes UTF-8; a Korean Windows console would otherwise get CP949."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError, OSError):
            pass  # a stream without reconfigure (replaced by a test) keeps its encoding


def fmt_double(value):
    """Shortest text that reads back to the same double ("180.0", "1e-05", "1e+16")."""
    return repr(float(value))


def fatal_text(exc):
    """The text after "[FATAL] ": the error's own text, or its type where it has none. A text
    that carries a whole Python traceback gives its last line."""
    text = str(exc)
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if "Traceback (most recent call last):" in text and lines:
        return lines[-1]
    if not lines:
        return type(exc).__name__
    return text


class Progress:
    """Turns tiles done out of the total into "PROGRESS N%" lines: each whole percent that is
    even, an odd one only where two seconds passed since the last line."""

    MIN_ODD_INTERVAL = 2.0

    def __init__(self, total, clock=time.monotonic, out=emit):
        self._total = max(int(total), 1)
        self._done = 0
        self._clock = clock
        self._out = out
        self._last_pct = -1
        self._last_time = clock()

    def start(self):
        self._report()

    def advance(self, tiles=1):
        self._done += tiles
        self._report()

    def _report(self):
        p = min(100, self._done * 100 // self._total)
        now = self._clock()
        if p != self._last_pct and (p % 2 == 0 or now - self._last_time >= self.MIN_ODD_INTERVAL
                                    or p == 100):
            self._last_pct = p
            self._last_time = now
            self._out("{}{}%".format(PROGRESS, p))


def size_check_line(total, limit, src_box, lonlat_box, strays=None):
    """The line that asks the host whether an estimate may be rendered: the total, the limit,
    the drawing's box in its own system (xmin,ymin,xmax,ymax), the padded box in degrees
    (west,south,east,north) and, where entities lie far from the rest, their count and the
    tiles without them (strays = (count, tiles))."""
    west, east, south, north = lonlat_box
    line = "{}total={} limit={} src={} lonlat={}".format(
        SIZE_CHECK, total, limit, ",".join(fmt_double(v) for v in src_box),
        ",".join(fmt_double(v) for v in (west, south, east, north)))
    if strays:
        line += " strays={} without={}".format(strays[0], strays[1])
    return line


def await_size_reply(path, poll=0.1, clock=time.monotonic, sleep=time.sleep, timeout=None):
    """Waits for the host's answer file and returns its word ("go", "drop", or what else it
    wrote); "" when the wait timed out. The host ends this process if it goes away first."""
    started = clock()
    while True:
        try:
            with open(path, "r", encoding="utf-8") as fh:
                return fh.read().strip()
        except FileNotFoundError:
            pass
        if timeout is not None and clock() - started >= timeout:
            return ""
        sleep(poll)
