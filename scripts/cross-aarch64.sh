#!/usr/bin/env bash
# Builds the project for arm64 with Debian's cross compiler against the multiarch arm64 -dev
# packages (moc and the other Qt tools from the build machine), runs every ctest test under
# qemu-user and builds the arm64 packages into build-aarch64/package/.
#
# The toolchain lives in a Debian chroot of the host's release, made once and reused, so the
# host's own packages are never touched: on a host whose packages lag behind the archive,
# adding arm64 libraries would force upgrades of its amd64 ones.
#
#   scripts/cross-aarch64.sh              set up (first run), build, test, package
#   scripts/cross-aarch64.sh --no-test    set up, build what is packaged alone, package
#   scripts/cross-aarch64.sh -- -R e2e    extra arguments for ctest
# Environment: CROSS_ROOT (chroot, default /var/cache/torvo-cross/<release>-<host arch>),
#              TEST_JOBS (parallel ctest jobs, default 4).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN_TESTS=1
CTEST_ARGS=()
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --no-test) RUN_TESTS=0; shift ;;
    --) shift; CTEST_ARGS=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
set -- "${args[@]}"

# shellcheck disable=SC1091
. /etc/os-release
HOST_ARCH="$(dpkg --print-architecture)"
CROSS_ROOT="${CROSS_ROOT:-/var/cache/torvo-cross/${VERSION_CODENAME}-${HOST_ARCH}}"
TRIPLET=aarch64-linux-gnu
# arm64 builds of the libraries the project links (and the SQLite driver it loads at run time).
# dlib's CMake package names libjpeg, BLAS, LAPACK and zlib without depending on their -dev
# packages. The arm64 pkgconf brings aarch64-linux-gnu-pkg-config, which debhelper's cross
# CMake build is told to use.
ARM64_PACKAGES=(qtbase5-dev libqt5sql5-sqlite libsqlite3-dev libspdlog-dev libfmt-dev libdlib-dev libfftw3-dev
                libgtest-dev libjpeg-dev libblas-dev liblapack-dev zlib1g-dev
                libplplot-dev plplot-driver-cairo libsystemd-dev pkgconf)
CROSS_TOOLS=(g++-"$TRIPLET" qemu-user-static)
BUILD=/src/build-aarch64             # as seen inside the chroot
EMULATOR="$BUILD/qemu-aarch64-launch"
STAGE="${TORVO_CROSS_STAGE:-host}"

