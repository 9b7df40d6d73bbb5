# -*- coding: utf-8 -*-
"""Render job run under QGIS's own Python.

Usage: python -u qgis_job.py job.json

Reads the job file, copies the DXF drawing into a spatially indexed GeoPackage in the job's
workspace, prints the padded extent and a per-zoom tile estimate, draws JPG XYZ tiles through
QGIS's map renderer into the MBTiles file the host names as "out_temp" and prints "DONE". The
final output path is the host's business: it repairs the metadata of that file and moves it
into place in one step, so this script never touches what lies at "out_final".

The job's modules lie beside this file; each has one part of the work:
  job_protocol   the lines the host reads, progress, the job's own failures
  job_messages   the texts of those failures, in Korean, each naming its cause
  job_file       the job file
  job_main       QGIS's start, the order of the steps
  dxf_source     the DXF read into the indexed copy
  drawing_style  the entities' symbols from their own styles
  texts          the texts, laid out and drawn by the job itself
  tile_grid      the XYZ grid, metatiles
  tile_loop      the renders, empty metatiles, JPG tiles
  mbtiles_writer the package
  qgis_names     QGIS's enums under the names each QGIS version has
  dxf_scan       the DXF's blocks counted before loading, U+XXXX escapes in texts
  strays         entities far from the rest
  locator        the picture of where the drawing lies
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import job_main  # noqa: E402  (found through the path set just above)

if __name__ == "__main__":
    job_main.leave(job_main.run(sys.argv))
