#!/usr/bin/env bash
# Training time against the number of labelled rows: seconds, growth exponent between sizes and
# the share spent inside the forest trainer; the class model beside the per-axis model (and the
# forests dlib's own trainer grows for it) on TRAINING_THREADS threads (default 4); the class
# model's evaluate figures on the real bearing recordings (BEARINGS_DEV, default
# /work/shared/data/bearings-dev), beside those of an earlier build's tool given as BEFORE_TORVOCTL.
# TRAINING_BENCH_ROWS and CLASS_TRAINING_BENCH_ROWS override the
# sizes.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" # the model files go here
# shellcheck disable=SC2086
"$BUILD_DIR/bench/training/bench_training" ${TRAINING_BENCH_ROWS:-1000 2000 5000 10000}
# shellcheck disable=SC2086
"$BUILD_DIR/bench/training/bench_class_training" --threads "${TRAINING_THREADS:-4}" \
  ${CLASS_TRAINING_BENCH_ROWS:-1000 5000 10000}
DLIB_NUM_THREADS="${TRAINING_THREADS:-4}" python3 "$HERE/bearings_evaluate.py" \
  "${BEARINGS_DEV:-/work/shared/data/bearings-dev}" ${BEFORE_TORVOCTL:+"before=$BEFORE_TORVOCTL"} \
  "torvoctl=$BUILD_DIR/torvoctl"