in_root() { chroot "$CROSS_ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
apt_root() { in_root apt-get -o DPkg::Lock::Timeout=900 -y -qq --no-install-recommends "$@"; }

# Polls a condition for up to five seconds.
wait_for() {
  for _ in $(seq 500); do
    if eval "$1"; then return 0; fi
    sleep 0.01
  done
  echo "cross-aarch64: timed out waiting for $1" >&2
  return 1
}

# The archive the host uses, taken from its own apt sources.
host_mirror() {
  local uri
  uri="$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources \
          2>/dev/null | grep -v -- '-security' | head -n1 || true)"
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri="$(awk '$1 == "deb" && $2 !~ /^\[/ && $2 !~ /-security/ {print $2; exit}' \
            /etc/apt/sources.list)"
  fi
  [ -n "$uri" ] || { echo "cross-aarch64: no apt source found on the host" >&2; exit 1; }
  echo "$uri"
}

setup_root() {
  bash "$ROOT/scripts/install-deps.sh" debootstrap
  echo "cross-aarch64: creating $CROSS_ROOT (once)"
  local partial="$CROSS_ROOT.partial"
  rm -rf "$partial"
  mkdir -p "$partial"
  debootstrap --variant=minbase "$VERSION_CODENAME" "$partial" "$(host_mirror)" >/dev/null
  # The same archives and keys as the host, so security updates match.
  rm -f "$partial/etc/apt/sources.list"
  cp -a /etc/apt/sources.list.d/. "$partial/etc/apt/sources.list.d/"
  [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$partial/etc/apt/"
  cp -a /usr/share/keyrings/. "$partial/usr/share/keyrings/"
  [ -d /etc/apt/trusted.gpg.d ] && cp -a /etc/apt/trusted.gpg.d/. "$partial/etc/apt/trusted.gpg.d/"
  mv "$partial" "$CROSS_ROOT"
}

# Only ever called inside a private mount namespace, so the mounts vanish with the script.
mount_root() {
  mkdir -p "$CROSS_ROOT/src"
  # A mount point as its root lets the tests make mount namespaces of their own in there.
  mount --bind "$CROSS_ROOT" "$CROSS_ROOT"
  for fs in proc sys dev; do mount --rbind "/$fs" "$CROSS_ROOT/$fs"; done
  mount --bind "$ROOT" "$CROSS_ROOT/src"
  cp /etc/resolv.conf /etc/hosts "$CROSS_ROOT/etc/"
}

install_toolchain() {
  in_root dpkg --add-architecture arm64
  local wanted=("${CROSS_TOOLS[@]}") pkg missing=()
  for pkg in "${ARM64_PACKAGES[@]}"; do wanted+=("$pkg:arm64"); done
  for pkg in "${wanted[@]}"; do
    # shellcheck disable=SC2016 # dpkg-query's own format field, not a shell expansion
    in_root dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  # The project's own build and test dependencies, native to the chroot (python, sqlite3, ...).
  in_root bash /src/scripts/install-deps.sh
  if [ ${#missing[@]} -gt 0 ]; then
    apt_root update
    apt_root install "${missing[@]}" >/dev/null
  fi
  # The downloaded archives (some 0.9 GB) are never used again.
  apt_root clean
}

# qemu-user 7.2 rejects clone(CLONE_PIDFD), yet the kernel answers Qt's probe for pidfd support
# (waitid(P_PIDFD)), so every QProcess fails to start under emulation. The launcher makes that
# probe fail, and Qt falls back to plain fork and SIGCHLD.
build_launcher() {
  mkdir -p "$ROOT/build-aarch64"
  cat >"$ROOT/build-aarch64/qemu-aarch64-launch.c" <<'EOF_C'
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef __x86_64__
#error "written for an x86-64 build machine"
#endif
#define P_PIDFD_ID 3

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_waitid, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, P_PIDFD_ID, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof(code) / sizeof(code[0]), code};
    (void)argc;
    /* A user without CAP_SYS_ADMIN (a test's unprivileged one) gets a filter only with
       no_new_privs. */
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0 &&
        (errno != EACCES || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)) {
        perror("qemu-aarch64-launch: seccomp");
        return 127;
    }
    argv[0] = "/usr/bin/qemu-aarch64-static";
    execv(argv[0], argv);
    perror("qemu-aarch64-launch: exec");
    return 127;
}
EOF_C
  in_root cc -O2 -Wall -o "$EMULATOR" "$BUILD/qemu-aarch64-launch.c"
}

# Tests that start arm64 programs through scripts of their own bypass the ctest emulator, so
# arm64 executables are also handed to the launcher by binfmt_misc. The registration belongs to
# this script's user namespace (Linux 6.7 and later) and never reaches the host.
register_binfmt() {
  local dir
  dir="$(mktemp -d)"
  if ! mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null; then
    echo "cross-aarch64: no private binfmt_misc here; tests that start arm64 programs" \
         "themselves will fail" >&2
    return
  fi
  local magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  # F: the launcher is opened now, so it is found from inside the chroot as well.
  printf '%s' ":torvo-aarch64:M::$magic:$mask:$CROSS_ROOT$EMULATOR:F" >"$dir/register"
}

build_test_package() {
  build_launcher
  register_binfmt

  local start target=all
  [ "$RUN_TESTS" -eq 1 ] || target="TorvoCalculation torvoctl"
  start=$(date +%s)
  in_root bash -euo pipefail -c "
    export PKG_CONFIG_LIBDIR=/usr/lib/$TRIPLET/pkgconfig:/usr/share/pkgconfig
    cmake -S /src -B $BUILD -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
      -DCMAKE_CXX_COMPILER=$TRIPLET-g++ -DCMAKE_LIBRARY_ARCHITECTURE=$TRIPLET \
      -DCMAKE_CROSSCOMPILING_EMULATOR=$EMULATOR >/dev/null
    cmake --build $BUILD -j4 --target $target
  "
  echo "cross-aarch64: build took $(( $(date +%s) - start )) s"

  if [ "$RUN_TESTS" -eq 1 ]; then
    start=$(date +%s)
    # The multiarch loader and libraries sit in the chroot's /lib and /usr/lib/$TRIPLET, where
    # qemu finds them unaided. QEMU_LD_PREFIX (or -L) at the cross toolchain's own C library
    # makes every thread start hang, so it stays unset.
    local rc=0
    # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
    in_root bash -c 'cd "$0" && ctest --output-on-failure -j"$1" "${@:2}"' \
      "$BUILD" "${TEST_JOBS:-4}" "${CTEST_ARGS[@]}" || rc=$?
    echo "cross-aarch64: emulated tests took $(( $(date +%s) - start )) s"
    [ "$rc" -eq 0 ] || exit "$rc"
  fi

  # The packages from a copy of the source, as scripts/package.sh makes them, built for arm64
  # by dpkg-buildpackage with the chroot's cross compiler and arm64 libraries.
  rm -rf "$ROOT/build-aarch64/package"
  bash "$ROOT/scripts/source-tree.sh" "$ROOT/build-aarch64/package/src"
  in_root bash -euo pipefail -c "
    cd $BUILD/package/src && DEB_BUILD_OPTIONS='nocheck parallel=4' \
      dpkg-buildpackage -us -uc -b -a arm64 >$BUILD/package/build.log 2>&1
    rm -rf $BUILD/package/src
  " || { tail -n 40 "$ROOT/build-aarch64/package/build.log"; exit 1; }
  ls "$ROOT/build-aarch64/package/"*.deb
}

case "$STAGE" in
host)
  [ "$(id -u)" -eq 0 ] || { echo "cross-aarch64: needs root (chroot, mounts)" >&2; exit 1; }
  [ -d "$CROSS_ROOT" ] || setup_root
  TORVO_CROSS_STAGE=install unshare --mount --propagation private bash "$0" "$@"
  # The build and tests run in a user namespace that maps every id to itself, for a private
  # binfmt_misc. Only a process outside it may write such a map, hence the hand-over.
  TORVO_CROSS_STAGE=build unshare --user --mount --propagation private bash "$0" "$@" &
  child=$!
  # shellcheck disable=SC2016 # evaluated by wait_for on every poll
  wait_for '[ "$(readlink /proc/$child/ns/user)" != "$(readlink /proc/self/ns/user)" ]'
  echo "0 0 4294967295" >"/proc/$child/uid_map"
  echo "0 0 4294967295" >"/proc/$child/gid_map"
  wait "$child"
  ;;
install)
  mount_root
  install_toolchain
  ;;
build)
  # shellcheck disable=SC2016 # evaluated by wait_for on every poll
  wait_for '[ -n "$(cat /proc/self/uid_map)" ]'
  mount_root
  build_test_package
  ;;
esac
