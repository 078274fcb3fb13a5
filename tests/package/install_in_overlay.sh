#!/usr/bin/env bash
# Installs, reinstalls, removes and purges the packages with the real dpkg, adduser,
# deb-systemd-helper and systemctl, chrooted into an overlay of this machine's root whose
# changes land on a private tmpfs, and checks what a keeper would see: the unit's state after
# each step, that no step fails, and what purge leaves. Prints "ok:"/"FAIL:" lines; the exit
# status is the number of failures. Needs root; run it in a private mount namespace:
#   unshare --mount --propagation private install_in_overlay.sh <service.deb> <tool.deb> <scratch>
# shellcheck disable=SC2317 # the helpers below run through check()
set -uo pipefail
DEB="$1"
TOOL_DEB="$2"
SCRATCH="$3"
UNIT=TorvoCalculation.service
APP_DIR=/opt/TorvoCalculation

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
check() { # check <name> <command...>
  local name="$1"; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

mount -t tmpfs tmpfs "$SCRATCH" || exit 100
mkdir "$SCRATCH/upper" "$SCRATCH/work" "$SCRATCH/root"
# An empty /opt that no package owns, as on a freshly installed system. An opaque directory
# hides whatever this machine keeps in its own /opt.
mkdir "$SCRATCH/upper/opt"
python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' \
  "$SCRATCH/upper/opt" || exit 100
R="$SCRATCH/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$SCRATCH/upper,workdir=$SCRATCH/work" "$R" ||
  exit 100
mount --rbind /dev "$R/dev"
mount -t proc proc "$R/proc"
# No /run/systemd/system in there: the scripts take the path of a system whose systemd is not
# running (an image being built), which is the one that touches only files.
mount -t tmpfs tmpfs "$R/run"
mount -t tmpfs tmpfs "$R/tmp"
cp "$DEB" "$R/tmp/package.deb"
cp "$TOOL_DEB" "$R/tmp/torvoctl.deb"
# Rebuilding the whole man page index after every step would take most of the time.
rm -f "$R/var/lib/man-db/auto-update"

LOG="$SCRATCH/dpkg.log"
in_root() {
  chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# dpkg's output goes to the log, shown once when a step fails.
dpkg_step() { # dpkg_step <name> <dpkg arguments...>
  local name="$1"; shift
  echo "--- dpkg $*" >>"$LOG"
  if in_root dpkg --force-confold "$@" >>"$LOG" 2>&1; then
    pass "$name"
  else
    fail "$name"
    tail -n 20 "$LOG"
  fi
}
unit_state() { in_root systemctl is-enabled "$UNIT" 2>/dev/null; }
state_is() { # state_is <expected state>
  local got
  got="$(unit_state)"
  [ "$got" = "$1" ] || { echo "      unit is '$got', expected '$1'"; return 1; }
}
WANTS_LINK=/etc/systemd/system/multi-user.target.wants/$UNIT

# --- a keeper's choices survive -----------------------------------------------------------
dpkg_step "first install of both packages succeeds" -i /tmp/package.deb /tmp/torvoctl.deb
check "first install enables the unit" state_is enabled
check "first install creates the account" sh -c "chroot '$R' getent passwd pi >/dev/null"
check "log directory belongs to the account" \
  test "$(in_root stat -c %U "$APP_DIR/log")" = pi
check "data directory belongs to the account" \
  test "$(in_root stat -c %U /home/pi/TorvoZEL/stream/SAC)" = pi
check "archive folder belongs to the account" \
  test "$(in_root stat -c %U /home/pi/TorvoZEL/stream/archive)" = pi
quiet() { "$@" >/dev/null; }
check "torvoctl is on the PATH for root" quiet in_root torvoctl --help
check "torvoctl runs as the service account" quiet in_root runuser -u pi -- torvoctl --help

# A keeper's own mode for the log directory outlives reinstalls.
in_root chmod 0750 "$APP_DIR/log"
dpkg_step "reinstall succeeds" -i /tmp/package.deb
check "reinstall keeps the log directory's mode" test "$(in_root stat -c %a "$APP_DIR/log")" = 750
check "reinstall keeps the unit enabled" state_is enabled

in_root systemctl --quiet disable "$UNIT"
dpkg_step "reinstall of a disabled unit succeeds" -i /tmp/package.deb
check "a disabled unit stays disabled" state_is disabled

# A package before deb-systemd-helper kept the unit's state left no record of it.
in_root systemctl --quiet enable "$UNIT"
rm -rf "$R"/var/lib/systemd/deb-systemd-helper-enabled/*
in_root systemctl --quiet disable "$UNIT"
dpkg_step "upgrade from a package without the helper's record succeeds" -i /tmp/package.deb
check "a unit disabled under that package stays disabled" state_is disabled
in_root systemctl --quiet enable "$UNIT"
dpkg_step "reinstall of a unit enabled again succeeds" -i /tmp/package.deb
check "a unit enabled again stays enabled" state_is enabled

in_root systemctl --quiet mask "$UNIT"
dpkg_step "reinstall of a masked unit succeeds" -i /tmp/package.deb
check "a masked unit stays masked" state_is masked
dpkg_step "remove of a masked unit succeeds" -r torvocalculation
dpkg_step "purge of a masked unit succeeds" -P torvocalculation
check "purge keeps the keeper's mask" test "$(in_root readlink "/etc/systemd/system/$UNIT")" = /dev/null
in_root systemctl --quiet unmask "$UNIT"

# --- remove, reinstall, purge -------------------------------------------------------------
dpkg_step "install after purge succeeds" -i /tmp/package.deb
check "install after purge enables the unit" state_is enabled
in_root runuser -u pi -- touch "$APP_DIR/log/TorvoCalculation_2024-03-04.txt"
dpkg_step "remove succeeds" -r torvocalculation
check "remove leaves torvoctl, a package of its own" test -x "$R/usr/bin/torvoctl"
check "remove keeps the logs" test -f "$R$APP_DIR/log/TorvoCalculation_2024-03-04.txt"
dpkg_step "reinstall after remove succeeds" -i /tmp/package.deb
check "reinstall after remove finds the unit enabled" state_is enabled
# The package lists /opt, as every package with files there does; dpkg takes it away only
# when nothing else is left in it.
in_root install -d /opt/other
dpkg_step "purge succeeds" -P torvocalculation
check "purge takes the application directory" test ! -e "$R$APP_DIR"
check "purge takes the sudo rule" test ! -e "$R/etc/sudoers.d/TorvoCalculation"
check "purge leaves /opt and what else is in it" test -d "$R/opt/other"
in_root rmdir /opt/other
check "purge takes the unit's links" test ! -L "$R$WANTS_LINK" -a ! -L "$R/etc/systemd/system/$UNIT"
check "purge takes the helper's state" \
  test -z "$(find "$R"/var/lib/systemd/deb-systemd-helper-* -name "*$UNIT*" 2>/dev/null)"
check "purge keeps the account's data" test -d "$R/home/pi/TorvoZEL/stream/SAC"

# A dpkg-statoverride entry for the log directory gives the mode it is made with.
in_root dpkg-statoverride --add pi pi 0700 "$APP_DIR/log"
dpkg_step "install with a statoverride for the log directory succeeds" -i /tmp/package.deb
check "the log directory is made as the statoverride says" \
  test "$(in_root stat -c '%U %a' "$APP_DIR/log")" = "pi 700"
dpkg_step "purge after the statoverride succeeds" -P torvocalculation
in_root dpkg-statoverride --remove "$APP_DIR/log"

# --- upgrade from a package with the sudo rule ----------------------------------------------
# Before 1.2.0 no torvoctl package existed: the boxes upgraded had none.
dpkg_step "purge of the tool before the old versions" -P torvoctl
# Versions before 1.2.0 shipped a rule that let the account run gzip as root. This package as
# such a version: the same files (/opt among them, as 1.0.x listed it) plus the rule as a
# conffile.
RULE=/etc/sudoers.d/TorvoCalculation
OLD="$SCRATCH/old"
dpkg-deb -R "$DEB" "$OLD"
sed -i 's/^Version: .*/Version: 1.0.0/' "$OLD/DEBIAN/control"
install -d -m 0755 "$OLD/etc/sudoers.d"
echo 'pi ALL=(root) NOPASSWD: /usr/bin/gzip ^-f /opt/TorvoCalculation/log/TorvoCalculation_[0-9]{4}-[0-9]{2}-[0-9]{2}\.txt$' \
  >"$OLD$RULE"
chmod 0440 "$OLD$RULE"
echo "$RULE" >"$OLD/DEBIAN/conffiles"
chmod 0644 "$OLD/DEBIAN/conffiles"
dpkg-deb -b "$OLD" "$R/tmp/old.deb" >/dev/null
configured() { test "$(in_root dpkg-query -W -f='${Status}' torvocalculation)" = "install ok installed"; }
# name|what the keeper did to the rule|the keeper's copy kept aside (sudo skips a name with a dot)
upgrade_rows=(
  "rule as shipped||no"
  "rule edited by the keeper|echo '# mine' >>$RULE|yes"
  "rule broken by the keeper|echo 'pi ALL=(' >$RULE|yes"
)
for row in "${upgrade_rows[@]}"; do
  IFS='|' read -r name edit kept <<<"$row"
  dpkg_step "$name: old package installs" -i /tmp/old.deb
  [ -z "$edit" ] || in_root sh -c "$edit"
  : >"$LOG"
  dpkg_step "$name: upgrade succeeds" -i /tmp/package.deb
  check "$name: upgrade says nothing about /opt" sh -c "! grep -F \"'/opt'\" '$LOG'"
  check "$name: upgrade leaves the package configured" configured
  check "$name: upgrade takes the rule" test ! -e "$R$RULE"
  if [ -e "$R$RULE.dpkg-bak" ]; then got=yes; else got=no; fi
  check "$name: keeper's copy kept aside: $kept" test "$got" = "$kept"
  dpkg_step "$name: purge succeeds" -P torvocalculation
  check "$name: purge takes every copy of the rule" \
    test -z "$(find "$R/etc/sudoers.d" -name 'TorvoCalculation*')"
done

# --- upgrade from 1.1.0, whose package held the tool ----------------------------------------
# 1.1.0 shipped /usr/bin/torvoctl and its man page in the service package. This package as
# that version: the same files plus the tool's.
OLD11="$SCRATCH/old-1.1.0"
dpkg-deb -R "$DEB" "$OLD11"
dpkg-deb -x "$TOOL_DEB" "$OLD11"
rm -rf "$OLD11/usr/share/doc/torvoctl"
sed -i 's/^Version: .*/Version: 1.1.0/' "$OLD11/DEBIAN/control"
(cd "$OLD11" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | xargs -0 md5sum) \
  >"$OLD11/DEBIAN/md5sums"
dpkg-deb -b "$OLD11" "$R/tmp/old-1.1.0.deb" >/dev/null
both_at() { # both_at <version>
  test "$(in_root dpkg-query -W -f='${Version} ${Status}\n' torvocalculation torvoctl)" = \
       "$1 install ok installed
$1 install ok installed"
}
VERSION="$(dpkg-deb -f "$DEB" Version)"
# name|dpkg arguments of the upgrade (apt passes --auto-deconfigure, and so does a keeper
# told to by dpkg)
split_rows=(
  "tool first|--auto-deconfigure -i /tmp/torvoctl.deb /tmp/package.deb"
  "service first|-i /tmp/package.deb /tmp/torvoctl.deb"
)
for row in "${split_rows[@]}"; do
  IFS='|' read -r name args <<<"$row"
  dpkg_step "1.1.0 with the tool inside installs ($name)" -i /tmp/old-1.1.0.deb
  : >"$LOG"
  # shellcheck disable=SC2086 # the arguments as words
  dpkg_step "upgrade from 1.1.0 succeeds, $name" $args
  check "upgrade from 1.1.0, $name: no file overwritten by force" \
    sh -c "! grep -q 'trying to overwrite' '$LOG'"
  check "upgrade from 1.1.0, $name: both packages at $VERSION" both_at "$VERSION"
  check "upgrade from 1.1.0, $name: torvoctl is the tool package's" \
    test "$(in_root dpkg-query -S /usr/bin/torvoctl)" = "torvoctl: /usr/bin/torvoctl"
  check "upgrade from 1.1.0, $name: torvoctl runs" quiet in_root torvoctl --help
  dpkg_step "purge of both, $name" -P torvoctl torvocalculation
done

# --- an edited settings file, upgraded unattended ---------------------------------------------
# The next version as apt would get it: the settings file as shipped is the same text, so dpkg
# has nothing to ask about. No terminal, as unattended-upgrades runs it.
SETTINGS=/etc/TorvoCalculation/analysis.conf
NEXT="$SCRATCH/next"
dpkg-deb -R "$DEB" "$NEXT"
sed -i "s/^Version: .*/Version: $VERSION+next1/" "$NEXT/DEBIAN/control"
dpkg-deb -b "$NEXT" "$R/tmp/next.deb" >/dev/null
dpkg_step "install before the unattended upgrade" -i /tmp/package.deb /tmp/torvoctl.deb
in_root sh -c "printf 'sample_rate_hz = 12000\nhighpass_hz = 1200\n' >>$SETTINGS"
edited="$(cat "$R$SETTINGS")"
: >"$LOG"
# apt-get -y as unattended-upgrades uses it; dpkg's own defaults (no --force-conf*).
if in_root apt-get -y install /tmp/next.deb \
     </dev/null >>"$LOG" 2>&1; then
  pass "apt-get -y upgrades with an edited settings file, without a terminal"
else
  fail "apt-get -y upgrades with an edited settings file, without a terminal"
  tail -n 20 "$LOG"
fi
check "the unattended upgrade leaves the package configured" configured
check "the unattended upgrade keeps the keeper's settings" test "$(cat "$R$SETTINGS")" = "$edited"
check "the unattended upgrade asked nothing" sh -c "! grep -q 'Configuration file' '$LOG'"
dpkg_step "purge after the unattended upgrade" -P torvoctl torvocalculation

exit "$failures"
