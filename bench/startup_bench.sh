#!/usr/bin/env bash
# Time from launch to the first shown frame: the converter's window next to a minimal Qt Widgets
# window built the same way. Runs under one Xvfb server when there is no display.
#   bench/startup_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$(dirname "$here")/build}
runs=${2:-15}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${RASTREL_IN_XVFB:-}" ]; then
  exec env RASTREL_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$build" "$runs"
fi

home=$(mktemp -d)  # the window reads its saved settings from here, never the user's
trap 'rm -rf "$home"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
time_ms() {
  local t0 t1
  t0=$(date +%s%N)
  HOME="$home" "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))e-3
}

# One warm-up run each so that both start from a warm file cache.
time_ms "$build/bin/startup_probe_minimal" >/dev/null
time_ms "$build/bin/startup_probe_app" >/dev/null
app=()
minimal=()
for _ in $(seq "$runs"); do
  minimal+=("$(time_ms "$build/bin/startup_probe_minimal")")
  app+=("$(time_ms "$build/bin/startup_probe_app")")
done
m=$(printf '%s\n' "${minimal[@]}" | median)
a=$(printf '%s\n' "${app[@]}" | median)
printf 'launch to first frame, median of %s runs (platform %s)\n' "$runs" "${QT_QPA_PLATFORM:-xcb}"
printf 'minimal Qt Widgets window: %.1f ms\n' "$m"
printf 'converter window:          %.1f ms\n' "$a"
printf 'ratio window/minimal: %.3f\n' "$(awk -v a="$a" -v b="$m" 'BEGIN{print a/b}')"
