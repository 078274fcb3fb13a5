#!/usr/bin/env bash
# Copies the committed and new files of the checkout (no build trees, nothing ignored) into DEST,
# for dpkg-buildpackage, which writes beside the source and puts the packages in its parent.
#   scripts/source-tree.sh DEST
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEST="$1"
rm -rf "$DEST"
mkdir -p "$DEST"
(cd "$ROOT" && git ls-files -co --exclude-standard | grep -Ev '^build[^/]*/' |
  while IFS= read -r f; do [ -e "$f" ] && printf '%s\n' "$f"; done | tar -cf - -T -) |
  tar -xf - -C "$DEST"
