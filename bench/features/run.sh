#!/usr/bin/env bash
# Feature extraction figures: IIR pass speed, extract_features per call and per sample against
# its floor and the numpy/scipy chain, and the peak memory of one call at N = 2,000,000.
# Uses BUILD_DIR (default build/) and ROOT from scripts/bench.sh when set.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
BENCH="$BUILD_DIR/bench/features/bench_features"
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3

reference="$(mktemp)"
trap 'rm -f "$reference"' EXIT
"$PYTHON" "$ROOT/bench/features/reference_bench.py" >"$reference"
"$BENCH" --reference "$reference"
"$BENCH" --peak-memory 2000000
