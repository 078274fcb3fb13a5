#!/usr/bin/env bash
# torvoctl evaluate on 10,000 labelled rows: seconds, and the trainer's share of them.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
TORVOCTL_BINARY="$BUILD_DIR/torvoctl" /usr/bin/python3 "$HERE/bench_evaluate.py" "$@"
