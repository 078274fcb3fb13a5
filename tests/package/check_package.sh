#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source with scripts/package.sh (dpkg-buildpackage),
# unpacks them into a scratch root and checks what an installation would get: control data,
# maintainer scripts, files and their modes, lintian's verdict, the hardening of both programs,
# what installing the service alone pulls in, the man pages, the systemd unit and the clean-up
# of old logs; then installs, upgrades, reinstalls and purges them for real in an overlay of
# this machine (install_in_overlay.sh), and boots such an overlay with systemd to run the
# sandboxed unit (boot_in_nspawn.sh).
#   check_package.sh <source dir> <version>
set -uo pipefail
SOURCE_DIR="$1"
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
if ! bash "$SOURCE_DIR/scripts/package.sh" --native --out "$SCRATCH/out" >"$SCRATCH/build.log" 2>&1
then
  cat "$SCRATCH/build.log"
  echo "FAIL: dpkg-buildpackage"
  exit 1
fi
ARCH="$(dpkg --print-architecture)"
SERVICE_DEB="$SCRATCH/out/torvocalculation_${VERSION}_${ARCH}.deb"
TOOL_DEB="$SCRATCH/out/torvoctl_${VERSION}_${ARCH}.deb"
check "packages built: the service, the tool, the fleet's forwarder and ingest and their debug symbols" \
  test "$(cd "$SCRATCH/out" && LC_ALL=C ls ./*.deb | tr '\n' ' ')" = \
       "./torvo-forward-dbgsym_${VERSION}_${ARCH}.deb ./torvo-forward_${VERSION}_${ARCH}.deb ./torvo-ingest-dbgsym_${VERSION}_${ARCH}.deb ./torvo-ingest_${VERSION}_${ARCH}.deb ./torvocalculation-dbgsym_${VERSION}_${ARCH}.deb ./torvocalculation_${VERSION}_${ARCH}.deb ./torvoctl-dbgsym_${VERSION}_${ARCH}.deb ./torvoctl_${VERSION}_${ARCH}.deb "
[ -f "$SERVICE_DEB" ] && [ -f "$TOOL_DEB" ] || { echo "FAIL: packages missing"; exit 1; }

bash "$(dirname "${BASH_SOURCE[0]}")/check_forward_package.sh" \
  "$SCRATCH/out/torvo-forward_${VERSION}_${ARCH}.deb" "$SERVICE_DEB" "$VERSION" "$SCRATCH"
failures=$((failures + $?))

# --- control data ----------------------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; } # field <deb> <name>
for deb in "$SERVICE_DEB" "$TOOL_DEB"; do
  name="$(basename "$deb" | cut -d_ -f1)"
  check "$name: Package" test "$(field "$deb" Package)" = "$name"
  check "$name: Version" test "$(field "$deb" Version)" = "$VERSION"
  check "$name: Architecture" test "$(field "$deb" Architecture)" = "$ARCH"
  check "$name: Maintainer" test -n "$(field "$deb" Maintainer)"
  # The summary line and at least one paragraph after it.
  check "$name: Description has an extended part" test "$(field "$deb" Description | wc -l)" -ge 4
done
# package field name (why it must be there or not) - the linked libraries come from
# dpkg-shlibdeps.
relation_rows=(
  "torvocalculation Depends libc6 shlibdeps ran"
  "torvocalculation Depends libqt5core5a shlibdeps saw Qt"
  "torvocalculation Depends libqt5sql5-sqlite the SQLite driver is a plugin"
  "torvocalculation Depends adduser postinst creates the account"
  "torvocalculation Recommends torvoctl the keeper's tool, left out at will"
  "torvocalculation Suggests sqlite3 raw SQL on the database"
  "torvoctl Depends libplplot17 shlibdeps saw the plotting library"
  "torvoctl Depends plplot-driver-cairo PNG pictures, a plugin"
  "torvoctl Depends libqt5sql5-sqlite the SQLite driver is a plugin"
  "torvoctl Breaks torvocalculation its tool was in the service package before 1.2.0"
  "torvoctl Replaces torvocalculation it takes /usr/bin/torvoctl over"
)
deb_of() { if [ "$1" = torvoctl ]; then echo "$TOOL_DEB"; else echo "$SERVICE_DEB"; fi; }
has_relation() { # has_relation <package> <field> <name>
  grep -Eq "(^|, )$3( \(|,|$)" <<<"$(field "$(deb_of "$1")" "$2")"
}
lacks_relation() { ! has_relation "$@"; }
for row in "${relation_rows[@]}"; do
  read -r pkg fld name why <<<"$row"
  check "$pkg $fld $name ($why)" has_relation "$pkg" "$fld" "$name"
