#!/usr/bin/env bash
# Builds and runs every benchmark (bench/*/run.sh), or only those named (bench.sh service);
# each prints its rows of figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh" python3-sklearn
bash "$ROOT/scripts/build.sh"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}" ROOT
runs=()
if [ "$#" -gt 0 ]; then
  for name in "$@"; do runs+=("$ROOT/bench/$name/run.sh"); done
else
  runs=("$ROOT"/bench/*/run.sh)
fi
for run in "${runs[@]}"; do
  [ -f "$run" ] || continue
  echo "== $(basename "$(dirname "$run")")"
  bash "$run"
done
