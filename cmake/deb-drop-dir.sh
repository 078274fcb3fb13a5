#!/bin/sh
# Rewrites a .deb without the archive entry of one directory; what lies below it stays.
#   deb-drop-dir.sh <package.deb> <entry, e.g. ./opt/>
set -eu
deb="$(realpath "$1")"
entry="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

ar x "$deb"
data="$(echo data.tar.*)"
[ -f "$data" ] || { echo "deb-drop-dir: no data member in $deb" >&2; exit 1; }
case "$data" in
  *.gz) pack="gzip -9n" ;;
  *.xz) pack="xz -6" ;;
  *.zst) pack="zstd -q -19" ;;
  *) echo "deb-drop-dir: unknown compression of $data" >&2; exit 1 ;;
esac

mkdir tree
tar -xpf "$data" -C tree
# The other members in their order, with their owners and modes.
tar -tf "$data" | grep -vxF "$entry" >members || true
[ -s members ] || { echo "deb-drop-dir: nothing left in $deb" >&2; exit 1; }
(cd tree && tar --no-recursion --owner=root:0 --group=root:0 -cf - -T ../members) |
  $pack >"$data.new"
mv "$data.new" "$data"
rm -f "$deb"
ar rc "$deb" debian-binary control.tar.* "$data"
