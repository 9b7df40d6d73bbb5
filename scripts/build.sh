#!/usr/bin/env bash
# Installs what is missing, then configures and builds into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Release: optimised, without debug information, which made up about a quarter of each file's
# compile time (configure build/ by hand with RelWithDebInfo or Debug to debug).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
