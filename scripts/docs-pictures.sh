#!/usr/bin/env bash
# Regenerates docs/torvoctl-inspect.png, docs/torvoctl-evaluate.png and docs/torvoctl-trend.png with the built service and
# tool (BUILD_DIR, default build/), from synthetic data, inside private namespaces (needs root).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export TORVO_BINARY="$BUILD_DIR/TorvoCalculation" TORVOCTL_BINARY="$BUILD_DIR/torvoctl"
exec /usr/bin/python3 "$ROOT/scripts/docs_pictures.py" "${1:-$ROOT/docs}"
