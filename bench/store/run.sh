#!/usr/bin/env bash
# The feature table under load: the service of this tree against the commit before its single
# writer, then what it writes per file against the commit before its write savings (each built
# here into a scratch folder); peers as separate processes.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Prints the service binary of `commit`, built once into the build folder.
base_binary() {
  local dir="$BUILD_DIR/bench-base-$1"
  if [ ! -x "$dir/build/TorvoCalculation" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$ROOT" archive "$1" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DTORVO_BUILD_TESTS=OFF \
      >/dev/null
    cmake --build "$dir/build" --target TorvoCalculation -j8 >/dev/null
  fi
  echo "$dir/build/TorvoCalculation"
}

BASE_COMMIT="${TORVO_BENCH_BASE:-c80ca23}"
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" TORVO_BASE_BINARY="$(base_binary "$BASE_COMMIT")" \
  TORVO_SPLIT="$BUILD_DIR/bench/service/bench_pipeline_split" BASE_COMMIT="$BASE_COMMIT" \
  /usr/bin/python3 "$HERE/bench_store.py"
WRITES_BASE="${TORVO_BENCH_WRITES_BASE:-13f95ba}"
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" TORVO_BASE_BINARY="$(base_binary "$WRITES_BASE")" \
  BASE_COMMIT="$WRITES_BASE" /usr/bin/python3 "$HERE/bench_writes.py"
