#!/usr/bin/env bash
# The run-to-failure bearings through the real service in time order (each against its own
# first files), the two references beside, the baseline's size and 1,000 targets learning at
# once. The data folder from TORVO_RUN_TO_FAILURE when set, else the shared data.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
DATA="${TORVO_RUN_TO_FAILURE:-}"
for candidate in "$ROOT/../shared/data/run-to-failure-dev" "$ROOT/../../shared/data/run-to-failure-dev"; do
  [ -n "$DATA" ] || ! [ -d "$candidate" ] || DATA="$candidate"
done
if ! ls "$DATA"/bearing*.i16 >/dev/null 2>&1; then
  echo "skipped: no run-to-failure bearings in ${DATA:-the shared data} (set TORVO_RUN_TO_FAILURE)"
  exit 0
fi
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" /usr/bin/python3 "$HERE/bench_baseline_service.py" \
  "$DATA" "$@"
