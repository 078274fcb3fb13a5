#!/usr/bin/env bash
# Runs the README's test command as root on a pristine Debian 12: a minimal bookworm root made
# with debootstrap, the committed HEAD cloned into its /root (mode 0700), then
# `scripts/test.sh --werror` there, so a missing install step fails here instead of for a user.
# Then scripts/run.sh there, until the service answers on its port. Prints how long each stage
# took: debootstrap, install, build, tests, run.sh. Needs root.
# Environment:
#   FRESH_ROOT_DIR    folder for the root (default: a new one under /var/tmp, removed at the end)
#   FRESH_ROOT_KEEP   1 keeps the root afterwards (its mounts are gone all the same)
#   FRESH_ROOT_CACHE  tarball of the bare root, for local re-runs: unpacked when it exists,
#                     written after debootstrap when it does not. CI leaves it unset.
#   FRESH_ROOT_MIRROR Debian mirror (default http://deb.debian.org/debian)
#   TEST_JOBS         passed on to scripts/test.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-test: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

# Every mount below lives in a private mount namespace: none reaches the machine's own tree,
# and all go with the namespace whatever happens to this script.
if [ "${TORVO_FRESH_STAGE:-}" != inside ]; then
  bash "$ROOT/scripts/install-deps.sh" debootstrap
  TORVO_FRESH_STAGE=inside exec unshare --mount --propagation private bash "$0" "$@"
fi

MIRROR="${FRESH_ROOT_MIRROR:-http://deb.debian.org/debian}"
CACHE="${FRESH_ROOT_CACHE:-}"
HEAD="$(git -C "$ROOT" rev-parse HEAD)"
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-root-test: uncommitted changes are not tested; the root gets $HEAD"
fi
if [ -n "${FRESH_ROOT_DIR:-}" ]; then
  WORK="$(realpath -m "$FRESH_ROOT_DIR")"
  mkdir -p "$WORK"
  [ -z "$(ls -A "$WORK")" ] || { echo "fresh-root-test: $WORK is not empty" >&2; exit 1; }
else
  WORK="$(mktemp -d /var/tmp/torvo-fresh-root.XXXXXX)"
fi
R="$WORK/root"
CHECKOUT=/root/TorvoCalculation

