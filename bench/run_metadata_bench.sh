#!/usr/bin/env bash
# Builds and runs the metadata-repair benchmark: 1,000,000 tiles, the engine's repair against
# the sqlite3 command-line tool running the same statements.
#   bench/run_metadata_bench.sh [BUILD_DIR] [-- extra arguments for metadata_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
[ "${1:-}" = "--" ] && shift
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target metadata_bench
exec "$build/bin/metadata_bench" "$@"
