#!/usr/bin/env bash
# Load and soak runs of the real service (private namespaces), figures printed:
#   scripts/soak.sh [peers [seconds] | idle | soak [count] | all]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" >/dev/null
export TORVO_BINARY="${BUILD_DIR:-$ROOT/build}/TorvoCalculation"
mode="${1:-all}"
if [ "$mode" = all ]; then
  for m in peers idle soak; do /usr/bin/python3 "$ROOT/tests/load/load.py" "$m"; done
else
  /usr/bin/python3 "$ROOT/tests/load/load.py" "$@"
fi