done
for fld in Breaks Replaces; do
  check "torvoctl $fld: torvocalculation (<< 1.2.0~), every version before the split" \
    test "$(field "$TOOL_DEB" "$fld")" = "torvocalculation (<< 1.2.0~)"
done
# package name (why it must not be there)
absent_rows=(
  "torvocalculation libplplot17 the service draws nothing"
  "torvocalculation plplot-driver-cairo the service draws nothing"
  "torvocalculation sudo the compression needs no root"
)
for row in "${absent_rows[@]}"; do
  read -r pkg name why <<<"$row"
  check "$pkg does not depend on $name ($why)" lacks_relation "$pkg" Depends "$name"
done

CONTROL="$SCRATCH/DEBIAN"
dpkg-deb -e "$SERVICE_DEB" "$CONTROL"
check "service control files are exactly the expected set" \
  test "$(cd "$CONTROL" && ls | tr '\n' ' ')" = "conffiles control md5sums postinst postrm preinst prerm "
for f in control conffiles md5sums; do
  check "mode of $f is 644" test "$(stat -c %a "$CONTROL/$f")" = 644
done
for script in preinst postinst prerm postrm; do
  check "mode of $script is 755" test "$(stat -c %a "$CONTROL/$script")" = 755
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
check "the unit's lines come from debhelper" grep -q 'dh_installsystemd' "$CONTROL/postinst"
check "the tmpfiles lines come from debhelper" grep -q 'dh_installtmpfiles' "$CONTROL/postinst"
check "the old sudo rule goes by debhelper's rm_conffile" \
  grep -q 'dpkg-maintscript-helper rm_conffile /etc/sudoers.d/TorvoCalculation' "$CONTROL/preinst"
TOOL_CONTROL="$SCRATCH/DEBIAN-tool"
dpkg-deb -e "$TOOL_DEB" "$TOOL_CONTROL"
check "tool control files are exactly control and md5sums" \
  test "$(cd "$TOOL_CONTROL" && ls | tr '\n' ' ')" = "control md5sums "

# --- files -----------------------------------------------------------------------------------
# mode  owner  path (directories of the tree included)
DOC=/usr/share/doc/torvocalculation
TOOL_DOC=/usr/share/doc/torvoctl
# shellcheck disable=SC2034 # both lists are read through ${!var}
expected_service="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/TorvoCalculation/
-rw-r--r-- root/root .$SETTINGS
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./$UNIT
drwxr-xr-x root/root ./opt/
drwxr-xr-x root/root .$APP_DIR/
-rwxr-xr-x root/root .$APP_DIR/TorvoCalculation
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/tmpfiles.d/
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/torvocalculation.conf
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root .$DOC/
-rw-r--r-- root/root .$DOC/NEWS.Debian.gz
-rw-r--r-- root/root .$DOC/changelog.gz
-rw-r--r-- root/root .$DOC/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/torvocalculation
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/TorvoCalculation.8.gz"
# shellcheck disable=SC2034
expected_tool="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/torvoctl
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root .$TOOL_DOC/
-rw-r--r-- root/root .$TOOL_DOC/changelog.gz
-rw-r--r-- root/root .$TOOL_DOC/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/torvoctl.1.gz"
file_list() { dpkg-deb -c "$1" | awk '{print $1, $2, $6}' | sort; }
for pair in "torvocalculation|$SERVICE_DEB|expected_service" "torvoctl|$TOOL_DEB|expected_tool"; do
  IFS='|' read -r name deb var <<<"$pair"
  if [ "$(file_list "$deb")" = "$(sort <<<"${!var}")" ]; then
    pass "$name: file list, owners and modes"
  else
    fail "$name: file list, owners and modes"
    diff <(sort <<<"${!var}") <(file_list "$deb")
  fi
