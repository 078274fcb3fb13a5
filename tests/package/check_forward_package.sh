#!/usr/bin/env bash
# The forwarder's package, built beside the service's by check_package.sh: control data, what
# it pulls in and what does not pull it in, files and modes, its unit (installed disabled and
# sandboxed like the service's), and the shipped conffile, which leaves it off until set up.
# Prints ok:/FAIL: lines as check_package.sh does; exits with the number of failures.
#   check_forward_package.sh <forward deb> <service deb> <version> <scratch dir>
set -uo pipefail
DEB="$1"
SERVICE_DEB="$2"
VERSION="$3"
SCRATCH="$4"
CONF=/etc/TorvoCalculation/forward.conf
UNIT=/lib/systemd/system/torvo-forward.service

failures=0
check() { # check <name> <command...>
  local name="$1"; shift
  if "$@"; then echo "ok:   $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
field() { dpkg-deb -f "$1" "$2"; }
has() { grep -Eq "(^|, )$3( \(|,|$)" <<<"$(field "$1" "$2")"; } # has <deb> <field> <name>

check "torvo-forward: Package and Version" \
  test "$(field "$DEB" Package) $(field "$DEB" Version)" = "torvo-forward $VERSION"
check "torvo-forward Depends libmosquitto1 (shlibdeps saw the MQTT library)" \
  has "$DEB" Depends libmosquitto1
check "torvo-forward Depends libsqlite3-0 (it reads the database itself)" \
  has "$DEB" Depends libsqlite3-0
check "torvo-forward Enhances torvocalculation" has "$DEB" Enhances torvocalculation
for fld in Depends Recommends Suggests; do
  check "torvocalculation: no $fld on torvo-forward or libmosquitto1 (a lone box pulls no MQTT)" \
    sh -c "! dpkg-deb -f '$SERVICE_DEB' $fld | grep -Eq 'torvo-forward|libmosquitto'"
done

CONTROL="$SCRATCH/DEBIAN-forward"
dpkg-deb -e "$DEB" "$CONTROL"
check "conffiles lists forward.conf" test "$(cat "$CONTROL/conffiles")" = "$CONF"
# debhelper's lines with --no-enable: a unit the keeper enabled stays so across an upgrade, a
# fresh installation enables nothing, and nothing starts it.
check "postinst enables the unit only where it was enabled" \
  grep -q "if deb-systemd-helper debian-installed 'torvo-forward.service'" "$CONTROL/postinst"
check "postinst never starts the unit" \
  sh -c "! grep -q 'deb-systemd-invoke start' '$CONTROL/postinst'"

DOC=/usr/share/doc/torvo-forward
# The files, then the directories that lead to them: every one root's, mode 755.
expected="-rw-r--r-- root/root .$CONF
-rw-r--r-- root/root .$UNIT
-rwxr-xr-x root/root ./usr/sbin/torvo-forward
-rw-r--r-- root/root .$DOC/changelog.gz
-rw-r--r-- root/root .$DOC/copyright
-rw-r--r-- root/root ./usr/share/man/man8/torvo-forward.8.gz"
listing="$(dpkg-deb -c "$DEB" | awk '{print $1, $2, $6}' | sort)"
files="$(grep -v '/$' <<<"$listing")"
check "torvo-forward: files, owners and modes" test "$files" = "$(sort <<<"$expected")"
[ "$files" = "$(sort <<<"$expected")" ] || diff <(sort <<<"$expected") <(echo "$files")
dirs="$(awk '{print $3}' <<<"$expected" | while read -r f; do
  d="$(dirname "$f")"
  while [ "$d" != . ]; do echo "drwxr-xr-x root/root $d/"; d="$(dirname "$d")"; done
done | sort -u)"
check "torvo-forward: directories, root's and 755" \
  test "$(grep '/$' <<<"$listing")" = "$(printf '%s\n%s' 'drwxr-xr-x root/root ./' "$dirs" | sort)"

ROOTFS="$SCRATCH/root-forward"
mkdir -p "$ROOTFS"
dpkg-deb -x "$DEB" "$ROOTFS"
check "torvo-forward is stripped" sh -c "file -b '$ROOTFS/usr/sbin/torvo-forward' | grep -q ', stripped'"
check "the man page names the version" \
  sh -c "zcat '$ROOTFS/usr/share/man/man8/torvo-forward.8.gz' | grep -qF 'TorvoCalculation $VERSION'"
for line in "User=pi" "RestartPreventExitStatus=78" "ProtectSystem=strict" "NoNewPrivileges=yes" \
  "ConditionPathExists=$CONF" "StateDirectory=torvo-forward"; do
  check "unit: $line" grep -qx "$line" "$ROOTFS$UNIT"
done
# As shipped the conffile names no box: the program stops at once, status 78, one line.
out="$("$ROOTFS/usr/sbin/torvo-forward" --config "$ROOTFS$CONF" 2>&1)"
rc=$?
check "the shipped conffile leaves it off: status 78 and one line (got $rc: $out)" \
  sh -c "[ $rc -eq 78 ] && [ \$(printf '%s\n' \"\$1\" | wc -l) -eq 1 ] && printf '%s' \"\$1\" | grep -q 'names no box'" _ "$out"
exit "$failures"