# shellcheck disable=SC2317 # both run from the trap
mounts_below() { findmnt -rn -o TARGET | awk -v r="$R" '$0 == r || index($0, r "/") == 1'; }
# shellcheck disable=SC2317
cleanup() {
  local status=$? p
  set +e
  trap - EXIT INT TERM
  # Whatever a test left running in the root holds its mounts.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$R" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  if [ -n "$(mounts_below)" ]; then
    umount -R "$R" 2>/dev/null || umount -R -l "$R"
  fi
  if [ -n "$(mounts_below)" ]; then
    # Never delete through a mount that is still there (the machine's /dev, say).
    echo "fresh-root-test: mounts left below $R, not removing it:" >&2
    mounts_below >&2
  elif [ "${FRESH_ROOT_KEEP:-0}" = 1 ]; then
    echo "fresh-root-test: root kept in $R"
  else
    rm -rf --one-file-system "$WORK"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

STAGES=()
stage_name=""
stage_start=0
stage() { # stage <name>: ends the running stage (if any) and starts the next (if named)
  local now
  now="$(date +%s)"
  if [ -n "$stage_name" ]; then
    STAGES+=("$stage_name $((now - stage_start)) s")
    echo "fresh-root-test: $stage_name took $((now - stage_start)) s"
  fi
  stage_name="$1"
  stage_start="$now"
  [ -z "$1" ] || echo "fresh-root-test: $1"
}

# --- the bare root ---------------------------------------------------------------------------
stage debootstrap
if [ -n "$CACHE" ] && [ -f "$CACHE" ]; then
  mkdir "$R"
  tar -xpf "$CACHE" --numeric-owner --xattrs -C "$R"
else
  # git to clone the project, certificates for whatever a keeper fetches over https.
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$R" "$MIRROR" \
    >"$WORK/debootstrap.log" 2>&1 || { tail -n 40 "$WORK/debootstrap.log"; exit 1; }
  if [ -n "$CACHE" ]; then
    mkdir -p "$(dirname "$CACHE")"
    tar -cpf "$CACHE.part" --numeric-owner --xattrs -C "$R" . && mv "$CACHE.part" "$CACHE"
  fi
fi
# What an installed system has and debootstrap leaves out: the names of the loopback address.
[ -e "$R/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
  >"$R/etc/hosts"
cp -L /etc/resolv.conf "$R/etc/resolv.conf"

# The project as root clones it: into a home that only root may enter.
chmod 0700 "$R/root"
git clone -q --no-checkout --no-hardlinks "$ROOT" "$R$CHECKOUT"
git -C "$R$CHECKOUT" checkout -q --detach "$HEAD"
[ "$(stat -c %a "$R/root")" = 700 ] || { echo "fresh-root-test: /root is not 0700" >&2; exit 1; }

# The root is a mount point of its own, so that the tests' `unshare --mount` can make its
# propagation private; /dev brings /dev/pts (pseudo-terminals) and /dev/shm (semaphores).
mount --bind "$R" "$R"
mount -t proc proc "$R/proc"
mount --rbind /sys "$R/sys"
mount --rbind /dev "$R/dev"
mount -t tmpfs -o mode=0755 tmpfs "$R/run"

in_root() {
  chroot "$R" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb ${CI:+CI="$CI"} \
    ${TEST_JOBS:+TEST_JOBS="$TEST_JOBS"} "$@"
}

# --- install, build, tests -------------------------------------------------------------------
stage install
in_root bash -c "cd $CHECKOUT && bash scripts/install-deps.sh"
# Once everything is there, the install step must be the quiet, quick no-op again.
again="$(in_root bash -c "cd $CHECKOUT && bash scripts/install-deps.sh" 2>&1)"
[ -z "$again" ] || { echo "fresh-root-test: install-deps.sh found more to do: $again" >&2; exit 1; }

stage build
# ctest's first line marks the end of the build.
set +e
in_root bash -c "cd $CHECKOUT && bash scripts/test.sh --werror" 2>&1 | while IFS= read -r line; do
  case "$line" in
    "Test project "*) date +%s >"$WORK/tests-started" ;;
  esac
  printf '%s\n' "$line"
done
status="${PIPESTATUS[0]}"
set -e
if [ -f "$WORK/tests-started" ]; then
  tests_start="$(cat "$WORK/tests-started")"
  STAGES+=("build $((tests_start - stage_start)) s")
  stage_name=tests
  stage_start="$tests_start"
fi

# The README's other command: scripts/run.sh gets the service to open its command port (in a
# network namespace of its own, so the port is free whatever runs beside), then it is stopped.
stage run.sh
# shellcheck disable=SC2016 # expanded by the shell in the root
run_check='ip link set lo up
cd "$1" && bash scripts/run.sh >/tmp/run.sh.log 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  if (exec 3<>/dev/tcp/127.0.0.1/2026) 2>/dev/null; then
    kill "$pid"; wait "$pid"; echo "fresh-root-test: scripts/run.sh serves port 2026"; exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
cat /tmp/run.sh.log; echo "fresh-root-test: scripts/run.sh did not open port 2026" >&2; exit 1'
in_root unshare --net --fork bash -c "$run_check" sh "$CHECKOUT" || status=1
stage ""
# A check skipped for want of a package passes as well; named here to be seen.
skipped="$(grep -hE '^\[  SKIPPED \] [A-Za-z]|^SKIP( +)?:|\.\.\. skipped|^skip:|skipping$' \
  "$R$CHECKOUT/build/Testing/Temporary/LastTest.log" 2>/dev/null |
  sed 's/ ([0-9]* ms)$//' | sort -u)" || true
[ -z "$skipped" ] || printf 'fresh-root-test: skipped in the root:\n%s\n' "$skipped"
summary="$(printf '%s, ' "${STAGES[@]}")"
echo "fresh-root-test: ${summary%, }; exit status $status"
exit "$status"
