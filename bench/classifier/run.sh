#!/usr/bin/env bash
# Classifier figures: train() against the bare dlib trainer and scikit-learn, predict, load.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${BUILD_DIR:-$HERE/../../build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$BUILD_DIR/bench/classifier/bench_classifier" | tee bench.out | grep -v '^train_seconds='
ours="$(sed -n 's/^train_seconds=//p' bench.out)"
if /usr/bin/python3 -c 'import sklearn' 2>/dev/null; then
  /usr/bin/python3 "$HERE/sklearn_bench.py" "$ours"
else
  echo "scikit-learn comparison skipped: python3-sklearn is not installed"
fi
