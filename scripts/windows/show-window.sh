#!/usr/bin/env bash
# Starts the window from dist/orvanta-rastrel-win64.zip under Wine on a virtual X display and saves
# a screenshot of it:  scripts/windows/show-window.sh /tmp/window.png
# The zip is unpacked into a fresh folder, as a user would; the Wine prefix is the tests' own.
set -euo pipefail
cd "$(dirname "$0")/../.."
shot=${1:-window.png}
CACHE=${RASTREL_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-rastrel-win}
export WINEPREFIX=$CACHE/wineprefix WINEARCH=win64 WINEDEBUG=-all LC_ALL=ko_KR.UTF-8
[ -f dist/orvanta-rastrel-win64.zip ] || { echo "no dist/orvanta-rastrel-win64.zip: run scripts/windows.sh first" >&2; exit 1; }
dir=$(mktemp -d)
display=:57
trap 'kill "$app" "$xvfb" 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$dir"' EXIT
unzip -q dist/orvanta-rastrel-win64.zip -d "$dir"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
sleep 2
# The prefix's user environment asks for the offscreen platform (for the tests); the window is
# shown on the windows platform.
(cd "$dir/orvanta-rastrel" && DISPLAY=$display wine orvanta-rastrel.exe -platform windows > "$dir/wine.log" 2>&1) &
app=$!
for _ in $(seq 1 60); do
  sleep 2
  if DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q 'ORVANTA'; then break; fi
done
sleep 3
DISPLAY=$display import -window root "$shot"
echo "screenshot: $shot"
