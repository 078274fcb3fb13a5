#!/usr/bin/env bash
# Installs what is missing, builds, prepares the data directory and runs the service in the
# foreground. The working directory (where the model files live) is /home/pi/TorvoZEL/model.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"

DATA_DIR=/home/pi/TorvoZEL/stream/SAC
WORK_DIR=/home/pi/TorvoZEL/model
# The kept data files of alarms and samples; without it every analysed file is deleted.
ARCHIVE_DIR=/home/pi/TorvoZEL/stream/archive
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
for dir in "$DATA_DIR" "$WORK_DIR" "$ARCHIVE_DIR"; do
  if [ ! -d "$dir" ]; then
    $SUDO mkdir -p "$dir"
    [ -n "$SUDO" ] && $SUDO chown -R "$(id -un):$(id -gn)" /home/pi/TorvoZEL
  fi
done
cd "$WORK_DIR"
exec "$ROOT/build/TorvoCalculation"
