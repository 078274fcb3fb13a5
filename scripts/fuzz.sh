#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) into
# build-fuzz/ and runs them over their seed corpora in tests/fuzz/corpus/.
#   scripts/fuzz.sh smoke            every target for a few seconds (FUZZ_SMOKE_SECONDS, 10)
#   scripts/fuzz.sh long [seconds]   every target for that long (600) or 5 million inputs
#   scripts/fuzz.sh run <target> [options, inputs...]   one target by hand (reproduce a finding)
# FUZZ_PARALLEL targets run at a time (long: 3, smoke: 5); FUZZ_CPUS (e.g. 0-3) pins them to
# those cores. Per target it prints inputs executed, exec/s and findings; the exit status is
# non-zero when any target found a crash, leak, timeout or out-of-memory input. Findings and
# logs stay in build-fuzz/fuzz-work/<target>/, the grown corpora in .../corpus/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
WORK="$BUILD_DIR/fuzz-work"
TARGETS=(command_handler data_file train_records extract_features model_files)
MAX_RUNS=5000000

# Inputs longer than the buffer limit, a few blocks of a data file, a few thousand samples.
max_len() {
  case "$1" in
    command_handler | train_records) echo 4096 ;;
    data_file) echo 8192 ;;
    *) echo 16384 ;;
  esac
}

build() {
  bash "$ROOT/scripts/install-deps.sh"
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTORVO_FUZZ=ON -DTORVO_SANITIZE=address,undefined >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target fuzz -j"${FUZZ_BUILD_JOBS:-4}"
}

# run_target <target> <seconds> <log>: fuzzes one target; its exit status is libFuzzer's.
run_target() {
  local target="$1" seconds="$2" log="$3"
  local dir="$WORK/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$WORK/tmp"
  touch "$log.start"
  local pin=()
  [ -n "${FUZZ_CPUS:-}" ] && pin=(taskset -c "$FUZZ_CPUS")
  TMPDIR="$WORK/tmp" \
    ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}" \
    "${pin[@]}" "$BUILD_DIR/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -runs="$MAX_RUNS" -max_len="$(max_len "$target")" \
    -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$ROOT/tests/fuzz/corpus/$target" \
    >"$log" 2>&1
}

# report <target> <log> <status>: one line of figures; true when nothing was found. A finding
# is an input saved as crash-, leak-, timeout- or oom- file during this run.
report() {
  local target="$1" log="$2" status="$3"
  local runs rate secs findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  findings=$(find "$WORK/$target/artifacts" -newer "$log.start" -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-18s inputs %-9s seconds %-5s exec/s %-6s findings %s\n' "$target" "${runs:-?}" \
    "${secs:-?}" "${rate:-?}" "$findings"
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    grep -m1 -aE 'SUMMARY: |==FUZZ CHECK FAILED==|ERROR: libFuzzer' "$log" | sed 's/^/    /' || true
    grep -m1 -a 'Test unit written to' "$log" | sed 's/^/    /' || true
    echo "    exit status $status, log: $log"
    return 1
  fi
}

campaign() {
  local mode="$1" seconds="$2" parallel="$3"
  local -A pids=()
  local failed=0 target
  wait_one() {
    local t
    for t in "${!pids[@]}"; do
      if ! kill -0 "${pids[$t]}" 2>/dev/null; then
        local status=0
        wait "${pids[$t]}" || status=$?
        report "$t" "$WORK/$t/$mode.log" "$status" || failed=1
        unset "pids[$t]"
        return
      fi
    done
    sleep 1
  }
  echo "fuzz $mode: ${seconds}s per target (or $MAX_RUNS inputs), $parallel at a time"
  for target in "${TARGETS[@]}"; do
    while [ "${#pids[@]}" -ge "$parallel" ]; do wait_one; done
    mkdir -p "$WORK/$target"
    run_target "$target" "$seconds" "$WORK/$target/$mode.log" &
    pids[$target]=$!
  done
  while [ "${#pids[@]}" -gt 0 ]; do wait_one; done
  return "$failed"
}

case "${1:-}" in
  smoke)
    build
    campaign smoke "${FUZZ_SMOKE_SECONDS:-10}" "${FUZZ_PARALLEL:-5}"
    ;;
  long)
    build
    campaign long "${2:-600}" "${FUZZ_PARALLEL:-3}"
    ;;
  run)
    [ $# -ge 2 ] || { echo "usage: $0 run <target> [libFuzzer options and inputs...]" >&2; exit 2; }
    target="$2"
    shift 2
    build
    mkdir -p "$WORK/$target/corpus" "$WORK/tmp"
    # Without inputs of its own it fuzzes the target's corpus. The target works in a scratch
    # directory, so inputs must be given as absolute paths.
    [ $# -eq 0 ] && set -- "$WORK/$target/corpus" "$ROOT/tests/fuzz/corpus/$target"
    TMPDIR="$WORK/tmp" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      exec "$BUILD_DIR/fuzz/fuzz_$target" -max_len="$(max_len "$target")" -rss_limit_mb=2048 \
      -malloc_limit_mb=512 "$@"
    ;;
  *)
    echo "usage: $0 smoke | long [seconds] | run <target> [libFuzzer options...]" >&2
    exit 2
    ;;
esac
