#!/usr/bin/env bash
# torvoctl tune on the real bearing recordings (bearings-dev, kept as if archived): the table it
# prints, its time and the band chosen without the speed it is scored on; then the kurtogram's
# time per file at 20,000 and 200,000 samples. TUNE_BENCH_DATA names another copy of the set.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
# The shared data lie beside the checkout (or beside the folder of its worktrees).
DATA="${TUNE_BENCH_DATA:-}"
if [ -z "$DATA" ]; then
  for guess in "$HERE/../../../shared/data/bearings-dev" "$HERE/../../../../shared/data/bearings-dev"; do
    if [ -f "$guess/manifest.csv" ]; then
      DATA="$guess"
      break
    fi
  done
fi
if [ -f "$DATA/manifest.csv" ]; then
  /usr/bin/python3 "$HERE/bench_tune.py" "$BUILD_DIR/torvoctl" "$DATA"
else
  echo "bearings-dev not found at $DATA (set TUNE_BENCH_DATA): tune on real data skipped"
fi
echo
"$BUILD_DIR/bench/tune/bench_kurtogram"
