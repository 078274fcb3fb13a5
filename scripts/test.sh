#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh                              plain build in build/
#   scripts/test.sh --sanitize address,undefined build in build-asan/
#   scripts/test.sh --sanitize thread            build in build-tsan/
#   scripts/test.sh --fuzz-smoke                 every fuzz target for a few seconds (build-fuzz/)
#   --werror (with any of the builds above)      compiler warnings fail the build
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SANITIZE=""
FUZZ_SMOKE=0
WERROR=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) SANITIZE="$2"; shift 2 ;;
    --sanitize=*) SANITIZE="${1#*=}"; shift ;;
    --fuzz-smoke) FUZZ_SMOKE=1; shift ;;
    --werror) WERROR=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

bash "$ROOT/scripts/install-deps.sh"
if [ "$FUZZ_SMOKE" -eq 1 ]; then
  exec bash "$ROOT/scripts/fuzz.sh" smoke
fi

export BUILD_DIR="$ROOT/build"
EXTRA=()
if [ "$WERROR" -eq 1 ]; then
  EXTRA+=(-DTORVO_WERROR=ON)
fi
if [ -n "$SANITIZE" ]; then
  case "$SANITIZE" in
    thread) BUILD_DIR="$ROOT/build-tsan" ;;
    *) BUILD_DIR="$ROOT/build-asan" ;;
  esac
  EXTRA+=(-DTORVO_SANITIZE="$SANITIZE")
  export BUILD_TYPE=RelWithDebInfo
  # The end-to-end deadlines are for a plain build; an instrumented one is several times slower.
  export TORVO_TIMEOUT_SCALE="${TORVO_TIMEOUT_SCALE:-3}"
fi
bash "$ROOT/scripts/build.sh" "${EXTRA[@]}"

case "$SANITIZE" in
  "") ;;
  thread)
    # Qt's glib dispatcher hides its wake-ups in an unsymbolised library; the plain UNIX
    # dispatcher keeps the few hand-overs that must be suppressed nameable.
    export QT_NO_GLIB=1
    # Uninstrumented libraries (Qt above all) lock with atomics the sanitizer cannot see, so the
    # copies and frees they make of their own locked data would look racy; our code's accesses,
    # and every lock and thread start, stay checked.
    export TSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/tsan.supp second_deadlock_stack=1 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}" ;;
  *)
    export ASAN_OPTIONS="detect_leaks=1 detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}" ;;
esac
cd "$BUILD_DIR"
ctest --output-on-failure -j"${TEST_JOBS:-4}"
