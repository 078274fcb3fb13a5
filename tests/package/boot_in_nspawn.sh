#!/usr/bin/env bash
# Boots an overlay of this machine's root with systemd (systemd-nspawn --boot), the packages
# installed, and runs probe_booted.py in it: the sandboxed unit analysing, training, alarming,
# restarting, refusing settings and a taken port as systemd runs it. The root's changes land
# on a private tmpfs. Prints the probe's "ok:"/"FAIL:" lines; exit 100 when no booted root
# can be made here. Needs root; run it in a private mount namespace:
#   unshare --mount --propagation private boot_in_nspawn.sh <service.deb> <tool.deb> <scratch>
set -uo pipefail
DEB="$1"
TOOL_DEB="$2"
SCRATCH="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

command -v systemd-nspawn >/dev/null || exit 100
# The unit's PrivateUsers= needs a user namespace, which the kernel refuses to a chrooted
# process (a pristine root entered with chroot, say): that is this place, not the unit.
unshare --user true 2>/dev/null || exit 100
mount -t tmpfs tmpfs "$SCRATCH" || exit 100
mkdir "$SCRATCH/upper" "$SCRATCH/work" "$SCRATCH/root" "$SCRATCH/upper/opt"
python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' \
  "$SCRATCH/upper/opt" || exit 100
R="$SCRATCH/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$SCRATCH/upper,workdir=$SCRATCH/work" "$R" ||
  exit 100
# A machine of its own: nspawn refuses the host's machine id.
rm -f "$R/etc/machine-id"
systemd-machine-id-setup --root="$R" >/dev/null 2>&1 || exit 100
rm -f "$R/var/lib/man-db/auto-update"
cp "$DEB" "$TOOL_DEB" "$R/tmp/"
chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  dpkg -i "/tmp/$(basename "$DEB")" "/tmp/$(basename "$TOOL_DEB")" >"$SCRATCH/dpkg.log" 2>&1 ||
  { cat "$SCRATCH/dpkg.log"; echo "FAIL: packages install in the root to boot"; exit 1; }
install -d "$R/srv/torvo-probe"
cp "$HERE/probe_booted.py" "$HERE/../e2e/rig.py" "$R/srv/torvo-probe/"
cat >"$R/etc/systemd/system/torvo-probe.service" <<'UNIT'
[Unit]
Description=Probe of the sandboxed TorvoCalculation unit
After=TorvoCalculation.service multi-user.target
[Service]
Type=oneshot
Environment=PYTHONDONTWRITEBYTECODE=1
ExecStart=/bin/sh -c 'python3 /srv/torvo-probe/probe_booted.py >/probe.out 2>&1; echo "rc=$?" >>/probe.out'
ExecStopPost=/bin/systemctl --no-block poweroff
UNIT
ln -s /etc/systemd/system/torvo-probe.service \
  "$R/etc/systemd/system/multi-user.target.wants/torvo-probe.service"
# No machined or bus on a machine whose own PID 1 is not systemd: nspawn keeps to itself.
# A network of its own (loopback only): the booted service's ports never meet the machine's,
# where an installed service or another test may hold 2026.
timeout 900 systemd-nspawn --boot -D "$R" --register=no --keep-unit --link-journal=no \
  --private-network --console=pipe -q >"$SCRATCH/boot.log" 2>&1 </dev/null
[ -s "$R/probe.out" ] || { cat "$SCRATCH/boot.log"; exit 100; }
cat "$R/probe.out"
grep -q '^rc=0$' "$R/probe.out"
