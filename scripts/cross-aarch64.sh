#!/usr/bin/env bash
# Builds the project for arm64 with Debian's cross compiler against the multiarch arm64 -dev
# packages (moc and the other Qt tools from the build machine), runs every ctest test under
# qemu-user and builds the arm64 .deb into build-aarch64/.
#
# The toolchain lives in a Debian chroot of the host's release, made once and reused, so the
# host's own packages are never touched: on a host whose packages lag behind the archive,
# adding arm64 libraries would force upgrades of its amd64 ones.
#
#   scripts/cross-aarch64.sh              set up (first run), build, test, package
#   scripts/cross-aarch64.sh --no-test    set up, build, package
# Environment: CROSS_ROOT (chroot, default /var/cache/torvo-cross/<release>-<host arch>),
#              TEST_JOBS (parallel ctest jobs, default 4).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN_TESTS=1
for arg in "$@"; do
  case "$arg" in
    --no-test) RUN_TESTS=0 ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

# shellcheck disable=SC1091
. /etc/os-release
HOST_ARCH="$(dpkg --print-architecture)"
CROSS_ROOT="${CROSS_ROOT:-/var/cache/torvo-cross/${VERSION_CODENAME}-${HOST_ARCH}}"
TRIPLET=aarch64-linux-gnu
# arm64 builds of the libraries the project links (and the SQLite driver it loads at run time).
ARM64_PACKAGES=(qtbase5-dev libqt5sql5-sqlite libspdlog-dev libfmt-dev libdlib-dev libfftw3-dev
                libgtest-dev)
CROSS_TOOLS=(g++-"$TRIPLET" qemu-user-static)

# Everything below runs in a private mount namespace, so the bind mounts vanish with the script.
if [ -z "${TORVO_CROSS_NS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "cross-aarch64: needs root (chroot, mounts)" >&2; exit 1; }
  exec unshare --mount --propagation private env TORVO_CROSS_NS=1 bash "$0" "$@"
fi

in_root() { chroot "$CROSS_ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
apt_root() { in_root apt-get -o DPkg::Lock::Timeout=900 -y -qq --no-install-recommends "$@"; }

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

mount_root() {
  mkdir -p "$CROSS_ROOT/src"
  for fs in proc sys dev dev/pts; do mount --bind "/$fs" "$CROSS_ROOT/$fs"; done
  mount --bind "$ROOT" "$CROSS_ROOT/src"
  cp /etc/resolv.conf "$CROSS_ROOT/etc/resolv.conf"
}

install_toolchain() {
  in_root dpkg --add-architecture arm64
  local wanted=("${CROSS_TOOLS[@]}") pkg missing=()
  for pkg in "${ARM64_PACKAGES[@]}"; do wanted+=("$pkg:arm64"); done
  for pkg in "${wanted[@]}"; do
    in_root dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  # The project's own build and test dependencies, native to the chroot (python, sqlite3, ...).
  in_root bash /src/scripts/install-deps.sh
  [ ${#missing[@]} -eq 0 ] && return
  apt_root update
  apt_root install "${missing[@]}" >/dev/null
}

[ -d "$CROSS_ROOT" ] || setup_root
mount_root
install_toolchain

BUILD=/src/build-aarch64
start=$(date +%s)
in_root bash -euo pipefail -c "
  export PKG_CONFIG_LIBDIR=/usr/lib/$TRIPLET/pkgconfig:/usr/share/pkgconfig
  cmake -S /src -B $BUILD -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_C_COMPILER=$TRIPLET-gcc -DCMAKE_CXX_COMPILER=$TRIPLET-g++ \
    -DCMAKE_LIBRARY_ARCHITECTURE=$TRIPLET \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/qemu-aarch64-static >/dev/null
  cmake --build $BUILD -j4
"
echo "cross-aarch64: build took $(( $(date +%s) - start )) s"

if [ "$RUN_TESTS" -eq 1 ]; then
  start=$(date +%s)
  # The multiarch loader and libraries sit in the chroot's /lib and /usr/lib/$TRIPLET, where
  # qemu finds them unaided. QEMU_LD_PREFIX (or -L) at the cross toolchain's own C library
  # makes every thread start hang, so it stays unset.
  in_root bash -c "cd $BUILD && TORVO_EMULATOR=/usr/bin/qemu-aarch64-static \
    ctest --output-on-failure -j${TEST_JOBS:-4}"
  echo "cross-aarch64: emulated tests took $(( $(date +%s) - start )) s"
fi

# dpkg-shlibdeps reads the target architecture from DEB_HOST_ARCH.
in_root bash -c "cd $BUILD && DEB_HOST_ARCH=arm64 cpack -G DEB -B $BUILD/package >/dev/null"
ls "$ROOT/build-aarch64/package/"*.deb
