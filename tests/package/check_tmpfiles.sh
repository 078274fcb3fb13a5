# shellcheck shell=bash
# Sourced by check_package.sh, whose check(), $ROOTFS, $SCRATCH and $APP_DIR it uses: the
# packaged tmpfiles entries on scratch roots, the clean-up of old logs and the data and model
# folders made again.
# --- clean-up of old logs --------------------------------------------------------------------
# systemd-tmpfiles on a scratch root holding the packaged entry and a log directory.
# name|age in days|expected after --clean
log_rows=(
  "TorvoCalculation_2020-01-01.txt.gz|100|removed"
  "TorvoCalculation_2020-02-01.txt.gz|91|removed"
  "TorvoCalculation_2020-03-01.txt.gz|89|kept"
  "TorvoCalculation_2020-03-02.txt.gz|0|kept"
  "TorvoCalculation_2019-01-01.txt|400|removed"
  "TorvoCalculation_2020-02-02.txt|91|removed"
  "TorvoCalculation_2020-03-03.txt|0|kept"
)
# Fills a scratch root with the rows' files and cleans it with the given tmpfiles entries.
clean_logs() { # clean_logs <root> <entry directory>...
  local root="$1" row name days now
  shift
  now="$(date +%s)"
  mkdir -p "$root$APP_DIR/log" "$root/etc"
  # The account the folders' entries name.
  echo "pi:x:4242:4242::/home/pi:/usr/sbin/nologin" >"$root/etc/passwd"
  echo "pi:x:4242:" >"$root/etc/group"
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
  # The data and model folders come back when missing, the account's; one that is there keeps
  # the owner and mode a keeper gave it.
  TMPF3="$SCRATCH/tmpfiles-create"
  mkdir -p "$TMPF3/usr/lib" "$TMPF3/etc" "$TMPF3/home/pi/TorvoZEL/model"
  cp -a "$ROOTFS/usr/lib/tmpfiles.d" "$TMPF3/usr/lib/"
  echo "pi:x:4242:4242::/home/pi:/usr/sbin/nologin" >"$TMPF3/etc/passwd"
  echo "pi:x:4242:" >"$TMPF3/etc/group"
  chmod 0700 "$TMPF3/home/pi/TorvoZEL/model"
  check "systemd-tmpfiles --create accepts the entries" \
    systemd-tmpfiles --root="$TMPF3" --create torvocalculation.conf
  for dir in /home/pi/TorvoZEL/stream /home/pi/TorvoZEL/stream/SAC \
    /home/pi/TorvoZEL/stream/archive; do
    check "tmpfiles: $dir made, the account's" \
      test "$(stat -c '%u %g %a' "$TMPF3$dir" 2>/dev/null)" = "4242 4242 755"
  done
  check "tmpfiles: a folder that is there keeps its owner and mode" \
    test "$(stat -c '%u %a' "$TMPF3/home/pi/TorvoZEL/model")" = "0 700"
else
  echo "skip: clean-up of old logs (no systemd-tmpfiles here)"
fi

