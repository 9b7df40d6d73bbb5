# -*- coding: utf-8 -*-
"""The job's side of the line protocol with the host, and the job's own failures.

Every line goes to standard output and is flushed at once: the host reads them live. The
forms the host reads, and the answers it gives to the size question on this process's
standard input, are defined once, in job_lines.json beside this file (the engine's header is
made from the same table; the round trip is described there). Anything else the job prints is
shown in the host's log as it is.
"""

import json
import os
import sys
import time


def _load_table():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_lines.json")
    with open(path, "r", encoding="utf-8") as fh:
        return json.load(fh)


TABLE = _load_table()
# {name: text} of every line form, as the constants below give them one by one.
FORMS = {entry["name"]: entry["text"] for entry in TABLE["lines"]}

# Lines the job prints (line starts, or whole lines: HEADER, DONE).
CRS_USED = FORMS["CRS_USED"]
CRS_WKT = FORMS["CRS_WKT"]
HEADER = FORMS["HEADER"]
INPUT = FORMS["INPUT"]
OUT_FINAL = FORMS["OUT_FINAL"]
OUT_TEMP = FORMS["OUT_TEMP"]
SETTINGS = FORMS["SETTINGS"]
EXTENT = FORMS["EXTENT"]
LOCATOR = FORMS["LOCATOR"]
EST_LEVEL = FORMS["EST_LEVEL"]
EST_TOTAL = FORMS["EST_TOTAL"]
FORCE_TEXT = FORMS["FORCE_TEXT"]
SIZE_CHECK = FORMS["SIZE_CHECK"]
LANDING_AS = FORMS["LANDING_AS"]
LANDING_CHECK = FORMS["LANDING_CHECK"]
STRAY = FORMS["STRAY"]
STRAYS = FORMS["STRAYS"]
PROGRESS = FORMS["PROGRESS"]
DONE = FORMS["DONE"]
FATAL = FORMS["FATAL"]
WARN = FORMS["WARN"]
INFO = FORMS["INFO"]
# The host's answers to SIZE_CHECK and LANDING_CHECK, one line on standard input.
ANSWER_ALL = FORMS["ANSWER_ALL"]
ANSWER_DROP = FORMS["ANSWER_DROP"]
ANSWER_STOP = FORMS["ANSWER_STOP"]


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


def landing_as_line(epsg, lon, lat):
    """Where the drawing's centre lands under another offered system."""
    return "{}epsg={} lonlat={},{}".format(LANDING_AS, int(epsg), fmt_double(lon), fmt_double(lat))


def landing_check_line(lon, lat):
    """The landing question: the drawing's centre under the chosen system; the host answers
    ANSWER_ALL to draw it there."""
    return "{}lonlat={},{}".format(LANDING_CHECK, fmt_double(lon), fmt_double(lat))


def read_size_answer(stream=None):
    """Reads the host's answer to SIZE_CHECK: one line from standard input, waiting for it.
    Returns ANSWER_ALL or ANSWER_DROP as the host wrote them, else ANSWER_STOP: for that word,
    for any other, and for the end of input (a host that closed the pipe or went away, or no
    input at all)."""
    stream = sys.stdin if stream is None else stream
    if stream is None:
        return ANSWER_STOP
    try:
        line = stream.readline()
    except (OSError, ValueError):
        return ANSWER_STOP  # no readable input (closed, or not there)
    if isinstance(line, bytes):
        line = line.decode("utf-8", "replace")
    word = line.strip()
    return word if word in (ANSWER_ALL, ANSWER_DROP) else ANSWER_STOP
