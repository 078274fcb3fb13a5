#!/usr/bin/env bash
# torvo-forward to a local mosquitto: rows and messages per second, CPU per row, the catch-up
# of a day offline with the shipped settings, memory with 1,000,000 rows waiting, and the
# service's analyses per second while the forwarder drains a backlog against without it.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target torvo-forward fleet_rows TorvoCalculation -j"${JOBS:-2}" >/dev/null
TORVO_FORWARD="$BUILD_DIR/torvo-forward" TORVO_FLEET_ROWS="$BUILD_DIR/tests/fleet/fleet_rows" \
  TORVO_BINARY="$BUILD_DIR/TorvoCalculation" /usr/bin/python3 "$HERE/bench_forward.py" "$@"
