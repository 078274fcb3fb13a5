#!/usr/bin/env bash
# The fleet end to end: a box's rows through torvo-forward, a real broker and torvo-ingest into
# a real PostgreSQL.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target torvo-forward torvo-ingest torvoctl fleet_rows -j"${JOBS:-2}" >/dev/null
TORVO_FORWARD="$BUILD_DIR/torvo-forward" TORVO_FLEET_ROWS="$BUILD_DIR/tests/fleet/fleet_rows" \
  TORVO_INGEST="$BUILD_DIR/torvo-ingest" TORVO_TORVOCTL="$BUILD_DIR/torvoctl" \
  /usr/bin/python3 "$HERE/bench_fleet.py" "$@"
