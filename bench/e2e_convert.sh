#!/usr/bin/env bash
# End-to-end cost of a conversion: the sample drawing through `rastrel convert` next to a minimal
# direct run of QGIS's tiles algorithm on the same drawing, zooms and render settings.
# Prints median wall times over RUNS runs each and their ratio.
#   bench/e2e_convert.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
runs=${2:-5}
launcher=${RASTREL_QGIS_PYTHON:-/usr/bin/python3}
minz=14
maxz=18

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dxf="$work/sample.dxf"
/usr/bin/python3 "$root/examples/make_sample.py" "$dxf" >/dev/null

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

direct=()
rastrel=()
for i in $(seq "$runs"); do
  t0=$(now)
  "$launcher" "$here/direct_tiles.py" "$dxf" 5186 "$minz" "$maxz" "$work/direct.mbtiles" >/dev/null 2>&1
  t1=$(now)
  "$build/bin/rastrel" convert "$dxf" --epsg 5186 --minzoom "$minz" --maxzoom "$maxz" \
      --qgis-python "$launcher" --output "$work/rastrel.mbtiles" >/dev/null 2>&1
  t2=$(now)
  direct+=("$(awk -v a="$t0" -v b="$t1" "BEGIN{print b-a}")")
  rastrel+=("$(awk -v a="$t1" -v b="$t2" "BEGIN{print b-a}")")
done

d=$(printf '%s\n' "${direct[@]}" | median)
r=$(printf '%s\n' "${rastrel[@]}" | median)
dt=$(sqlite3 "$work/direct.mbtiles" 'SELECT COUNT(1) FROM tiles;')
rt=$(sqlite3 "$work/rastrel.mbtiles" 'SELECT COUNT(1) FROM tiles;')
printf 'zoom %s..%s, %s runs each\n' "$minz" "$maxz" "$runs"
printf 'direct QGIS tiles algorithm: median %.3f s (%s tiles)\n' "$d" "$dt"
printf 'rastrel convert:             median %.3f s (%s tiles)\n' "$r" "$rt"
printf 'ratio rastrel/direct: %.3f\n' "$(awk -v a="$r" -v b="$d" "BEGIN{print a/b}")"
