#!/usr/bin/env bash
# Training time against the number of labelled rows: seconds, growth exponent between sizes and
# the share spent inside the forest trainer. TRAINING_BENCH_ROWS overrides the sizes.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" # the model files go here
# shellcheck disable=SC2086
"$BUILD_DIR/bench/training/bench_training" ${TRAINING_BENCH_ROWS:-1000 2000 5000 10000}
# shellcheck disable=SC2086
"$BUILD_DIR/bench/training/bench_class_training" ${CLASS_TRAINING_BENCH_ROWS:-1000 5000 10000}
