#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and checks what
# an installation would get: control data, maintainer scripts, files and their modes, lintian's
# verdict, the linked libraries, the man pages, the systemd unit and the clean-up of old logs;
# then installs, upgrades, reinstalls and purges it for real in an overlay of this machine
# (install_in_overlay.sh).
#   check_package.sh <build dir> <version>
set -uo pipefail
BUILD_DIR="$1"
VERSION="$2"

APP_DIR=/opt/TorvoCalculation
SETTINGS=/etc/TorvoCalculation/analysis.conf
UNIT=lib/systemd/system/TorvoCalculation.service

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
check() { # check <name> <command...>
  local name="$1"; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT

# --- build ---------------------------------------------------------------------------------
if ! (cd "$BUILD_DIR" && cpack -G DEB -B "$SCRATCH/out") >"$SCRATCH/cpack.log" 2>&1; then
  cat "$SCRATCH/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$SCRATCH"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got ${debs[*]}"; exit 1; }
DEB="${debs[0]}"

# The package must be labelled with the architecture the executable was built for.
case "$(file -b "$BUILD_DIR/TorvoCalculation")" in
  *x86-64*) ARCH=amd64 ;;
  *aarch64*) ARCH=arm64 ;;
  *) echo "FAIL: unknown machine of $BUILD_DIR/TorvoCalculation"; exit 1 ;;
esac
check "file name" test "$(basename "$DEB")" = "torvocalculation_${VERSION}_${ARCH}.deb"

# --- control data ----------------------------------------------------------------------------
field() { dpkg-deb -f "$DEB" "$1"; }
check "Package" test "$(field Package)" = torvocalculation
check "Version" test "$(field Version)" = "$VERSION"
check "Architecture" test "$(field Architecture)" = "$ARCH"
check "Maintainer" test -n "$(field Maintainer)"
# name (why it must be there) - the linked libraries come from dpkg-shlibdeps.
depends_rows=(
  "libc6 shlibdeps ran"
  "libqt5core5a shlibdeps saw Qt"
  "libqt5sql5-sqlite the SQLite driver is a plugin"
  "adduser postinst creates the account"
  "plplot-driver-cairo torvoctl's PNG pictures, a plugin"
)
DEPENDS="$(field Depends)"
for row in "${depends_rows[@]}"; do
  pkg="${row%% *}"
  check "Depends on $pkg (${row#* })" grep -Eq "(^|, )$pkg( \(|,|$)" <<<"$DEPENDS"
