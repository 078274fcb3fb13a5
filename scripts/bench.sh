#!/usr/bin/env bash
# Builds and runs every benchmark (bench/*/run.sh); each prints its rows of figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh" python3-sklearn
bash "$ROOT/scripts/build.sh"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}" ROOT
for run in "$ROOT"/bench/*/run.sh; do
  [ -f "$run" ] || continue
  echo "== $(basename "$(dirname "$run")")"
  bash "$run"
done
