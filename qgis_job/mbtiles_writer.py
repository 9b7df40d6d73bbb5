# -*- coding: utf-8 -*-
"""The package the tiles go into: an MBTiles file written through Python's own SQLite.

The host repairs the metadata afterwards and moves the file into place; this writer only
makes the tables, writes the tiles in batches of one transaction each and closes the file
whole. Every SQLite error ends the job with its cause: a package with tiles missing is never
reported as done."""

import os
import sqlite3

import job_messages as messages
from job_protocol import JobError
from tile_grid import tms_row

SCHEMA = (
    "CREATE TABLE metadata (name TEXT, value TEXT)",
    "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
    "tile_data BLOB)",
    "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)",
)
BATCH = 256

WRITE_FAILED = messages.WRITE_FAILED


class TileWriter:
    """Writes tiles (XYZ addressed) as rows numbered from the south, as MBTiles stores them."""

    def __init__(self, path, metadata=(), batch=BATCH):
        self._path = path
        self._batch = batch
        self._pending = []
        self.written = 0
        try:
            if os.path.lexists(path):
                os.remove(path)
            self._con = sqlite3.connect(path, isolation_level=None)
            # A staging file: the host syncs it to disk before it moves it into place, and a
            # file left half written by a crash is never delivered, so no sync per batch.
            self._con.execute("PRAGMA synchronous=OFF")
            self._con.execute("BEGIN")
            for statement in SCHEMA:
                self._con.execute(statement)
            self._con.executemany("INSERT INTO metadata (name, value) VALUES (?, ?)",
                                  list(metadata))
            self._con.execute("COMMIT")
        except OSError as exc:  # a folder in its place, or a file another program holds
            raise JobError(WRITE_FAILED.format(path, messages.error_text(exc))) from exc
        except sqlite3.Error as exc:
            raise JobError(WRITE_FAILED.format(path, exc)) from exc

    def add(self, z, x, y, data):
        self._pending.append((z, x, tms_row(z, y), sqlite3.Binary(data)))
        if len(self._pending) >= self._batch:
            self.flush()

    def flush(self):
        if not self._pending:
            return
        try:
            self._con.execute("BEGIN")
            self._con.executemany("INSERT INTO tiles (zoom_level, tile_column, tile_row, "
                                  "tile_data) VALUES (?, ?, ?, ?)", self._pending)
            self._con.execute("COMMIT")
        except sqlite3.Error as exc:
            raise JobError(WRITE_FAILED.format(self._path, exc)) from exc
        self.written += len(self._pending)
        self._pending = []

    def close(self):
        """Writes what is left and closes the file; the count of tiles in it must be the count
        written, or the package is not whole."""
        self.flush()
        try:
            stored = self._con.execute("SELECT COUNT(*) FROM tiles").fetchone()[0]
            self._con.close()
        except sqlite3.Error as exc:
            raise JobError(WRITE_FAILED.format(self._path, exc)) from exc
        if stored != self.written:
            raise JobError(WRITE_FAILED.format(self._path, messages.WRITE_SHORT.format(
                self.written, stored)))
        return stored

    def abandon(self):
        try:
            self._con.close()
        except sqlite3.Error:
            pass  # the file is being given up; its own error was reported already
