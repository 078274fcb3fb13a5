"""Seconds and peak resident memory of torvoctl's data commands over a large feature table.

Usage: bench_torvoctl.py [ROWS]   (default 1,000,000; the table is built in a scratch folder)
"""

import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

TOOL = os.environ["TORVOCTL_BINARY"]
CREATE = ("CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue(id INTEGER PRIMARY KEY "
          "AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, "
          "Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at "
          "TEXT DEFAULT CURRENT_TIMESTAMP)")
TARGETS = 20


def feature_text(rng):
    return ",".join("%g" % (rng.random() * 10 ** rng.randint(-2, 4)) for _ in range(10))


def build(path, n):
    rng = random.Random(7)
    # A pool of texts keeps the build fast; the rows still differ in every other column.
    texts = [feature_text(rng) for _ in range(4096)]
    t0 = 1_700_000_000

    def rows():
        for i in range(n):
            s = t0 + 60 * i
            yield (str(s), str(s + 60), "pump-%02d" % (i % TARGETS), rng.randrange(5),
                   texts[i % 4096], texts[(i * 7) % 4096], texts[(i * 13) % 4096],
                   time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(s)))

    con = sqlite3.connect(path)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute(CREATE)
    con.execute("BEGIN")
    con.executemany("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, Label, "
                    "x, y, z, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows())
    con.commit()
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()


def measure(args, stdout_path=os.devnull):
    """(wall seconds, CPU seconds, peak RSS in MiB, exit status) of one run of the tool."""
    with open(stdout_path, "wb") as out:
        t0 = time.monotonic()
        proc = subprocess.Popen([TOOL] + args, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if proc.returncode != 0:
        print("  (exit %d: %s)" % (proc.returncode, err.strip()))
    return (seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0,
            proc.returncode)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    scratch = tempfile.mkdtemp(prefix="torvoctl-bench-")
    try:
        db = os.path.join(scratch, "RamdomForestFeatureValue.db")
        t0 = time.monotonic()
        build(db, n)
        print("table: %d rows, %.0f MiB, built in %.1f s" %
              (n, os.path.getsize(db) / 2 ** 20, time.monotonic() - t0))
        common = ["--db", db]
        export = os.path.join(scratch, "export.csv")
        runs = [
            ("rows --limit 1000 --csv", ["rows", "--limit", "1000", "--csv"], os.devnull),
            ("rows --csv (all rows)", ["rows", "--csv"], os.devnull),
            ("rows --json (all rows)", ["rows", "--json"], os.devnull),
            ("rows (aligned table, all rows)", ["rows"], os.devnull),
            ("rows --target pump-07 --csv", ["rows", "--target", "pump-07", "--csv"], os.devnull),
            ("export -o FILE (all rows)", ["export", "-o", export], os.devnull),
            ("status", ["status", "--model-dir", scratch, "--data-dir", scratch, "--log-dir",
                        scratch], os.devnull),
            ("label 2 --latest 1000 (one transaction)", ["label", "2", "--latest", "1000"],
             os.devnull),
            ("label 1 --target pump-07 (50,000 rows, one transaction)",
             ["label", "1", "--target", "pump-07"], os.devnull),
        ]
        # CPU seconds tell the tool's own cost when other work shares the machine.
        print("load average before: %.1f on %d cores" % (os.getloadavg()[0], os.cpu_count()))
        print("%-56s %9s %9s %10s" % ("command", "seconds", "cpu s", "peak MiB"))
        for name, args, out in runs:
            seconds, cpu, rss, _ = measure(args + common, out)
            print("%-56s %9.2f %9.2f %10.1f" % (name, seconds, cpu, rss))
        print("export file: %.0f MiB" % (os.path.getsize(export) / 2 ** 20))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
