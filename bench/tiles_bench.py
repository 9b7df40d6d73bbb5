#!/usr/bin/env python3
"""The converter against what a user would run instead, side by side in one run: QGIS's own
tiles algorithm on the same DXF with its dialog's defaults (metatile 4, a thread per core, the
drawing's layers as QGIS offers them, no texts of the converter's own), and `rastrel convert`.

    python3 bench/tiles_bench.py [BUILD_DIR] [--rounds 1] [--only road,big,sample]

Drawings (made afresh in a temporary folder, the same every time):
  road    a 6 km road corridor (bench/make_road_dxf.py), zoom 14-19;
  big     the 50,000-entity drawing (bench/make_big_dxf.py, seed 1), zoom 12-17, with its texts;
  sample  the sample drawing of examples/, zoom 14-18.
Each round runs the two commands one after the other per drawing; with --rounds N the median of
N counts. Prints the wall time and the peak resident memory of each command (its largest
process: the QGIS child of rastrel), the tile counts and the ratios.
"""
import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

CASES = {
    "road": (14, 19),
    "big": (12, 17),
    "sample": (14, 18),
}


def make_drawing(name, folder):
    path = folder / "{}.dxf".format(name)
    if name == "road":
        import make_road_dxf
        make_road_dxf.build(path)
    elif name == "big":
        import make_big_dxf
        make_big_dxf.build(path, count=50000, seed=1)
    else:
        subprocess.run([sys.executable, str(ROOT / "examples" / "make_sample.py"), str(path)],
                       check=True, stdout=subprocess.DEVNULL)
    return path


def timed(cmd):
    """(wall seconds, peak RSS in MiB of the largest process of the command's tree)."""
    started = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    err = proc.stderr.read().decode("utf-8", "replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("failed ({}): {}\n{}".format(proc.returncode, " ".join(cmd), err[-2000:]))
    return wall, usage.ru_maxrss / 1024.0


def tile_count(path):
    con = sqlite3.connect("file:{}?mode=ro".format(path), uri=True)
    try:
        return con.execute("SELECT COUNT(*) FROM tiles").fetchone()[0]
    finally:
        con.close()


def qgis_version(python):
    """The version of the QGIS whose Python `python` is ("3.40.6-Bratislava"), as both commands
    run it."""
    proc = subprocess.run([python, "-c", "from qgis.core import Qgis; print(Qgis.QGIS_VERSION)"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if proc.returncode != 0:
        raise SystemExit("not a QGIS Python ({}): {}\n{}".format(
            proc.returncode, python, proc.stderr.decode("utf-8", "replace")[-2000:]))
    return proc.stdout.decode("utf-8", "replace").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only", default=",".join(CASES))
    parser.add_argument("--python", default="/usr/bin/python3", help="QGIS's Python launcher")
    args = parser.parse_args()
    rastrel = Path(args.build) / "bin" / "rastrel"
    names = [n for n in args.only.split(",") if n]
    print("cores: {}, rounds: {}, QGIS {} ({})".format(os.cpu_count(), args.rounds,
                                                       qgis_version(args.python), args.python))
    with tempfile.TemporaryDirectory(prefix="tiles_bench_") as tmp:
        folder = Path(tmp)
        for name in names:
            minz, maxz = CASES[name]
            dxf = make_drawing(name, folder)
            direct_out = folder / "{}_direct.mbtiles".format(name)
            ours_out = folder / "{}_rastrel.mbtiles".format(name)
            commands = {
                "direct": [args.python, str(HERE / "direct_tiles.py"), str(dxf), "5186",
                           str(minz), str(maxz), str(direct_out)],
                "rastrel": [str(rastrel), "convert", str(dxf), "--epsg", "5186", "--minzoom",
                            str(minz), "--maxzoom", str(maxz), "--qgis-python", args.python,
                            "--output", str(ours_out), "--max-tiles", "0"],
            }
            runs = {key: [] for key in commands}
            for _ in range(args.rounds):
                for key, cmd in commands.items():
                    if key == "rastrel" and ours_out.exists():
                        ours_out.unlink()
                    runs[key].append(timed(cmd))
            direct_s = statistics.median(w for w, _ in runs["direct"])
            ours_s = statistics.median(w for w, _ in runs["rastrel"])
            direct_mb = max(m for _, m in runs["direct"])
            ours_mb = max(m for _, m in runs["rastrel"])
            print("{}: {} ({:.1f} MB), zoom {}-{}".format(
                name, dxf.name, dxf.stat().st_size / 1e6, minz, maxz))
            print("  QGIS tiles algorithm (metatile 4, {} threads) {:8.1f} s  peak RSS {:7.1f} MiB"
                  "  {} tiles".format(os.cpu_count(), direct_s, direct_mb, tile_count(direct_out)))
            print("  rastrel convert                              {:8.1f} s  peak RSS {:7.1f} MiB"
                  "  {} tiles".format(ours_s, ours_mb, tile_count(ours_out)))
            print("  speed-up {:.2f}x   peak RSS rastrel/direct {:.2f}".format(
                direct_s / ours_s, ours_mb / direct_mb))
            if args.rounds > 1:
                print("  direct runs: {}   rastrel runs: {}".format(
                    ", ".join("{:.1f}".format(w) for w, _ in runs["direct"]),
                    ", ".join("{:.1f}".format(w) for w, _ in runs["rastrel"])))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