done

# dpkg-buildpackage sets SOURCE_DATE_EPOCH to the date of the newest changelog entry; no file
# in the packages is newer, so the same source gives the same archives.
EPOCH="$(date -d "$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Date)" +%s)"
newest() { dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --utc | awk '{print $4 "T" $5 "Z"}' |
  sort | tail -n1; }
for deb in "$SERVICE_DEB" "$TOOL_DEB"; do
  check "$(basename "$deb"): no file newer than SOURCE_DATE_EPOCH" \
    test "$(date -d "$(newest "$deb")" +%s)" -le "$EPOCH"
done

ROOTFS="$SCRATCH/root"
mkdir "$ROOTFS"
dpkg-deb -x "$SERVICE_DEB" "$ROOTFS"
dpkg-deb -x "$TOOL_DEB" "$ROOTFS"
check "md5sums match the unpacked files" \
  sh -c "cd '$ROOTFS' && md5sum --quiet -c '$CONTROL/md5sums' && md5sum --quiet -c '$TOOL_CONTROL/md5sums'"
for exe in "$APP_DIR/TorvoCalculation" /usr/bin/torvoctl; do
  check "$exe is stripped" sh -c "file -b '$ROOTFS$exe' | grep -q ', stripped'"
done
check "changelog names this version first" \
  sh -c "zcat '$ROOTFS$DOC/changelog.gz' | head -n1 | grep -q '^torvocalculation ($VERSION) '"
# name|what NEWS must say
news_rows=(
  "the upgrade from 1.0.x|Upgrading from 1.0.x"
  "the sudo rule taken away|/etc/sudoers.d/TorvoCalculation"
  "sudo left autoremovable|apt-mark manual sudo"
  "the settings file that never prompts|never asks"
)
for row in "${news_rows[@]}"; do
  IFS='|' read -r name text <<<"$row"
  check "NEWS tells about $name" sh -c "zcat '$ROOTFS$DOC/NEWS.Debian.gz' | grep -qF '$text'"
done
# The defaults live in the program: the shipped settings file is comments only, and its text
# is frozen, so an edited copy and a new package never differ in what dpkg compares.
check "the shipped analysis settings are comments only" \
  sh -c "! grep -Ev '^[[:space:]]*([#;]|\$)' '$ROOTFS$SETTINGS'"
check "the shipped analysis settings are the text every version ships" \
  test "$(md5sum <"$ROOTFS$SETTINGS" | cut -d' ' -f1)" = "$(cat "$(dirname "${BASH_SOURCE[0]}")/analysis.conf.md5")"

# --- hardening -------------------------------------------------------------------------------
# What dpkg-buildflags' hardening gives: full RELRO (BIND_NOW), a position-independent
# executable, the stack protector and the fortified libc calls.
# name|readelf option|pattern
hardening_rows=(
  "BIND_NOW|-d|(BIND_NOW|FLAGS_1.*NOW)"
  "RELRO|-l|GNU_RELRO"
  "PIE|-h|Type:[[:space:]]+DYN"
  "stack protector|--dyn-syms|__stack_chk_fail"
  "fortified functions|--dyn-syms|__[a-z_]+_chk@"
)
for exe in "$APP_DIR/TorvoCalculation" /usr/bin/torvoctl; do
  for row in "${hardening_rows[@]}"; do
    IFS='|' read -r name option pattern <<<"$row"
    check "$exe: $name" sh -c "readelf -W $option '$ROOTFS$exe' | grep -Eq '$pattern'"
  done
done

