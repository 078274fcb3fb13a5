#!/usr/bin/env bash
# Builds the Debian packages into build-package/: one for this machine's architecture from a
# native build, and the arm64 one from the cross build (scripts/cross-aarch64.sh, tests skipped),
# which needs root: run as a plain user, it asks sudo for that step alone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build-package"
NATIVE="$OUT/build-native"

bash "$ROOT/scripts/install-deps.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.deb

cmake -S "$ROOT" -B "$NATIVE" -DCMAKE_BUILD_TYPE=Release -DTORVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$NATIVE" -j"${JOBS:-4}" --target TorvoCalculation torvoctl
rm -rf "$NATIVE/package"
(cd "$NATIVE" && cpack -G DEB -B "$NATIVE/package" >/dev/null)
cp "$NATIVE"/package/*.deb "$OUT/"

if [ "$(dpkg --print-architecture)" != arm64 ]; then
  rm -rf "$ROOT/build-aarch64/package"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO bash "$ROOT/scripts/cross-aarch64.sh" --no-test
  cp "$ROOT"/build-aarch64/package/*.deb "$OUT/"
fi

for deb in "$OUT"/*.deb; do
  echo "$deb: $(dpkg-deb -f "$deb" Architecture), $(stat -c %s "$deb") bytes"
done
