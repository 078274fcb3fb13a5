#!/usr/bin/env bash
# The keeper's tool over a feature table of 1,000,000 rows: seconds and peak memory of
# rows, export, status and label; alarms and status over 1,000,000 alarm history entries; then
# evaluate on 10,000 labelled rows.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
TORVOCTL_BINARY="$BUILD_DIR/torvoctl" /usr/bin/python3 "$HERE/bench_torvoctl.py" "$@"
TORVOCTL_BINARY="$BUILD_DIR/torvoctl" /usr/bin/python3 "$HERE/bench_alarms.py"
bash "$HERE/evaluate.sh"
