"""The class model on the real bearing recordings: `torvoctl evaluate --group target` with each
recording speed as a target (leave one speed out, as the data's README asks), once per tool
given, with its training time. Features come from `torvoctl inspect --json` under one settings
file at the true rate. Prints figures, asserts nothing.

Usage: bearings_evaluate.py DATA NAME=TORVOCTL [NAME=TORVOCTL ...]"""

import csv
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

CLASSES = [("healthy", 0), ("inner race", 2), ("outer race", 2), ("ball", 1)]
SETTINGS = {"sample_rate_hz": 20000, "highpass_hz": 1000, "band_low_hz": 2000,
            "band_high_hz": 4000}
CREATE = ("CREATE TABLE RamdomForestFeatureValue(id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, Label INTEGER "
          "NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at TEXT DEFAULT "
          "CURRENT_TIMESTAMP)")


def run(args, env):
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(args[:2]), r.returncode, r.stderr.strip()))
    return r.stdout


def main():
    data, tools = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
    manifest = os.path.join(data, "manifest.csv")
    if not os.path.exists(manifest):
        print("bearings evaluate: skipped, no recordings at %s" % data)
        return
    with open(manifest) as f:
        segments = list(csv.DictReader(f))
    names = [c for c, _ in CLASSES]
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, TORVO_ANALYSIS_CONF=os.path.join(work, "none.conf"))
        conf = os.path.join(work, "analysis.conf")
        with open(conf, "w") as f:
            f.write("".join("%s = %d\n" % kv for kv in sorted(SETTINGS.items())))
        first = tools[0][1]

        def texts(segment):
            report = json.loads(run([first, "inspect", "--json", "--settings", conf,
                                     os.path.join(data, segment["file"])], env))
            return [axis["text"] for axis in report["axes"]]

        with ThreadPoolExecutor(4) as pool:
            rows = list(pool.map(texts, segments))
        db = os.path.join(work, "features.db")
        con = sqlite3.connect(db)
        con.execute(CREATE)
        con.executemany(
            "INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, x, y, z) "
            "VALUES (?,?,?,?,?,?,?)",
            [("2026-12-01 00:%02d:%02d" % (i // 60, i % 60), "e",
              "%s rpm" % s["nominal_speed_rpm"], 1 + names.index(s["class"])) + tuple(t)
             for i, (s, t) in enumerate(zip(segments, rows))])
        con.commit()
        con.close()
        for label, (name, level) in enumerate(CLASSES, 1):
            run([first, "classes", "--db", db, "set", str(label), name, "--alarm", str(level)],
                env)
        print("bearing recordings: %d files, %s; evaluate --group target --folds 4 (one speed "
              "per fold), %s threads" % (len(segments), " ".join("%s=%d" % kv for kv in
                                                                sorted(SETTINGS.items())),
                                         os.environ.get("DLIB_NUM_THREADS", "all")))
        print("%-8s %10s %10s %7s %7s %11s %7s" % ("tool", "accuracy", "balanced", "false",
                                                  "missed", "training_s", "wall_s"))
        for name, tool in tools:
            start = time.monotonic()
            out = json.loads(run([tool, "evaluate", "--db", db, "--group", "target", "--folds",
                                  "4", "--json"], env))
            wall = time.monotonic() - start
            files, alarm = out["file"], out["alarm"]
            print("%-8s %10.4f %10.4f %7d %7d %11.2f %7.1f" % (
                name, files["accuracy"], files["balanced_accuracy"], alarm["false_alarms"],
                alarm["missed_alarms"], out["training_seconds"], wall))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
