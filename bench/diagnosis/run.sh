#!/usr/bin/env bash
# Fault diagnosis on the real bearing recordings, leave one speed out: accuracy per class and
# held-out speed with the default analysis settings against those `torvoctl band` proposes.
# BEARINGS_DEV names the data folder (default /work/shared/data/bearings-dev); without it the
# benchmark says it skipped.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
exec python3 "$HERE/bench_diagnosis.py" --build "$BUILD_DIR" \
  --data "${BEARINGS_DEV:-/work/shared/data/bearings-dev}"
