#!/usr/bin/env bash
# Label-free alarms on the run-to-failure bearings: per bearing whether and how long before the
# end the baseline detector alarms, its early episodes, the two simple references beside it,
# and the cost of a score and of a baseline. Uses BUILD_DIR (default build/) and ROOT from
# scripts/bench.sh when set; the data folder from TORVO_RUN_TO_FAILURE when set.
set -euo pipefail
ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# The shared data lies beside the checkout, or beside the folder of worktrees.
DATA="${TORVO_RUN_TO_FAILURE:-}"
for candidate in "$ROOT/../shared/data/run-to-failure-dev" "$ROOT/../../shared/data/run-to-failure-dev"; do
  [ -n "$DATA" ] || ! [ -d "$candidate" ] || DATA="$candidate"
done
if ! ls "$DATA"/bearing*.i16 >/dev/null 2>&1; then
  echo "skipped: no run-to-failure bearings in ${DATA:-the shared data} (set TORVO_RUN_TO_FAILURE)"
  exit 0
fi
"$BUILD_DIR/bench/baseline/bench_baseline" "$DATA" "$@"
