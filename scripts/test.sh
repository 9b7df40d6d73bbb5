#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ and Python) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# Side by side, one per core: the tests that share files say so (RESOURCE_LOCK).
ctest --test-dir build --output-on-failure -j "$(nproc)"
