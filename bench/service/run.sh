#!/usr/bin/env bash
# Whole-service throughput and latency (real binary in private namespaces; a file's store time
# with and without a training beside it), the split of one
# analysis into its steps, then the command port's capacity against the commit before its
# worker pool (built here into a scratch folder unless TORVO_BASE_BINARY names a build of it).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" /usr/bin/python3 "$HERE/bench_service.py"
"$BUILD_DIR/bench/service/bench_pipeline_split"

BASE_COMMIT="${TORVO_CAPACITY_BASE:-41707e1}"
BASE_BINARY="${TORVO_BASE_BINARY:-}"
if [ -z "$BASE_BINARY" ]; then
  BASE_DIR="$BUILD_DIR/bench-base-$BASE_COMMIT"
  BASE_BINARY="$BASE_DIR/build/TorvoCalculation"
  if [ ! -x "$BASE_BINARY" ]; then
    rm -rf "$BASE_DIR"
    mkdir -p "$BASE_DIR/src"
    git -C "$ROOT" archive "$BASE_COMMIT" | tar -x -C "$BASE_DIR/src"
    cmake -S "$BASE_DIR/src" -B "$BASE_DIR/build" -DCMAKE_BUILD_TYPE=Release \
      -DTORVO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BASE_DIR/build" --target TorvoCalculation -j8 >/dev/null
  fi
fi
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" TORVO_BASE_BINARY="$BASE_BINARY" \
  TORVO_SPLIT="$BUILD_DIR/bench/service/bench_pipeline_split" BASE_COMMIT="$BASE_COMMIT" \
  /usr/bin/python3 "$HERE/bench_capacity.py"
