#!/usr/bin/env python3
"""Where the indexed copy of a drawing should live: a GeoPackage with its R-tree against QGIS
memory layers with their spatial index, next to the DXF read through OGR.

    /usr/bin/python3 bench/index_store_bench.py [DXF] [--count 50000] [--seed 1] [--boxes 100]

Run with QGIS's Python. Builds both copies of the drawing (the GeoPackage exactly as the job
script does; memory layers one per geometry type, since a memory layer holds one type only),
then asks each for the same random boxes of one zoom-17 tile (about 240 m) and for the whole
drawing, and prints build time, query times and the growth of the process's peak memory.
"""
import argparse
import importlib.util
import os
import random
import resource
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
TILE_M = 240.0

if os.name != "nt" and not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def load_job_script():
    spec = importlib.util.spec_from_file_location("qgis_job", ROOT / "qgis_job" / "qgis_job.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def query_all(layers, boxes):
    from qgis.core import QgsFeatureRequest
    t0 = time.perf_counter()
    n = 0
    for box in boxes:
        for layer in layers:
            for _ in layer.getFeatures(QgsFeatureRequest(box)):
                n += 1
    return time.perf_counter() - t0, n


def memory_copy(source):
    """One memory layer per geometry type, same fields, then a spatial index on each."""
    from qgis.core import QgsFeature, QgsVectorLayer, QgsWkbTypes
    layers = {}
    batches = {}
    for feature in source.getFeatures():
        if not feature.hasGeometry():
            continue
        wkb = feature.geometry().wkbType()
        name = QgsWkbTypes.displayString(wkb)
        if name not in layers:
            layer = QgsVectorLayer("{}?crs={}".format(name, source.crs().authid()), name, "memory")
            layer.dataProvider().addAttributes(source.fields().toList())
            layer.updateFields()
            layers[name] = layer
            batches[name] = []
        copy = QgsFeature(layers[name].fields())
        copy.setGeometry(feature.geometry())
        copy.setAttributes(feature.attributes())
        batches[name].append(copy)
    for name, layer in layers.items():
        layer.dataProvider().addFeatures(batches[name])
        layer.dataProvider().createSpatialIndex()
    return list(layers.values())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dxf", nargs="?")
    parser.add_argument("--count", type=int, default=50000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--boxes", type=int, default=100)
    args = parser.parse_args(argv)

    qj = load_job_script()
    app = qj._start_qgis()
    from qgis.core import QgsCoordinateReferenceSystem, QgsRectangle, QgsVectorLayer

    with tempfile.TemporaryDirectory(prefix="rastrel-store-") as work:
        dxf = args.dxf
        if not dxf:
            sys.path.insert(0, str(HERE))
            import make_big_dxf
            dxf = os.path.join(work, "big.dxf")
            make_big_dxf.build(dxf, count=args.count, seed=args.seed)
        qj._configure_dxf_encoding(dxf)
        base = QgsVectorLayer(dxf, "DXF_BASE", "ogr")
        base.setCrs(QgsCoordinateReferenceSystem.fromEpsgId(5186))
        extent = base.extent()
        rng = random.Random(args.seed)
        boxes = []
        for _ in range(args.boxes):
            x = rng.uniform(extent.xMinimum(), extent.xMaximum() - TILE_M)
            y = rng.uniform(extent.yMinimum(), extent.yMaximum() - TILE_M)
            boxes.append(QgsRectangle(x, y, x + TILE_M, y + TILE_M))
        print("drawing: {} ({:.1f} MB), {} boxes of {:.0f} m".format(
            os.path.basename(dxf), os.path.getsize(dxf) / 1e6, len(boxes), TILE_M))

        rows = []
        t, n = query_all([base], boxes[:5])
        rows.append(("DXF through OGR (5 boxes only)", 0.0, t / 5 * len(boxes), n * len(boxes) // 5,
                     query_all([base], [extent])[0], 0.0))

        before = peak_mib()
        t0 = time.perf_counter()
        base.setSubsetString(qj._style_select("entities"))
        gpkg, _ = qj._write_index_copy(base, os.path.join(work, "index.gpkg"), "drawing_0")
        build = time.perf_counter() - t0
        t, n = query_all([gpkg], boxes)
        rows.append(("GeoPackage + R-tree (one layer)", build, t, n,
                     query_all([gpkg], [extent])[0], peak_mib() - before))

        before = peak_mib()
        t0 = time.perf_counter()
        memory = memory_copy(base)
        build = time.perf_counter() - t0
        t, n = query_all(memory, boxes)
        rows.append(("memory + index ({} layers)".format(len(memory)), build, t, n,
                     query_all(memory, [extent])[0], peak_mib() - before))

        print("{:<34} {:>9} {:>13} {:>9} {:>12} {:>12}".format(
            "store", "build s", "boxes s", "features", "all once s", "peak +MiB"))
        for name, build, t, n, whole, grown in rows:
            print("{:<34} {:9.2f} {:13.3f} {:9d} {:12.3f} {:12.1f}".format(
                name, build, t, n, whole, grown))
    app.exitQgis()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
