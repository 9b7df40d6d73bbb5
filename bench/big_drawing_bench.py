#!/usr/bin/env python3
"""Big drawings: the converter against a direct run of QGIS's tiles algorithm, in one run.

    python3 bench/big_drawing_bench.py [BUILD_DIR] [--count 50000] [--seed 1]
                                       [--minzoom 12] [--maxzoom 17] [--dxf FILE]
                                       [--text-share 1.0] [--rounds 1]

Generates the drawing with make_big_dxf.py (or takes --dxf) and runs, one after the other:
  1. direct  - bench/direct_tiles.py: QGIS's tiles algorithm on the DXF layer as QGIS opens it;
  2. before  - the job script drawing straight from the DXF through OGR (job member
               "render_source": "ogr", which the converter itself never writes), same look;
  3. after   - `rastrel convert`, which draws from the spatially indexed copy;
  4. two     - the job script on the copy with its option "processes": 2 (a second QGIS process
               draws the upper zoom levels);
  5. notext   - the job script on the copy with "force_text": false: the drawing without its texts,
               which the direct run does not draw either (how far the texts alone take the time).
With --rounds N the five run N times, one after the other in turn, and the median times
count (this machine's timings wander by a quarter from one minute to the next).
Prints wall time, peak resident memory (the largest process of each run's tree, the QGIS child,
read with wait4), tile counts, the ratios, and how far the tiles of "after" lie from those of
"before" (the same tile set; tiles with identical bytes; per tile the mean absolute difference
of each colour channel).
"""
import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
import make_big_dxf  # noqa: E402

EPSG = 5186


def _tree_rss_mib(root):
    """Resident memory of a process and all its descendants, summed (Linux /proc)."""
    children = {}
    rss = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(entry)) as fh:
                fields = fh.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
            rss[int(entry)] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, IndexError, ValueError):
            continue
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo.extend(children.get(pid, ()))
    return total / 1048576.0


def timed(cmd, env=None):
    """Runs cmd; returns (seconds, peak RSS in MiB of its largest process as wait4 reports it,
    peak RSS in MiB of the whole process tree at once, sampled every 50 ms)."""
    import threading

    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    peak = [0.0]
    running = [True]

    def sample():
        while running[0]:
            peak[0] = max(peak[0], _tree_rss_mib(proc.pid))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - t0
    running[0] = False
    sampler.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.stderr.write(out.decode("utf-8", "replace")[-4000:])
        raise SystemExit("failed ({}): {}".format(proc.returncode, " ".join(map(str, cmd))))
    return seconds, usage.ru_maxrss / 1024.0, peak[0]


