#!/usr/bin/env bash
# Prints how long torvoctl's evaluate, inspect and trend take, and their peak memory.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/bench_analysis.py" "${BUILD_DIR:?}/torvoctl"
