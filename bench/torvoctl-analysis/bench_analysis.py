"""Times torvoctl evaluate (k-fold training of the service's forest), inspect and trend on
synthetic data in a scratch folder, one process per run, and prints wall time and peak RSS."""

import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1]
CREATE = ("CREATE TABLE RamdomForestFeatureValue(id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, Label INTEGER "
          "NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at TEXT DEFAULT "
          "CURRENT_TIMESTAMP)")


def database(path, rows):
    rng = random.Random(rows)
    con = sqlite3.connect(path)
    con.execute(CREATE)

    def text(c):
        return ",".join("%g" % (c + rng.gauss(0, 0.8)) for _ in range(10))

    batch = []
    for i in range(rows):
        c = 1 + i % 3
        batch.append(("2026-11-01 %02d:%02d:00" % (i // 60 % 24, i % 60), "e", "m%d" % (i % 4),
                      c, text(c), text(c), text(c)))
    con.executemany("INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, x, "
                    "y, z) VALUES (?,?,?,?,?,?,?)", batch)
    con.commit()
    con.close()


def run(args):
    """Wall time and the child's own peak RSS (KiB) of one run."""
    start = time.monotonic()
    child = subprocess.Popen([TOOL] + args, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("torvoctl %s failed with %d" % (" ".join(args), child.returncode))
    return wall, usage.ru_maxrss


def main():
    scratch = tempfile.mkdtemp(prefix="torvoctl-bench-")
    try:
        print("%-44s %10s %12s" % ("command", "wall (s)", "peak RSS (MiB)"))
        for rows in (500, 2000, 5000):
            db = os.path.join(scratch, "f%d.db" % rows)
            database(db, rows)
            wall, rss = run(["evaluate", "--db", db])
            print("%-44s %10.2f %12.1f" % ("evaluate, 5 folds, %d labelled rows" % rows, wall,
                                           rss / 1024))
        wall, rss = run(["trend", "--db", db, "--target", "m1", "--png",
                         os.path.join(scratch, "t.png")])
        print("%-44s %10.2f %12.1f" % ("trend --png, %d rows of one target" % (rows // 4), wall,
                                       rss / 1024))
        for seconds in (2, 60):
            n = 2000 * seconds
            data = os.path.join(scratch, "s%d.bin" % seconds)
            rng = random.Random(seconds)
            with open(data, "wb") as f:
                f.write(b"".join(struct.pack("<3f", *(rng.gauss(0, 1) for _ in range(3)))
                                 for _ in range(n)))
            wall, rss = run(["inspect", data, "--png", os.path.join(scratch, "i.png")])
            print("%-44s %10.2f %12.1f" % ("inspect --png, %d s file (%d samples)" % (seconds, n),
                                           wall, rss / 1024))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