def count_texts(dxf):
    """Text entities as the drawing reader gives them (block texts and attributes included)."""
    out = subprocess.run(["ogrinfo", "-ro", "-q", "-sql",
                          "SELECT COUNT(*) FROM entities WHERE OGR_STYLE LIKE 'LABEL(%'", str(dxf)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    for line in out.splitlines():
        if "COUNT_*" in line and "=" in line:
            return int(line.split("=")[1])
    return "?"


def tiles(path):
    con = sqlite3.connect("file:{}?mode=ro".format(path), uri=True)
    try:
        return {(z, x, y): bytes(d) for z, x, y, d in con.execute(
            "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")}
    finally:
        con.close()


def worst_tile_difference(a, b):
    """Largest per-tile, per-channel mean absolute difference between two tile sets."""
    import numpy
    from osgeo import gdal

    def decode(data):
        name = "/vsimem/bench_{}.jpg".format(uuid.uuid4().hex)
        gdal.FileFromMemBuffer(name, data)
        try:
            return gdal.Open(name).ReadAsArray().astype(numpy.int16)
        finally:
            gdal.Unlink(name)

    return max(float(numpy.abs(decode(a[k]) - decode(b[k])).mean(axis=(1, 2)).max()) for k in a)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--count", type=int, default=50000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--text-share", type=float, default=1.0)
    parser.add_argument("--minzoom", type=int, default=12)
    parser.add_argument("--maxzoom", type=int, default=17)
    parser.add_argument("--dxf")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--python", default=os.environ.get("RASTREL_QGIS_PYTHON", "/usr/bin/python3"))
    args = parser.parse_args(argv)

    rastrel = Path(args.build) / "bin" / "rastrel"
    with tempfile.TemporaryDirectory(prefix="rastrel-big-") as work:
        work = Path(work)
        if args.dxf:
            dxf = Path(args.dxf).resolve()
        else:
            dxf = work / "big.dxf"
            make_big_dxf.build(dxf, count=args.count, seed=args.seed, text_share=args.text_share)
        print("drawing: {} ({:.1f} MB){}, {} texts".format(
            dxf.name, dxf.stat().st_size / 1e6,
            "" if args.dxf else ", {} entities, seed {}".format(args.count, args.seed),
            count_texts(dxf)))
        print("zoom {}..{}, EPSG:{}, {} round(s)".format(args.minzoom, args.maxzoom, EPSG,
                                                       max(1, args.rounds)))

        ws = work / "before_ws"
        ws.mkdir()
        # The job script leaves its package at out_temp; moving it onto the output is the host's.
        ws2 = work / "two_ws"
        ws2.mkdir()
        ws3 = work / "notext_ws"
        ws3.mkdir()
        out = {"direct": work / "direct.mbtiles", "before": ws / "render_temp.mbtiles",
               "after": work / "after.mbtiles", "two": ws2 / "render_temp.mbtiles",
               "notext": ws3 / "render_temp.mbtiles"}
        job = {"dxf": str(dxf), "out_final": str(work / "before.mbtiles"),
               "out_temp": str(out["before"]), "epsg": EPSG,
               "minz": args.minzoom, "maxz": args.maxzoom, "render_source": "ogr"}
        (ws / "job.json").write_text(json.dumps(job, ensure_ascii=False), encoding="utf-8")
        two = dict(job, out_final=str(work / "two.mbtiles"), out_temp=str(out["two"]),
                   render_source="indexed", processes=2)
        (ws2 / "job.json").write_text(json.dumps(two, ensure_ascii=False), encoding="utf-8")
        notext = dict(job, out_final=str(work / "notext.mbtiles"), out_temp=str(out["notext"]),
                      render_source="indexed", force_text=False)
        (ws3 / "job.json").write_text(json.dumps(notext, ensure_ascii=False), encoding="utf-8")
        commands = {
            "direct": [args.python, str(HERE / "direct_tiles.py"), str(dxf), str(EPSG),
                       str(args.minzoom), str(args.maxzoom), str(out["direct"])],
            "before": [args.python, "-u", str(ROOT / "qgis_job" / "qgis_job.py"),
                       str(ws / "job.json")],
            "after": [str(rastrel), "convert", str(dxf), "--epsg", str(EPSG),
                      "--minzoom", str(args.minzoom), "--maxzoom", str(args.maxzoom),
                      "--qgis-python", args.python, "--output", str(out["after"])],
            "two": [args.python, "-u", str(ROOT / "qgis_job" / "qgis_job.py"),
                    str(ws2 / "job.json")],
            "notext": [args.python, "-u", str(ROOT / "qgis_job" / "qgis_job.py"),
                       str(ws3 / "job.json")],
        }
        runs = {name: [] for name in commands}
        for _ in range(max(1, args.rounds)):
            for name, command in commands.items():
                runs[name].append(timed(command))
        results = {name: (statistics.median(s for s, _, _ in r), max(m for _, m, _ in r),
                          max(t for _, _, t in r)) for name, r in runs.items()}

        sets = {name: tiles(path) for name, path in out.items()}
        d_s, d_m, d_t = results["direct"]
        labels = {"direct": "direct QGIS tiles algorithm on the DXF",
                  "before": "converter, drawing from the DXF (OGR)",
                  "after": "rastrel convert (indexed copy)",
                  "two": "job option: two QGIS processes",
                  "notext": "the copy without its texts"}
        for name in ("direct", "before", "after", "two", "notext"):
            s, m, t = results[name]
            print("{:<40} {:8.1f} s  peak RSS {:7.1f} MiB (all processes {:7.1f})  {:5d} "
                  "tiles".format(labels[name], s, m, t, len(sets[name])))
        print("speed-up after vs direct: {:.2f}x   after vs before: {:.2f}x   two processes vs "
              "direct: {:.2f}x".format(d_s / results["after"][0],
                                      results["before"][0] / results["after"][0],
                                      d_s / results["two"][0]))
        print("without its texts the copy is {:.2f}x faster than the direct run".format(
            d_s / results["notext"][0]))
        print("peak RSS after/direct: {:.2f}   before/direct: {:.2f}   (largest process)".format(
            results["after"][1] / d_m, results["before"][1] / d_m))
        print("peak RSS after/direct: {:.2f}   before/direct: {:.2f}   two processes/direct: "
              "{:.2f}   (all processes)".format(results["after"][2] / d_t,
                                              results["before"][2] / d_t,
                                              results["two"][2] / d_t))
        print("tiles of two processes byte-identical to after: {}".format(sets["two"] == sets["after"]))
        same = sets["after"].keys() == sets["before"].keys()
        identical = sum(sets["after"][k] == sets["before"].get(k) for k in sets["after"])
        print("tiles after vs before: same set: {}; byte-identical: {} of {}; worst per-tile "
              "mean abs difference: {}".format(
                  same, identical, len(sets["after"]),
                  "{:.2f}".format(worst_tile_difference(sets["after"], sets["before"]))
                  if same else "n/a"))
        if args.rounds > 1:
            for name in ("direct", "before", "after", "two", "notext"):
                print("{:<7} runs: {}".format(name, ", ".join(
                    "{:.1f} s".format(s) for s, _, _ in runs[name])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
