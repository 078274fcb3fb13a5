"""Fleet rig: a real mosquitto broker, a subscriber that keeps what arrives, and the real
torvo-forward, inside the namespaces of the end-to-end rig (tests/e2e/rig.py): private mounts,
a network of loopback alone, so the broker's port is the test's own.
"""

import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import rig  # noqa: E402
from rig import wait_until  # noqa: E402,F401

FORWARD = os.environ.get("TORVO_FORWARD", "")
FLEET_ROWS = os.environ.get("TORVO_FLEET_ROWS", "")
PORT = 1883
FEATURES = "RamdomForestFeatureValue"
ALARMS = "AlarmReport"
STREAM_TABLES = {"features": FEATURES, "alarms": ALARMS}


def folder(name):
    path = os.path.join(rig.scratch_dir(), name)
    os.makedirs(path, exist_ok=True)
    return path


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Broker:
    """mosquitto on 127.0.0.1:`port`, its persistence in its folder (saved every second, so a
    subscriber's session outlives a kill), with `extra` lines of configuration."""

    def __init__(self, where, port=PORT, extra="", anonymous=True):
        self.where = folder(where)
        self.port = port
        self.conf = os.path.join(self.where, "mosquitto.conf")
        self.log_path = os.path.join(self.where, "mosquitto.log")
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\n" % port)
            f.write("allow_anonymous %s\n" % ("true" if anonymous else "false"))
            f.write("persistence true\npersistence_location %s/\nautosave_interval 1\n" %
                    self.where)
            # Run as root in the test, it would otherwise become "mosquitto" and lose its folder.
            f.write("max_queued_messages 0\nlog_type all\nuser root\n")
            f.write(extra)
        self.proc = None

    def start(self):
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: port_open(self.port) or self.proc.poll() is not None, 10,
                   message="the broker's port")
        if self.proc.poll() is not None:
            raise AssertionError("mosquitto did not start:\n" + self.text())

    def kill9(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()

    def freeze(self):
        self.proc.send_signal(signal.SIGSTOP)

    def backlog(self):
        """Bytes the kernel holds for the broker that it has not read: messages in flight."""
        total = 0
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":%04X" % self.port) and fields[3] == "01":
                    total += int(fields[4].split(":")[1], 16)
        return total

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        if self.proc:
            self.log.close()

    def text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()


class Subscriber:
    """mosquitto_sub on every topic of the fleet with a persistent session: what the broker
    queued for it while it was away arrives when it is back."""

    def __init__(self, port=PORT, args=()):
        self.messages = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-V", "mqttv5", "-h", "127.0.0.1", "-p", str(port), "-q", "1",
             "-c", "-i", "fleet-sub", "-x", "86400", "-t", "torvo/v1/#", "-v"] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((topic, json.loads(payload)))

    def batches(self, stream):
        with self.lock:
            return [p for t, p in self.messages if t.endswith("/" + stream)]

    def ids(self, stream):
        return [row[0] for batch in self.batches(stream) for row in batch["rows"]]

    def statuses(self):
        return self.batches("status")

    def wait_ids(self, stream, expected, timeout=60):
        want = set(expected)
        wait_until(lambda: want <= set(self.ids(stream)), timeout,
                   message=lambda: "%s: %d of %d ids" % (stream, len(want & set(self.ids(stream))),
                                                        len(want)))

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Forwarder:
    """torvo-forward with a conffile of `settings` over the test's defaults."""

    def __init__(self, where, db, port=PORT, **settings):
        self.where = folder(where)
        self.conf = os.path.join(self.where, "forward.conf")
        self.cursor = os.path.join(self.where, "cursor.db")
        values = {"broker_host": "127.0.0.1", "broker_port": port, "box": "box-1",
                  "site": "plant-a", "database": db, "cursor_file": self.cursor,
                  "poll_ms": 100, "retry_max_s": 2}
        values.update(settings)
        with open(self.conf, "w") as f:
            for key, value in values.items():
                if value is not None:
                    f.write("%s = %s\n" % (key, value))
        self.err_path = os.path.join(self.where, "stderr.txt")
        self.proc = None

    def start(self):
        self.err = open(self.err_path, "a")
        self.proc = subprocess.Popen([FORWARD, "--config", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=self.err)
        return self

    def run(self, timeout=10):
        """Runs to its end: (status, standard error)."""
        rc = subprocess.run([FORWARD, "--config", self.conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, timeout=timeout)
        return rc.returncode, rc.stderr

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(20)
        if self.proc:
            self.err.close()
            found = [m for m in rig.SANITIZER_MARKERS if m in self.text()]
            if found:
                raise AssertionError("sanitizer report from torvo-forward:\n" + self.text())
        return self.proc.returncode if self.proc else None

    def kill9(self):
        self.proc.kill()
        self.proc.wait()
        self.err.close()

    def text(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait_text(self, pattern, count=1, timeout=30):
        return wait_until(lambda: self.text().count(pattern) >= count, timeout,
                          message=lambda: "%r in the forwarder's output:\n%s" % (pattern,
                                                                                self.text()))

    def acked(self):
        """The cursor as committed: stream -> last acknowledged id."""
        if not os.path.exists(self.cursor):
            return {}
        con = sqlite3.connect("file:%s?mode=ro" % self.cursor, uri=True, timeout=10)
        try:
            return dict(con.execute("SELECT stream, last_acked FROM ForwardCursor"))
        except sqlite3.OperationalError as e:
            if "no such table" not in str(e):  # the file made, its table not yet
                raise
            return {}
        finally:
            con.close()

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def make_rows(db, count, alarm_every=1):
    """`count` more rows in `db` through the service's own writer, an alarm every
    `alarm_every`-th."""
    subprocess.run([FLEET_ROWS, db, str(count), str(alarm_every)], check=True)


def table(db, name):
    """(columns, rows as lists) of a table, as SQLite holds them."""
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=10)
    try:
        cur = con.execute('SELECT * FROM "%s" ORDER BY id' % name)
        return [d[0] for d in cur.description], [list(r) for r in cur.fetchall()]
    finally:
        con.close()


def replace_database(db, new):
    """Puts the database file `new` at `db` as a keeper restoring a copy does: the journal
    files of the one there go with it, and `new` carries its own rows whole."""
    con = sqlite3.connect(new)
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()
    for suffix in ("-wal", "-shm"):
        if os.path.exists(db + suffix):
            os.unlink(db + suffix)
    os.replace(new, db)


def max_id(db, name):
    return table(db, name)[1][-1][0]


def main():
    rig.enter_namespace()
    for program in ("mosquitto", "mosquitto_sub"):
        if subprocess.run(["sh", "-c", "command -v " + program],
                          stdout=subprocess.DEVNULL).returncode != 0:
            print("SKIP: %s is not installed" % program)
            sys.exit(rig.SKIP)
    for path, name in ((FORWARD, "TORVO_FORWARD"), (FLEET_ROWS, "TORVO_FLEET_ROWS")):
        if not path or not os.path.exists(path):
            print("%s is not set to the built program" % name)
            sys.exit(2)
    prog = unittest.main(module="__main__", exit=False, verbosity=2)
    shutil.rmtree(rig.scratch_dir(), ignore_errors=True)
    sys.exit(0 if prog.result.wasSuccessful() else 1)
