#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the service need.
# Quiet and quick when everything is present; apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev libqt5sql5-sqlite libsqlite3-dev
  libspdlog-dev libfmt-dev
  libdlib-dev libjpeg-dev libfftw3-dev
  libconcurrentqueue-dev
  libgtest-dev
  gzip sqlite3 iproute2 util-linux
  dpkg-dev debhelper fakeroot file libsystemd-dev
  lintian shellcheck man-db plplot-driver-cairo systemd-container
  python3 python3-numpy python3-scipy
  clang libclang-rt-14-dev
  clang-format
  libplplot-dev fonts-dejavu-core
)
# Extra packages some scripts need (benchmarks, packaging) can be appended by the caller.
PACKAGES+=("$@")

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
