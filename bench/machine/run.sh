#!/usr/bin/env bash
# Physical measures' cost per file against the features alone (three axes each), for three file
# lengths; "added" is the measures' time as a share of the features' (target: under 30 %).
# Uses BUILD_DIR (default build/) and ROOT from scripts/bench.sh when set.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$BUILD_DIR/bench/machine/bench_machine"
# The class model with and without the defect-frequency ratios on the real bearing recordings,
# one speed left out in turn. The source gives no geometry: the orders are those of 8 balls at
# d/D = 0.24, the geometry the data's own README infers from its fault lines (so the lines are
# where the orders put them; the figure is optimistic for a bearing of unknown geometry).
DATA="${BEARINGS_DEV:-$ROOT/../shared/data/bearings-dev}"
[ -f "$DATA/manifest.csv" ] || DATA="$ROOT/../../shared/data/bearings-dev"
if [ -f "$DATA/manifest.csv" ]; then
  "$BUILD_DIR/bench/machine/bench_defect_inputs" "$DATA" 3.04,4.96,2.0,0.38
fi
