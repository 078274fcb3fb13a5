#!/usr/bin/env bash
# What keeping data files costs a file's round trip: the service of this tree with no archive
# folder (every file deleted, as before) and keeping every file; one closed-loop peer as a
# separate process.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" PYTHONPATH="$ROOT/tests/e2e" \
  /usr/bin/python3 "$HERE/bench_archive.py"
