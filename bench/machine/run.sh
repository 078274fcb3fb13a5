#!/usr/bin/env bash
# Physical measures' cost per file against the features alone (three axes each), for three file
# lengths; "added" is the measures' time as a share of the features' (target: under 30 %).
# Uses BUILD_DIR (default build/) and ROOT from scripts/bench.sh when set.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$BUILD_DIR/bench/machine/bench_machine" "$@"
