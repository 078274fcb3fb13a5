"""Seconds and peak resident memory of torvoctl alarms and status over a large alarm history.

Usage: bench_alarms.py [ENTRIES]   (default 1,000,000; the history is built in a scratch folder,
with the service's schema and index, spread over 20 targets and 30 days)
"""

import os
import random
import sqlite3
import sys
import tempfile
import time

from bench_torvoctl import CREATE, TARGETS, measure

ALARMS = ("CREATE TABLE IF NOT EXISTS AlarmReport (id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "row_id INTEGER NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, target TEXT NOT "
          "NULL, startIds TEXT NOT NULL, endIds TEXT NOT NULL, typealarm INTEGER NOT NULL, "
          "delivered INTEGER NOT NULL, model TEXT NOT NULL, pred_x REAL, pred_y REAL, pred_z "
          "REAL, class INTEGER, score REAL)")
# The service's two indexes (src/store/AlarmHistory.cpp).
INDEXES = ("CREATE INDEX IF NOT EXISTS AlarmReport_target_time ON AlarmReport (target, created_at)",
           "CREATE INDEX IF NOT EXISTS AlarmReport_target ON AlarmReport (target)")


def build(path, n):
    rng = random.Random(11)
    # The newest entry is now; the entries before it one every 30 days / n.
    now = time.time()
    step = 30 * 86400 / n

    def entries():
        for i in range(n):
            t = now - (n - 1 - i) * step
            yield (i + 1, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t)),
                   "pump-%02d" % (i % TARGETS), str(int(t)), str(int(t) + 60),
                   rng.choice((0, 0, 0, 1, 2, 3)), 0 if rng.random() < 0.01 else 1, "classes",
                   rng.randint(1, 4), rng.random())

    con = sqlite3.connect(path)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute(CREATE)
    con.execute(ALARMS)
    for index in INDEXES:
        con.execute(index)
    con.execute("BEGIN")
    con.executemany("INSERT INTO AlarmReport (row_id, created_at, target, startIds, endIds, "
                    "typealarm, delivered, model, class, score) VALUES (?,?,?,?,?,?,?,?,?,?)",
                    entries())
    con.commit()
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()


def run(n, scratch):
    db = os.path.join(scratch, "RamdomForestFeatureValue.db")
    t0 = time.monotonic()
    build(db, n)
    print("alarm history: %d entries, %.0f MiB, built in %.1f s" %
          (n, os.path.getsize(db) / 2 ** 20, time.monotonic() - t0))
    day_ago = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() - 86400))
    runs = [
        ("alarms --latest 100", ["alarms", "--latest", "100"]),
        ("alarms --latest 100 --json", ["alarms", "--latest", "100", "--json"]),
        ("alarms --latest 100 --target pump-07",
         ["alarms", "--latest", "100", "--target", "pump-07"]),
        ("alarms --latest 100 --undelivered", ["alarms", "--latest", "100", "--undelivered"]),
        ("alarms --target pump-07 --created-from (last day)",
         ["alarms", "--target", "pump-07", "--created-from", day_ago]),
        ("status (last alarm per target, undelivered in 24 h)",
         ["status", "--model-dir", scratch, "--data-dir", scratch, "--log-dir", scratch]),
    ]
    print("load average before: %.1f on %d cores" % (os.getloadavg()[0], os.cpu_count()))
    print("%-56s %9s %9s %10s" % ("command", "seconds", "cpu s", "peak MiB"))
    for name, args in runs:
        # The best of three: the first run also reads the file into the page cache.
        best = min((measure(args + ["--db", db]) for _ in range(3)), key=lambda m: m[0])
        print("%-56s %9.3f %9.3f %10.1f" % (name, best[0], best[1], best[2]))


def main():
    with tempfile.TemporaryDirectory(prefix="torvoctl-alarms-bench-") as scratch:
        run(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000, scratch)


if __name__ == "__main__":
    main()
