#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and checks what
# an installation would get: control data, maintainer scripts, files and their modes, the sudo
# rule (syntax and what it allows) and the systemd unit.
#   check_package.sh <build dir> <version>
set -uo pipefail
BUILD_DIR="$1"
VERSION="$2"

APP_DIR=/opt/TorvoCalculation
SUDOERS=/etc/sudoers.d/TorvoCalculation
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
  "sudo nightly compression"
  "gzip nightly compression"
  "adduser postinst creates the account"
)
DEPENDS="$(field Depends)"
for row in "${depends_rows[@]}"; do
  pkg="${row%% *}"
  check "Depends on $pkg (${row#* })" grep -Eq "(^|, )$pkg( \(|,|$)" <<<"$DEPENDS"
done

CONTROL="$SCRATCH/DEBIAN"
dpkg-deb -e "$DEB" "$CONTROL"
# control file  mode
control_rows=(
  "conffiles 644"
  "control 644"
  "md5sums 644"
  "postinst 755"
  "postrm 755"
  "prerm 755"
)
check "control files are exactly the expected set" \
  test "$(cd "$CONTROL" && ls | tr '\n' ' ')" = "conffiles control md5sums postinst postrm prerm "
for row in "${control_rows[@]}"; do
  set -- $row
  check "mode of $1 is $2" test "$(stat -c %a "$CONTROL/$1")" = "$2"
done
for script in postinst prerm postrm; do
  check "$script parses" sh -n "$CONTROL/$script"
done
check "conffiles lists the sudo rule" test "$(cat "$CONTROL/conffiles")" = "$SUDOERS"

# --- files -----------------------------------------------------------------------------------
# mode  owner  path (directories of the tree included)
expected_files="drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/sudoers.d/
-r--r----- root/root .$SUDOERS
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./$UNIT
drwxr-xr-x root/root ./opt/
drwxr-xr-x root/root .$APP_DIR/
-rwxr-xr-x root/root .$APP_DIR/TorvoCalculation"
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
check "executable is stripped" sh -c "file -b '$ROOTFS$APP_DIR/TorvoCalculation' | grep -q ', stripped'"

# --- sudo rule -------------------------------------------------------------------------------
RULE_FILE="$ROOTFS$SUDOERS"
check "visudo -cf accepts the rule" visudo -cf "$RULE_FILE"
rules="$(grep -Ev '^[[:space:]]*(#|$)' "$RULE_FILE")"
check "exactly one rule, for the service account" \
  test "$(wc -l <<<"$rules")" -eq 1 -a "${rules%% *}" = pi

# What the rule allows, checked by sudo itself: a private mount namespace puts the rule (for
# an account that exists everywhere) in place of /etc/sudoers for this check only.
TODAY_LOG="$APP_DIR/log/TorvoCalculation_2024-03-04.txt"
# expected|name|arguments separated by ";"
sudo_rows=(
  "allow|the service's nightly command|gzip;-f;$TODAY_LOG"
  "deny|without -f|gzip;$TODAY_LOG"
  "deny|decompress|gzip;-d;-f;$TODAY_LOG"
  "deny|a second file|gzip;-f;$TODAY_LOG;/etc/shadow"
  "deny|another file|gzip;-f;/etc/shadow"
  "deny|a log file of another name|gzip;-f;$APP_DIR/log/other_2024-03-04.txt"
  "deny|a name with blanks|gzip;-f;$APP_DIR/log/TorvoCalculation_2024-03-04 /etc/x.txt"
  "deny|a path that climbs out|gzip;-f;$APP_DIR/log/../../../etc/TorvoCalculation_2024-03-04.txt"
  "deny|another program|zcat;$TODAY_LOG"
)
if unshare --mount true 2>/dev/null && command -v sudo >/dev/null; then
  sed 's/^pi\([[:space:]]\)/nobody\1/' "$RULE_FILE" >"$SCRATCH/sudoers"
  chmod 0440 "$SCRATCH/sudoers"
  for row in "${sudo_rows[@]}"; do
    IFS='|' read -r expected name command <<<"$row"
    IFS=';' read -r -a argv <<<"$command"
    if unshare --mount --propagation private sh -c \
         'mount --bind "$0" /etc/sudoers && exec env PATH=/usr/bin:/bin sudo -n -l -U nobody "$@"' \
         "$SCRATCH/sudoers" "${argv[@]}" >/dev/null 2>&1; then
      got=allow
    else
      got=deny
    fi
    check "sudo rule: $expected $name" test "$got" = "$expected"
  done
  listing="$(unshare --mount --propagation private sh -c \
    'mount --bind "$0" /etc/sudoers && exec sudo -n -l -U nobody' "$SCRATCH/sudoers" 2>&1)"
  check "sudo rule: as root, without a password" grep -q '(root) NOPASSWD:' <<<"$listing"
else
  echo "skip: sudo rule behaviour (no mount namespace or no sudo here)"
fi

# --- systemd unit ----------------------------------------------------------------------------
UNIT_FILE="$ROOTFS/$UNIT"
unit_value() { sed -n "s/^$1=//p" "$UNIT_FILE"; }
# key  expected value
unit_rows=(
  "User pi"
  "ExecStart $APP_DIR/TorvoCalculation"
  "WorkingDirectory /home/pi/TorvoZEL/model"
  "Restart on-failure"
)
for row in "${unit_rows[@]}"; do
  set -- $row
  check "unit $1=$2" test "$(unit_value "$1")" = "$2"
done
check "unit has a start limit" grep -q '^StartLimitBurst=' "$UNIT_FILE"
check "unit can write the data directory" grep -q '^ReadWritePaths=.*/home/pi/TorvoZEL' "$UNIT_FILE"
check "unit is wanted at boot" test "$(unit_value WantedBy)" = multi-user.target
# sudo has to gain root, so nothing may switch on no_new_privs (directly or implied).
nnp='^(NoNewPrivileges|DynamicUser|LockPersonality|MemoryDenyWriteExecute|PrivateDevices|ProtectClock|ProtectHostname|ProtectKernelLogs|ProtectKernelModules|ProtectKernelTunables|RestrictAddressFamilies|RestrictNamespaces|RestrictRealtime|RestrictSUIDSGID|SystemCallArchitectures|SystemCallFilter|SystemCallLog)='
check "unit keeps sudo working (no no_new_privs)" sh -c "! grep -Eq '$nnp' '$UNIT_FILE'"
check "sudo rule names the unit's log directory" \
  grep -q " $(dirname "$(unit_value ExecStart)")/log/" "$RULE_FILE"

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

echo "$failures failed"
[ "$failures" -eq 0 ]
