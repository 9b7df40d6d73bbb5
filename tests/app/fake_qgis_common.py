# -*- coding: utf-8 -*-
"""Helpers for the fake QGIS launchers of the window tests.

A fake launcher is a small Python script that the program starts in place of QGIS's launcher,
with the same arguments: "-u", the job script's path and the job file's path. It prints chosen
lines and may leave a real MBTiles file at the job's final path.
"""
import json
import os
import sqlite3
import sys
import time


def read_job():
    with open(sys.argv[3], encoding="utf-8") as fh:
        return json.load(fh)


def say(*lines):
    for line in lines:
        print(line, flush=True)


def write_mbtiles(path, tiles=((1, 1, 0),), tile_bytes=2048):
    """A real MBTiles file (tiles as (zoom, column, row)) written beside `path`, then moved there."""
    tmp = path + ".fake-tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    conn = sqlite3.connect(tmp)
    conn.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                 "tile_data BLOB)")
    conn.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
    conn.execute("INSERT INTO metadata VALUES ('format', 'png')")
    for z, x, y in tiles:
        conn.execute("INSERT INTO tiles VALUES (?, ?, ?, ?)", (z, x, y, b"\xff" * tile_bytes))
    conn.commit()
    conn.close()
    os.replace(tmp, path)


def wait_for(path, timeout=60.0):
    """Blocks until `path` exists (the test's signal to go on)."""
    end = time.time() + timeout
    while not os.path.exists(path):
        if time.time() > end:
            raise SystemExit("fake launcher: gave up waiting for " + path)
        time.sleep(0.02)
