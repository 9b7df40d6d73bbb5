#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a build/bin/orvanta-rastrel
fi
exec build/bin/orvanta-rastrel
