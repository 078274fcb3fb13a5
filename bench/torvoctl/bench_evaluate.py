"""Seconds of `torvoctl evaluate` over labelled rows, and how much of them the trainer takes.

Usage: bench_evaluate.py [ROWS]   (default 10,000; the table is built in a scratch folder)
"""

import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from bench_torvoctl import CREATE, TARGETS, TOOL

CLASSES = 4


def build(path, n):
    """Four overlapping classes on twenty machines, one row an hour."""
    rng = random.Random(7)
    t0 = 1_790_000_000

    def axis(label):
        return ",".join("%g" % rng.gauss(label, 1.5) for _ in range(10))

    def rows():
        for i in range(n):
            label = 1 + i % CLASSES
            yield (str(t0 + 3600 * i), str(t0 + 3600 * i + 60), "pump-%02d" % (i % TARGETS),
                   label, axis(label), axis(label), axis(label))

    con = sqlite3.connect(path)
    con.execute(CREATE)
    con.executemany("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, Label, "
                    "x, y, z) VALUES (?, ?, ?, ?, ?, ?, ?)", rows())
    con.commit()
    con.close()


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    scratch = tempfile.mkdtemp(prefix="torvoctl-bench-evaluate-")
    try:
        db = os.path.join(scratch, "features.db")
        build(db, n)
        print("%-30s %7s %10s %7s %13s %7s %7s %7s %9s" % (
            "evaluate", "wall s", "trainer s", "share", "predictions s", "share", "own s",
            "share", "accuracy"))
        for name, args in (("5 folds by row", []), ("5 folds by target", ["--group", "target"])):
            t0 = time.monotonic()
            r = subprocess.run([TOOL, "evaluate", "--db", db, "--json"] + args,
                               capture_output=True, text=True, check=True)
            wall = time.monotonic() - t0
            d = json.loads(r.stdout)
            trainer, predicting = d["training_seconds"], d["prediction_seconds"]
            own = wall - trainer - predicting  # reading, dealing, scoring, start-up and output
            print("%-30s %7.2f %10.2f %6.1f%% %13.2f %6.1f%% %7.2f %6.1f%% %9.4f" % (
                "%s, %d rows" % (name, d["rows"]), wall, trainer, 100 * trainer / wall,
                predicting, 100 * predicting / wall, own, 100 * own / wall,
                d["file"]["accuracy"]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
