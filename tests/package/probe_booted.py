"""Runs inside a root booted with systemd, the packages installed: what the sandboxed unit must
still do. Prints "ok:"/"FAIL:" lines; run as root by a unit of the booted root."""

import json
import os
import pwd
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import rig  # noqa: E402  (the end-to-end rig's data files, commands and listener)

UNIT = "TorvoCalculation"
SETTINGS = "/etc/TorvoCalculation/analysis.conf"
PI = pwd.getpwnam("pi")
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok:   " if ok else "FAIL: ") + name + ("" if ok else "  " + str(detail)[-400:]),
          flush=True)
    failures += 0 if ok else 1


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=120)


def show(prop):
    return run("systemctl", "show", "-p", prop, "--value", UNIT).stdout.strip()


def wait(predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def active():
    return show("ActiveState") == "active"


def journal(priority="info"):
    return run("journalctl", "-u", UNIT, "-p", priority, "-o", "cat", "--no-pager").stdout


def as_pi():
    os.setgid(PI.pw_gid)
    os.setuid(PI.pw_uid)


def rows():
    return rig.read_rows() if os.path.exists(rig.DB_PATH) else []


started = wait(active, 120)
check("the unit started at boot", started, run("systemctl", "status", UNIT).stdout)
if not started:
    # Why it failed is in the unit's first lines, which the check's tail does not reach.
    print(run("journalctl", "-u", UNIT, "-n", "60", "--no-pager").stdout, flush=True)
# The settings line is info: it passes LogLevelMax=info.
check("the journal holds the settings line",
      wait(lambda: "Analysis settings fs=2000;hp=200;band=500-900" in journal()), journal())
r = run("torvoctl", "status")
check("torvoctl status: 0, the version running", r.returncode == 0 and
      re.search(r"\n  version   \d+\.\d+\.\d+", r.stdout), r.stdout + r.stderr)

# Analyses, one data file the account's, one another user's (readable, in the account's folder).
own = rig.write_vibration_file("own.bin", rig.tone(4000, 700.0))
os.chown(own, PI.pw_uid, PI.pw_gid)
other = rig.write_vibration_file("other.bin", rig.tone(4000, 650.0))
os.chown(other, 65534, 65534)
os.chmod(other, 0o644)
for name in ("own.bin", "other.bin"):
    rig.send_command(rig.analysis_command(name, name), linger=0)
check("both data files analysed", wait(lambda: len(rows()) == 2), rows())
check("both data files deleted", wait(lambda: not os.path.exists(own) and
                                      not os.path.exists(other)))

# Training in the sandbox, then an alarm report for the next analysis.
subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, %r); import rig; "
                "rig.insert_labelled_rows(60, 'seed')" % os.path.dirname(__file__)],
               preexec_fn=as_pi, check=True, timeout=60)
model = "/home/pi/TorvoZEL/model/rf_model.dat"
mtime = os.stat(model).st_mtime if os.path.exists(model) else 0
rig.send_command(rig.train_command(), linger=0)
check("training writes the model", wait(lambda: os.path.exists(model) and
                                        os.stat(model).st_mtime != mtime, 300), journal())
with rig.AlarmListener() as alarms:
    rig.write_class_file("alarm.bin", 1, seed=4)
    os.chown(os.path.join(rig.DATA_DIR, "alarm.bin"), PI.pw_uid, PI.pw_gid)
    rig.send_command(rig.analysis_command("alarm.bin", "alarmed"), linger=0)
    check("an alarm report reaches the listener", wait(lambda: alarms.reports, 60))

# Restart after a crash.
pid = show("MainPID")
os.kill(int(pid), 9)
check("back after kill -9", wait(lambda: active() and show("MainPID") not in ("0", pid), 60),
      run("systemctl", "status", UNIT).stdout)

# A settings error: status 78, at error level in the journal, not retried; a restart after the
# mend starts at once.
with open(SETTINGS) as f:
    shipped = f.read()
with open(SETTINGS, "a") as f:
    f.write("highpass_hz = 2OO\n")
run("systemctl", "restart", UNIT)
check("a settings error exits 78", wait(lambda: show("ExecMainStatus") == "78", 30),
      show("ExecMainStatus"))
time.sleep(7)  # longer than RestartSec
check("a settings error is not retried", show("ActiveState") == "failed", show("ActiveState"))
check("the settings error is in the journal at error level",
      "is not a whole number of Hz" in journal("err"), journal("err"))
with open(SETTINGS, "w") as f:
    f.write(shipped)
for i in range(5):  # a keeper's edit-and-restart round stays below the start limit
    r = run("systemctl", "restart", UNIT)
check("five restarts after the mend all start", r.returncode == 0 and active(), r.stderr)

# A port another program holds: status 1 at error level, retried until it is free.
run("systemctl", "stop", UNIT)
blocker = socket.socket()
blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
blocker.bind(("0.0.0.0", rig.COMMAND_PORT))
blocker.listen(8)
run("systemctl", "reset-failed", UNIT)
run("systemctl", "start", "--no-block", UNIT)
check("a taken port exits 1", wait(lambda: show("ExecMainStatus") == "1", 30),
      show("ExecMainStatus"))
check("the port error is in the journal at error level",
      wait(lambda: "command port 2026 cannot be bound" in journal("err")), journal("err"))
blocker.close()
check("the port is retried until it is free", wait(active, 60),
      run("systemctl", "status", UNIT).stdout)

# The data folder gone: the start does not fail on the sandbox's mounts, and tmpfiles makes
# the folders again.
run("systemctl", "stop", UNIT)
os.rename("/home/pi/TorvoZEL", "/home/pi/TorvoZEL.away")
run("systemctl", "start", UNIT)
time.sleep(1)
check("a missing data folder is no 226/NAMESPACE", show("ExecMainStatus") != "226",
      show("ExecMainStatus"))
run("systemctl", "stop", UNIT)
run("systemd-tmpfiles", "--create", "torvocalculation.conf")
check("tmpfiles makes the data and model folders again",
      all(os.stat(d).st_uid == PI.pw_uid for d in ("/home/pi/TorvoZEL/stream/SAC",
                                                   "/home/pi/TorvoZEL/model")))
run("rm", "-rf", "/home/pi/TorvoZEL")
os.rename("/home/pi/TorvoZEL.away", "/home/pi/TorvoZEL")
run("systemctl", "reset-failed", UNIT)
run("systemctl", "start", UNIT)
check("the service starts again on its own folders", active())

score = run("systemd-analyze", "security", UNIT).stdout.strip().splitlines()
print("      booted systemd-analyze security: " + (score[-1] if score else "?"), flush=True)
sys.exit(min(failures, 100))
