#!/usr/bin/env bash
# torvo-ingest draining a box's backlog from a real broker into a real PostgreSQL.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="${ROOT:-$(cd "$HERE/../.." && pwd)}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
TORVO_INGEST="$BUILD_DIR/torvo-ingest" TORVO_TORVOCTL="$BUILD_DIR/torvoctl" /usr/bin/python3 "$HERE/bench_ingest.py"
