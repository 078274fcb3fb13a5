#!/usr/bin/env bash
# Whole-service throughput and latency (real binary in private namespaces), then the split of
# one analysis into its steps.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
TORVO_BINARY="$BUILD_DIR/TorvoCalculation" /usr/bin/python3 "$HERE/bench_service.py"
"$BUILD_DIR/bench/service/bench_pipeline_split"
