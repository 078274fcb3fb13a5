#!/bin/sh
# Runs a test binary in a private mount namespace with a scratch folder bound over /home, so
# the fixed data folder /home/pi/TorvoZEL/stream/SAC belongs to the test alone.
# Exits 77 (skipped) where mount namespaces are not permitted.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvo-home.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
if ! unshare --mount --fork -- mount --bind "$scratch" "$scratch" 2>/dev/null; then
    echo "run-in-home: mount namespaces not permitted, skipping"
    exit 77
fi
unshare --mount --fork -- sh -c '
    mount --bind "$1" /home || exit 77
    mkdir -p /home/pi/TorvoZEL/stream/SAC || exit 1
    shift
    TORVO_PRIVATE_HOME=1 exec "$@"' sh "$scratch" "$@"
