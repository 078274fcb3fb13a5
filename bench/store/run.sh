#!/usr/bin/env bash
# The feature table under load: the service of this tree against the commit before its single
# writer (built here into a scratch folder), closed-loop peers as separate processes.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
BASE_COMMIT="${TORVO_BENCH_BASE:-c80ca23}"
BASE_DIR="$BUILD_DIR/bench-base-$BASE_COMMIT"
if [ ! -x "$BASE_DIR/build/TorvoCalculation" ]; then
  rm -rf "$BASE_DIR"
  mkdir -p "$BASE_DIR/src"
  git -C "$ROOT" archive "$BASE_COMMIT" | tar -x -C "$BASE_DIR/src"
  cmake -S "$BASE_DIR/src" -B "$BASE_DIR/build" -DCMAKE_BUILD_TYPE=Release \
    -DTORVO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BASE_DIR/build" --target TorvoCalculation -j8 >/dev/null
fi
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" TORVO_BASE_BINARY="$BASE_DIR/build/TorvoCalculation" \
  TORVO_SPLIT="$BUILD_DIR/bench/service/bench_pipeline_split" BASE_COMMIT="$BASE_COMMIT" \
  /usr/bin/python3 "$HERE/bench_store.py"
