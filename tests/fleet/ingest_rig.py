"""Fleet rig: a real mosquitto and a real PostgreSQL cluster (initdb in a scratch folder) on
loopback inside the test's private namespaces, torvo-ingest between them, and boxes' SQLite
tables published as the fleet's batches.

PostgreSQL refuses to run as root: the cluster and the broker run as `nobody`.
"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import rig  # noqa: E402

from rig import wait_until  # noqa: E402,F401

PG_BIN = "/usr/lib/postgresql/15/bin"
PG_PORT = 55432
MQTT_PORT = 18830
DB_USER = "torvo"
CONNINFO = "host=127.0.0.1 port=%d user=%s dbname=torvo" % (PG_PORT, DB_USER)
INGEST = os.environ.get("TORVO_INGEST", "")
TORVOCTL = os.environ.get("TORVO_TORVOCTL", "")
RUN_AS = "nobody"

# The box's two tables as the service creates them.
FEATURE_SCHEMA = (
    "CREATE TABLE RamdomForestFeatureValue (id INTEGER PRIMARY KEY AUTOINCREMENT, StartTime TEXT "
    "NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, Label INTEGER NOT NULL, x TEXT NOT "
    "NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)")
ALARM_SCHEMA = (
    "CREATE TABLE AlarmReport (id INTEGER PRIMARY KEY AUTOINCREMENT, row_id INTEGER NOT NULL, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, target TEXT NOT NULL, startIds TEXT NOT NULL, "
    "endIds TEXT NOT NULL, typealarm INTEGER NOT NULL, delivered INTEGER NOT NULL, model TEXT NOT "
    "NULL, pred_x REAL, pred_y REAL, pred_z REAL, class INTEGER, score REAL)")
TABLES = {"features": "RamdomForestFeatureValue", "alarms": "AlarmReport"}


def scratch(name):
    path = os.path.join(rig.scratch_dir(), name)
    os.makedirs(path, exist_ok=True)
    os.chmod(rig.scratch_dir(), 0o755)
    shutil.chown(path, RUN_AS)
    return path


def as_user(args, **kw):
    return subprocess.run(["runuser", "-u", RUN_AS, "--"] + args, check=True,
                          env=dict(os.environ, LC_ALL="C"), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kw)


class Postgres:
    """A cluster of its own, trust on loopback (the test's namespace has no one else)."""

    def __init__(self, fsync=False):
        self.fsync = fsync
        self.data = os.path.join(scratch("pg"), "data")
        self.sockets = scratch("pg-sockets")
        self.log = os.path.join(scratch("pg-log"), "server.log")
        as_user([PG_BIN + "/initdb", "-D", self.data, "-A", "trust", "-U", DB_USER,
                 "--no-sync"])
        self.start()
        self.psql("CREATE DATABASE torvo", db="postgres")

    def start(self):
        as_user([PG_BIN + "/pg_ctl", "-D", self.data, "-l", self.log, "-w", "-o",
                 "-h 127.0.0.1 -p %d -k %s -c fsync=%s" % (PG_PORT, self.sockets,
                                                             "on" if self.fsync else "off"),
                 "start"])

    def stop(self):
        as_user([PG_BIN + "/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])

    def psql(self, sql, db="torvo"):
        out = subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(PG_PORT), "-U", DB_USER,
                              "-d", db, "-AtX", "-v", "ON_ERROR_STOP=1", "-c", sql],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return out.stdout.decode()

    def value(self, sql):
        text = self.psql(sql).strip()
        return int(text) if text.lstrip("-").isdigit() else text

    def count(self, table, box=None):
        where = " WHERE box = '%s'" % box if box else ""
        try:
            return self.value("SELECT count(*) FROM %s%s" % (table, where))
        except subprocess.CalledProcessError:
            return -1  # not created yet


class Broker:
    """mosquitto with a persistent store, and no limit on what it queues for a session that
    is away: a limit there would drop messages the box already had acknowledged."""

    def __init__(self, port=MQTT_PORT, listeners=None, name="mosquitto"):
        self.dir = scratch(name)
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        self.port = port
        with open(self.conf, "w") as f:
            f.write("per_listener_settings true\npersistence true\npersistence_location %s/\n"
                    "max_queued_messages 0\nlog_dest file %s/broker.log\n%s" %
                    (self.dir, self.dir, listeners or
                     "listener %d 127.0.0.1\nallow_anonymous true\n" % port))
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["runuser", "-u", RUN_AS, "--", "mosquitto", "-c",
                                      self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_until(lambda: rig.port_open(self.port), 20, message="the broker's port")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(20)


class Ingest:
    """One run of torvo-ingest with a conffile of the test's."""

    def __init__(self, client_id="ingest-test", port=MQTT_PORT, extra=""):
        self.dir = tempfile.mkdtemp(prefix="ingest-", dir=rig.scratch_dir())
        self.conf = os.path.join(self.dir, "ingest.conf")
        with open(self.conf, "w") as f:
            f.write("broker_host = %s\nbroker_port = %d\nclient_id = %s\nkeepalive = 5\n"
                    "postgresql = %s\n%s" % ("localhost" if extra else "127.0.0.1", port,
                                              client_id, CONNINFO, extra))
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.proc = None
        self.mark = 0

    def start(self, hold=None, wait_subscribed=True):
        self.stop()  # one run at a time, also when a failed check left the last one running
        env = dict(os.environ)
        env.pop("TORVO_INGEST_HOLD", None)
        if hold:
            env["TORVO_INGEST_HOLD"] = hold
        self.mark = os.path.getsize(self.stderr_path) if os.path.exists(self.stderr_path) else 0
        self.err = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen([INGEST, "--config", self.conf], stderr=self.err,
                                     stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     env=env)
        if wait_subscribed:
            self.wait_stderr("subscribed to the fleet's topics")
        return self

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            f.seek(self.mark)
            return f.read().decode(errors="replace")

    def wait_stderr(self, text, timeout=30):
        def seen():
            if self.proc.poll() is not None:
                raise AssertionError("torvo-ingest exited with %s:\n%s" %
                                     (self.proc.returncode, self.stderr()))
            return text in self.stderr()
        wait_until(seen, timeout, message=lambda: "'%s' from torvo-ingest; it said:\n%s" %
                   (text, self.stderr()))

    def stop(self, sig=15):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(20)
        if self.proc:
            self.err.close()
        self.proc = None
        # Under a sanitizer build the program reports and carries on; a report is a failure.
        err = self.stderr() if os.path.exists(self.stderr_path) else ""
        for marker in rig.SANITIZER_MARKERS:
            if marker in err:
                raise AssertionError("sanitizer report from torvo-ingest:\n" +
                                     err[err.index(marker):][:6000])


class Box:
    """A box's feature database, filled as the service fills it, and its batches."""

    def __init__(self, name, site="plant-a", rows=0, alarm_every=10, extra_alarm_columns=(),
                 file=None):
        self.name, self.site = name, site
        self.path = os.path.join(rig.scratch_dir(), "%s.db" % (file or name))
        db = sqlite3.connect(self.path)
        db.execute(FEATURE_SCHEMA)
        db.execute(ALARM_SCHEMA)
        for column in extra_alarm_columns:
            db.execute("ALTER TABLE AlarmReport ADD COLUMN %s" % column)
        db.commit()
        db.close()
        self.add_rows(rows, alarm_every)

    def add_rows(self, count, alarm_every=10):
        db = sqlite3.connect(self.path)
        first = db.execute("SELECT coalesce(max(id), 0) FROM RamdomForestFeatureValue").fetchone()[0]
        for i in range(first + 1, first + count + 1):
            target = "%s-m%d" % (self.name, i % 3)
            feats = self.feature_text(i)
            db.execute("INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, "
                       "x, y, z, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       (str(1700000000 + 60 * i), str(1700000060 + 60 * i), target, i % 2,
                        feats, feats, feats, "2026-12-%02d 10:00:00" % (1 + i % 28)))
            if i % alarm_every == 0:
                db.execute("INSERT INTO AlarmReport (row_id, created_at, target, startIds, endIds, "
                           "typealarm, delivered, model, pred_x, pred_y, pred_z) VALUES "
                           "(?, ?, ?, ?, ?, ?, 1, 'axis', ?, ?, ?)",
                           (i, "2026-12-%02d 10:00:00" % (1 + i % 28), target, "s%d" % i,
                            "e%d" % i, 1 + i % 2, 0.5, 1.25, None))
        db.commit()
        db.close()

    @staticmethod
    def feature_text(i):
        return ",".join("%.6f" % ((i * 7 + k) % 1000 / 100.0) for k in range(10))

    def count(self, stream):
        db = sqlite3.connect(self.path)
        n = db.execute("SELECT count(*) FROM %s" % TABLES[stream]).fetchone()[0]
        db.close()
        return n

    def batches(self, stream, size=200, after=0):
        """The stream's rows after id `after` as batch payloads, as the box's forwarder sends
        them: the table's columns as stored, the rows in id order."""
        db = sqlite3.connect(self.path)
        cur = db.execute("SELECT * FROM %s WHERE id > ? ORDER BY id" % TABLES[stream], (after,))
        columns = [d[0] for d in cur.description]
        rows = cur.fetchall()
        db.close()
        out = []
        for i in range(0, len(rows), size):
            chunk = rows[i:i + size]
            out.append(json.dumps({"schema": 1, "box": self.name, "site": self.site,
                                   "stream": stream, "first_id": chunk[0][0],
                                   "last_id": chunk[-1][0], "columns": columns,
                                   "rows": [list(r) for r in chunk]}, separators=(",", ":")))
        return out

    def topic(self, stream):
        return "torvo/v1/%s/%s/%s" % (self.site, self.name, stream)

    def publish(self, stream, payloads):
        publish(self.topic(stream), payloads)

    def publish_all(self, size=200):
        for stream in TABLES:
            self.publish(stream, self.batches(stream, size))

    def publish_status(self, state, at):
        publish(self.topic("status"), [json.dumps({"schema": 1, "box": self.name,
                                                   "site": self.site, "state": state,
                                                   "at": at})], retain=True)


def publish(topic, payloads, retain=False):
    """Publishes each payload as one QoS 1 message, in order, through mosquitto_pub."""
    args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(MQTT_PORT), "-V", "mqttv5", "-q", "1",
            "-t", topic, "-l"] + (["-r"] if retain else [])
    subprocess.run(args, input=("\n".join(payloads) + "\n").encode(), check=True, timeout=900)


def main():
    rig.enter_namespace()
    if not INGEST or not os.path.exists(INGEST):
        print("TORVO_INGEST is not set to torvo-ingest")
        sys.exit(2)
    for need in (PG_BIN + "/initdb", shutil.which("mosquitto"), shutil.which("mosquitto_pub"),
                 shutil.which("psql"), shutil.which("runuser")):
        if not need or not os.path.exists(need):
            print("SKIP: %s is not installed" % need)
            sys.exit(rig.SKIP)
    import signal
    import unittest
    # ctest's timeout sends SIGTERM: the cluster and the broker are stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    prog = unittest.main(module="__main__", exit=False, verbosity=2)
    shutil.rmtree(rig.scratch_dir(), ignore_errors=True)
    sys.exit(0 if prog.result.wasSuccessful() else 1)
