#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage into build-package/ (or --out DIR): the
# packages of this machine's architecture from a copy of the source, and the arm64 ones from
# the cross build (scripts/cross-aarch64.sh, tests skipped), which needs root: run as a plain
# user, it asks sudo for that step alone. --native builds this machine's packages alone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build-package"
CROSS=1
while [ $# -gt 0 ]; do
  case "$1" in
    --native) CROSS=0; shift ;;
    --out) OUT="$(realpath -m "$2")"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

bash "$ROOT/scripts/install-deps.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.deb "$OUT"/*.changes "$OUT"/*.buildinfo

SRC="$OUT/src"
bash "$ROOT/scripts/source-tree.sh" "$SRC"
(cd "$SRC" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b) \
  >"$OUT/build.log" 2>&1 || { tail -n 40 "$OUT/build.log"; exit 1; }
rm -rf "$SRC"

if [ "$CROSS" -eq 1 ] && [ "$(dpkg --print-architecture)" != arm64 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO bash "$ROOT/scripts/cross-aarch64.sh" --no-test
  cp "$ROOT"/build-aarch64/package/*.deb "$OUT/"
fi

for deb in "$OUT"/*.deb; do
  echo "$deb: $(dpkg-deb -f "$deb" Architecture), $(stat -c %s "$deb") bytes"
done