done
check "Depends leaves out sudo (the compression needs no root)" \
  test -z "$(grep -E "(^|, )sudo( \(|,|$)" <<<"$DEPENDS")"
check "Suggests sqlite3 (raw SQL on the database)" test "$(field Suggests)" = sqlite3
# The summary line and at least one paragraph after it.
check "Description has an extended part" test "$(field Description | wc -l)" -ge 4

CONTROL="$SCRATCH/DEBIAN"
dpkg-deb -e "$DEB" "$CONTROL"
# control file  mode
control_rows=(
  "control 644"
  "conffiles 644"
  "md5sums 644"
  "postinst 755"
  "postrm 755"
  "preinst 755"
  "prerm 755"
)
check "control files are exactly the expected set" \
  test "$(cd "$CONTROL" && ls | tr '\n' ' ')" = "conffiles control md5sums postinst postrm preinst prerm "
for row in "${control_rows[@]}"; do
  set -- $row
  check "mode of $1 is $2" test "$(stat -c %a "$CONTROL/$1")" = "$2"
done
for script in preinst postinst prerm postrm; do
  check "$script parses" sh -n "$CONTROL/$script"
done
if command -v shellcheck >/dev/null; then
  check "maintainer scripts are shellcheck-clean" \
    shellcheck -s sh "$CONTROL/preinst" "$CONTROL/postinst" "$CONTROL/prerm" "$CONTROL/postrm"
else
  echo "skip: shellcheck (not installed)"
fi
check "conffiles lists the analysis settings" \
  test "$(cat "$CONTROL/conffiles")" = "$SETTINGS"

# --- files -----------------------------------------------------------------------------------
# mode  owner  path (directories of the tree included, except /opt: dpkg would delete it with
# the package)
DOC=/usr/share/doc/torvocalculation
expected_files="drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/TorvoCalculation/
-rw-r--r-- root/root .$SETTINGS
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./$UNIT
drwxr-xr-x root/root .$APP_DIR/
-rwxr-xr-x root/root .$APP_DIR/TorvoCalculation
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/torvoctl
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/tmpfiles.d/
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/torvocalculation.conf
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root .$DOC/
-rw-r--r-- root/root .$DOC/changelog.gz
-rw-r--r-- root/root .$DOC/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/torvocalculation
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/torvoctl.1.gz
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/TorvoCalculation.8.gz"
actual_files="$(dpkg-deb -c "$DEB" | awk '{print $1, $2, $6}' | sort)"
if [ "$actual_files" = "$(sort <<<"$expected_files")" ]; then
  pass "file list, owners and modes"
else
  fail "file list, owners and modes"
  diff <(sort <<<"$expected_files") <(echo "$actual_files")
fi

ROOTFS="$SCRATCH/root"
mkdir "$ROOTFS"
dpkg-deb -x "$DEB" "$ROOTFS"
check "md5sums match the unpacked files" \
  sh -c "cd '$ROOTFS' && md5sum --quiet -c '$CONTROL/md5sums'"
for exe in "$APP_DIR/TorvoCalculation" /usr/bin/torvoctl; do
  check "$exe is stripped" sh -c "file -b '$ROOTFS$exe' | grep -q ', stripped'"
done
check "changelog names this version first" \
  sh -c "zcat '$ROOTFS$DOC/changelog.gz' | head -n1 | grep -q '^torvocalculation ($VERSION) '"

# --- lintian ---------------------------------------------------------------------------------
# Errors and warnings fail; the overrides shipped in the package carry their reasons.
if command -v lintian >/dev/null; then
  if lintian --fail-on error,warning "$DEB" >"$SCRATCH/lintian.log" 2>&1 &&
     ! grep -Eq '^[EW]: ' "$SCRATCH/lintian.log"; then
    pass "lintian: no errors or warnings"
  else
    fail "lintian: no errors or warnings"
    grep -v 'running with root privileges' "$SCRATCH/lintian.log"
  fi
else
  echo "skip: lintian (not installed)"
fi

# --- linked libraries ------------------------------------------------------------------------
# The plotting library is torvoctl's alone: the service must not load it, even indirectly.
if [ "$ARCH" = "$(dpkg --print-architecture)" ]; then
  check "the service does not link the plotting library" \
    sh -c "! ldd '$ROOTFS$APP_DIR/TorvoCalculation' | grep -q libplplot"
  for exe in "$APP_DIR/TorvoCalculation" /usr/bin/torvoctl; do
    if ldd "$ROOTFS$exe" >"$SCRATCH/ldd.txt" 2>&1 && ! grep -q 'not found' "$SCRATCH/ldd.txt"; then
      pass "every library of $exe resolves"
    else
      fail "every library of $exe resolves"
      cat "$SCRATCH/ldd.txt"
    fi
  done
else
  echo "skip: linked libraries (a $ARCH package on $(dpkg --print-architecture))"
fi

# --- man pages -------------------------------------------------------------------------------
sections=("NAME" "SYNOPSIS" "DESCRIPTION" "FILES" "EXIT STATUS" "EXAMPLES" "SEE ALSO")
for page in usr/share/man/man8/TorvoCalculation.8.gz usr/share/man/man1/torvoctl.1.gz; do
  name="$(basename "$page" .gz)"
  if command -v man >/dev/null; then
    # To a pipe, as a keeper's pager gets it; groff's warnings are switched on.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$ROOTFS/$page" 2>"$SCRATCH/man.err" |
      cat >"$SCRATCH/man.txt"
    if [ -s "$SCRATCH/man.txt" ] && [ ! -s "$SCRATCH/man.err" ]; then
      pass "$name renders without warnings"
    else
      fail "$name renders without warnings"
      cat "$SCRATCH/man.err"
    fi
    for section in "${sections[@]}"; do
      check "$name has $section" grep -q "^$section\$" "$SCRATCH/man.txt"
    done
    check "$name has a NAME line for whatis" sh -c "lexgrog '$ROOTFS/$page' >/dev/null"
  else
    echo "skip: $name rendering (no man here)"
  fi
done

# --- systemd unit ----------------------------------------------------------------------------
UNIT_FILE="$ROOTFS/$UNIT"
unit_value() { sed -n "s/^$1=//p" "$UNIT_FILE"; }
# key  expected value
unit_rows=(
  "User pi"
  "ExecStart $APP_DIR/TorvoCalculation"
  "WorkingDirectory /home/pi/TorvoZEL/model"
  "Restart on-failure"
  "NoNewPrivileges yes"
)
for row in "${unit_rows[@]}"; do
  set -- $row
  check "unit $1=$2" test "$(unit_value "$1")" = "$2"
done
check "unit has a start limit" grep -q '^StartLimitBurst=' "$UNIT_FILE"
check "unit can write the data directory" grep -q '^ReadWritePaths=.*/home/pi/TorvoZEL' "$UNIT_FILE"
check "unit is wanted at boot" test "$(unit_value WantedBy)" = multi-user.target
docs="$(unit_value Documentation)"
check "unit names both man pages" test "$docs" = "man:TorvoCalculation(8) man:torvoctl(1)"
for doc in $docs; do
  page="${doc#man:}" # name(section)
  section="${page##*(}"; section="${section%)}"
  check "unit's $doc is in the package" \
    test -f "$ROOTFS/usr/share/man/man$section/${page%(*}.$section.gz"
done

# --- clean-up of old logs --------------------------------------------------------------------
# systemd-tmpfiles on a scratch root holding the packaged entry and a log directory.
# name|age in days|expected after --clean
log_rows=(
  "TorvoCalculation_2020-01-01.txt.gz|100|removed"
  "TorvoCalculation_2020-02-01.txt.gz|91|removed"
  "TorvoCalculation_2020-03-01.txt.gz|89|kept"
  "TorvoCalculation_2020-03-02.txt.gz|0|kept"
  "TorvoCalculation_2019-01-01.txt|400|kept"
  "TorvoCalculation_2020-03-03.txt|0|kept"
)
# Fills a scratch root with the rows' files and cleans it with the given tmpfiles entries.
clean_logs() { # clean_logs <root> <entry directory>...
  local root="$1" row name days now
  shift
  now="$(date +%s)"
  mkdir -p "$root$APP_DIR/log"
  for row in "${log_rows[@]}"; do
    IFS='|' read -r name days _ <<<"$row"
    touch -d "@$((now - days * 86400))" "$root$APP_DIR/log/$name"
  done
  systemd-tmpfiles --root="$root" --clean
}
if command -v systemd-tmpfiles >/dev/null; then
  TMPF="$SCRATCH/tmpfiles"
  mkdir -p "$TMPF/usr/lib"
  cp -a "$ROOTFS/usr/lib/tmpfiles.d" "$TMPF/usr/lib/"
  check "systemd-tmpfiles --clean accepts the entry" clean_logs "$TMPF"
  for row in "${log_rows[@]}"; do
    IFS='|' read -r name days expected <<<"$row"
    if [ -e "$TMPF$APP_DIR/log/$name" ]; then got=kept; else got=removed; fi
    check "tmpfiles: $name, $days days old, $expected" test "$got" = "$expected"
  done
  # A keeper's file of the same name in /etc/tmpfiles.d replaces the packaged one.
  TMPF2="$SCRATCH/tmpfiles-override"
  mkdir -p "$TMPF2/usr/lib" "$TMPF2/etc/tmpfiles.d"
  cp -a "$ROOTFS/usr/lib/tmpfiles.d" "$TMPF2/usr/lib/"
  sed 's/m:90d/m:30d/' "$ROOTFS/usr/lib/tmpfiles.d/torvocalculation.conf" \
    >"$TMPF2/etc/tmpfiles.d/torvocalculation.conf"
  clean_logs "$TMPF2"
  check "tmpfiles: an override in /etc/tmpfiles.d takes over" \
    test ! -e "$TMPF2$APP_DIR/log/TorvoCalculation_2020-03-01.txt.gz" -a \
         -e "$TMPF2$APP_DIR/log/TorvoCalculation_2020-03-02.txt.gz"
else
  echo "skip: clean-up of old logs (no systemd-tmpfiles here)"
fi

if command -v systemd-analyze >/dev/null && [ -d /lib/systemd/system ]; then
  # verify resolves the unit's dependencies and ExecStart inside the root, so the scratch root
  # gets the host's own units beside the packaged one.
  cp -an /lib/systemd/system/. "$ROOTFS/lib/systemd/system/"
  if out="$(systemd-analyze verify --man=no --root="$ROOTFS" TorvoCalculation.service 2>&1)" &&
     [ -z "$out" ]; then
    pass "systemd-analyze verify"
  else
    fail "systemd-analyze verify"
    echo "$out"
  fi
else
  echo "skip: systemd-analyze verify (no systemd here)"
fi

# --- installation ----------------------------------------------------------------------------
if [ "$ARCH" != "$(dpkg --print-architecture)" ]; then
  echo "skip: installation (a $ARCH package on $(dpkg --print-architecture))"
elif [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "skip: installation (needs root and mount namespaces)"
else
  mkdir "$SCRATCH/overlay"
  unshare --mount --propagation private \
    bash "$(dirname "${BASH_SOURCE[0]}")/install_in_overlay.sh" "$DEB" "$SCRATCH/overlay" \
    >"$SCRATCH/install.log" 2>&1
  rc=$?
  cat "$SCRATCH/install.log"
  if [ "$rc" -eq 100 ]; then
    echo "skip: installation (no overlay file system here)"
  else
    failures=$((failures + $(grep -c '^FAIL: ' "$SCRATCH/install.log")))
    [ "$rc" -eq 0 ] || grep -q '^FAIL: ' "$SCRATCH/install.log" || fail "installation ended early"
  fi
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
