#!/usr/bin/env bash
# Runs the tests that run the real QGIS (ctest label `qgis`: the job script's pytest and rastrel's
# end-to-end tests, conversions and the faults that involve the drawing) against the QGIS of a
# Debian root made by scripts/qgis-root.sh, with the build in build/ (made or brought up to date
# first). The suite is trixie (QGIS 3.40, the long-term release) unless named:
#   bash scripts/test-qgis-root.sh [suite]        e.g. sid for the newest QGIS
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:-trixie}
launcher=$(bash scripts/qgis-root.sh "$suite" | tail -n 1)
bash scripts/build.sh
version=$("$launcher" -c 'from qgis.core import Qgis; print(Qgis.QGIS_VERSION)')
echo "== The tests labelled qgis with QGIS $version (Debian $suite, $launcher)"
# The tests read the launcher from this variable (tests/support/qgis_launcher.h).
RASTREL_TEST_QGIS_PYTHON=$launcher ctest --test-dir build --output-on-failure -L qgis -j "$(nproc)"