# --- what an installation pulls in -----------------------------------------------------------
# apt's plan for a root with nothing installed, from this machine's package lists.
plan() { # plan <deb>...
  apt-get -s -o Dir::State::status=/dev/null -o Debug::NoLocking=1 --no-install-recommends \
    install "$@" 2>/dev/null | sed -n 's/^Inst \([^ ]*\) .*/\1/p'
}
if plan "$SERVICE_DEB" >"$SCRATCH/plan-service.txt" && [ -s "$SCRATCH/plan-service.txt" ]; then
  plan "$SERVICE_DEB" "$TOOL_DEB" >"$SCRATCH/plan-both.txt"
  echo "      packages pulled in: service alone $(wc -l <"$SCRATCH/plan-service.txt")," \
       "with the tool $(wc -l <"$SCRATCH/plan-both.txt")"
  check "installing the service alone pulls no cairo, pango or PLplot package" \
    sh -c "! grep -Ei 'cairo|pango|plplot' '$SCRATCH/plan-service.txt'"
  check "installing the tool pulls the plotting driver" \
    grep -qx plplot-driver-cairo "$SCRATCH/plan-both.txt"
else
  echo "skip: installation plan (no package lists here; apt-get update)"
fi

# --- lintian ---------------------------------------------------------------------------------
# Pedantic, over both packages: nothing above I: passes; the overrides shipped in the package
# carry their reasons.
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info "$SCRATCH"/out/*.changes >"$SCRATCH/lintian.log" 2>&1
  if ! grep -Eq '^[EW]: ' "$SCRATCH/lintian.log" && grep -q . "$SCRATCH/lintian.log"; then
    pass "lintian --pedantic: nothing above I:"
  else
    fail "lintian --pedantic: nothing above I:"
  fi
  grep -v 'running with root privileges' "$SCRATCH/lintian.log"
else
  echo "skip: lintian (not installed)"
fi

# --- linked libraries ------------------------------------------------------------------------
# The plotting library is torvoctl's alone: the service must not load it, even indirectly.
check "the service does not link the plotting library" \
  sh -c "! ldd '$ROOTFS$APP_DIR/TorvoCalculation' | grep -q libplplot"
# A lone box pulls no MQTT or PostgreSQL library: only the fleet's ingest links them.
INGEST_DEB="$SCRATCH/out/torvo-ingest_${VERSION}_${ARCH}.deb"
INGEST_ROOT="$SCRATCH/ingest-root"
dpkg-deb -x "$INGEST_DEB" "$INGEST_ROOT"
for exe in "$APP_DIR/TorvoCalculation" /usr/bin/torvoctl; do
  check "$exe links neither libmosquitto nor libpq" \
    sh -c "! ldd '$ROOTFS$exe' | grep -Eq 'libmosquitto|libpq'"
done
check "torvo-ingest links libmosquitto and libpq, every library resolving" \
  sh -c "ldd '$INGEST_ROOT/usr/sbin/torvo-ingest' | grep -q libmosquitto &&
         ldd '$INGEST_ROOT/usr/sbin/torvo-ingest' | grep -q libpq &&
         ! ldd '$INGEST_ROOT/usr/sbin/torvo-ingest' | grep -q 'not found'"
check "torvo-ingest ships its conffile, unit and man page" \
  sh -c "dpkg-deb -e '$INGEST_DEB' '$SCRATCH/ingest-control' &&
         grep -qx /etc/TorvoCalculation/ingest.conf '$SCRATCH/ingest-control/conffiles' &&
         test -f '$INGEST_ROOT/lib/systemd/system/torvo-ingest.service' &&
         test -f '$INGEST_ROOT/usr/share/man/man8/torvo-ingest.8.gz'"
for exe in "$APP_DIR/TorvoCalculation" /usr/bin/torvoctl; do
  if ldd "$ROOTFS$exe" >"$SCRATCH/ldd.txt" 2>&1 && ! grep -q 'not found' "$SCRATCH/ldd.txt"; then
    pass "every library of $exe resolves"
  else
    fail "every library of $exe resolves"
    cat "$SCRATCH/ldd.txt"
  fi
done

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
  "WorkingDirectory -/home/pi/TorvoZEL/model"
  "Restart on-failure"
  "RestartPreventExitStatus 78"
  "ProtectSystem strict"
  "ProtectHome tmpfs"
  "BindPaths -/home/pi/TorvoZEL"
  "ReadWritePaths -/opt/TorvoCalculation/log"
  "NoNewPrivileges yes"
  "Type notify"
  "LogLevelMax info"
)
for row in "${unit_rows[@]}"; do
  set -- $row
  check "unit $1=$2" test "$(unit_value "$1")" = "$2"
done
check "unit has a start limit" grep -q '^StartLimitBurst=' "$UNIT_FILE"
# The account may be a keeper's login user, and other keepers read the files it makes.
for key in RemoveIPC UMask; do
  check "unit leaves $key out" sh -c "! grep -q '^$key=' '$UNIT_FILE'"
done
# A keeper's edit-and-restart round, five restarts in a minute, stays below the start limit.
check "unit's start limit lets five restarts a minute through" \
  test "$(unit_value StartLimitBurst)" -gt 5 -a "$(unit_value StartLimitIntervalSec)" -le 60
if systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  score="$(systemd-analyze security --offline=yes "$UNIT_FILE" 2>/dev/null |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
  echo "      systemd-analyze security: $score"
  check "unit's exposure is at most 2.0" awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }'
else
  echo "skip: systemd-analyze security (no --offline here)"
fi
check "unit is wanted at boot" test "$(unit_value WantedBy)" = multi-user.target
docs="$(unit_value Documentation)"
check "unit names both man pages" test "$docs" = "man:TorvoCalculation(8) man:torvoctl(1)"
for doc in $docs; do
  page="${doc#man:}" # name(section)
  section="${page##*(}"; section="${section%)}"
  check "unit's $doc is in the package" \
    test -f "$ROOTFS/usr/share/man/man$section/${page%(*}.$section.gz"
done

# What Type=notify waits for: the packaged binary, started as the end-to-end tests start it,
# says READY=1 on NOTIFY_SOCKET once its command port answers.
TORVO_BINARY="$ROOTFS$APP_DIR/TorvoCalculation" PYTHONDONTWRITEBYTECODE=1 \
  python3 "$(dirname "${BASH_SOURCE[0]}")/notify_ready.py" >"$SCRATCH/notify.log" 2>&1
case $? in
  0) pass "the service says READY=1 once its port answers" ;;
  77) echo "skip: readiness (no namespaces here)" ;;
  *) fail "the service says READY=1 once its port answers"; cat "$SCRATCH/notify.log" ;;
esac

# --- tmpfiles entries -------------------------------------------------------------------------
# shellcheck source=tests/package/check_tmpfiles.sh
. "$(dirname "${BASH_SOURCE[0]}")/check_tmpfiles.sh"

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
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "skip: installation (needs root and mount namespaces)"
else
  mkdir "$SCRATCH/overlay"
  unshare --mount --propagation private \
    bash "$(dirname "${BASH_SOURCE[0]}")/install_in_overlay.sh" "$SERVICE_DEB" "$TOOL_DEB" "$SCRATCH/overlay" \
    >"$SCRATCH/install.log" 2>&1
  rc=$?
  cat "$SCRATCH/install.log"
  if [ "$rc" -eq 100 ]; then
    echo "skip: installation (no overlay file system here)"
  else
    failures=$((failures + $(grep -c '^FAIL: ' "$SCRATCH/install.log")))
    [ "$rc" -eq 0 ] || grep -q '^FAIL: ' "$SCRATCH/install.log" || fail "installation ended early"
  fi
  # The sandboxed unit as systemd runs it, in a root booted with systemd.
  mkdir "$SCRATCH/booted"
  unshare --mount --propagation private \
    bash "$(dirname "${BASH_SOURCE[0]}")/boot_in_nspawn.sh" "$SERVICE_DEB" "$TOOL_DEB" "$SCRATCH/booted" \
    >"$SCRATCH/boot.log" 2>&1
  rc=$?
  if [ "$rc" -eq 100 ]; then
    echo "skip: booted root (no systemd-nspawn, overlay or user namespace here)"
  else
    cat "$SCRATCH/boot.log"
    failures=$((failures + $(grep -c '^FAIL: ' "$SCRATCH/boot.log")))
    [ "$rc" -eq 0 ] || grep -q '^FAIL: ' "$SCRATCH/boot.log" || fail "booted root ended early"
  fi
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
