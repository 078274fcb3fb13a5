#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the packaging and the service need:
# the list below and every package that debian/control's Build-Depends names.
# Quiet and quick when everything is present; apt-get update runs only when something is missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev libqt5sql5-sqlite libsqlite3-dev
  libspdlog-dev libfmt-dev
  libdlib-dev libjpeg-dev libblas-dev liblapack-dev zlib1g-dev libfftw3-dev
  libconcurrentqueue-dev
  libgtest-dev
  gzip sqlite3 iproute2 util-linux mount
  dpkg-dev debhelper fakeroot file libsystemd-dev
  lintian shellcheck man-db plplot-driver-cairo systemd-container
  python3 python3-numpy python3-scipy
  clang libclang-rt-14-dev
  clang-format
  libplplot-dev fonts-dejavu-core
  # The package test: the source copy lists the checkout's files with git; the installation
  # runs the real adduser and systemctl, and the unit and tmpfiles checks systemd's own tools.
  git adduser systemd
  # The locale sources localedef builds a decimal-comma locale from for the feature test.
  locales
  # The fleet's tests: a real broker and its clients, a PostgreSQL cluster, a test CA made with
  # openssl, nftables to cut the test's network, and the tool's PostgreSQL driver.
  mosquitto mosquitto-clients openssl nftables postgresql libqt5sql5-psql
  # The forwarder's and the ingest's builds.
  libmosquitto-dev libpq-dev
)

# Build-Depends of debian/control: the names alone, without versions, architectures, build
# profiles or alternatives after the first.
build_depends() {
  sed -n '/^Build-Depends:/,/^[^[:space:]#]/{/^Build-Depends:/{s/^Build-Depends://;p;d};/^[[:space:]]/p}' \
    "$ROOT/debian/control" | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' \
        -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' | grep -v '^$'
}
mapfile -t from_control < <(build_depends)
[ ${#from_control[@]} -gt 0 ] || { echo "install-deps: no Build-Depends in debian/control" >&2; exit 1; }
PACKAGES+=("${from_control[@]}")
# Extra packages some scripts need (benchmarks, packaging) can be appended by the caller.
PACKAGES+=("$@")

# Installed packages and what they provide (debhelper-compat is debhelper's).
installed="$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^ii/ { print $2; n = split($3, p, ", ");
                          for (i = 1; i <= n; i++) { sub(/ .*/, "", p[i]); print p[i] } }')"
missing=()
for pkg in "${PACKAGES[@]}"; do
  grep -qxF "${pkg%%:*}" <<<"$installed" || [[ " ${missing[*]} " == *" $pkg "* ]] ||
    missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
