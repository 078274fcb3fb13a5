"""torvoctl tune on the real bearing recordings of bearings-dev, its 240 segments kept as if the
service had archived them: rows labelled by class, one target per speed, the files in an archive
folder and the table WaveformArchive naming them. Leave-one-speed-out as the set's README
advises (--group target, 4 folds). Prints the table tune prints and its time, then the honest
figure: the band chosen on three speeds alone, scored on the fourth."""

import csv
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1]
DATA = sys.argv[2]
RATE = 20000
CREATE = ("CREATE TABLE RamdomForestFeatureValue(id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, Label INTEGER "
          "NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at TEXT DEFAULT "
          "CURRENT_TIMESTAMP)")
ARCHIVE = ("CREATE TABLE WaveformArchive (row_id INTEGER PRIMARY KEY, name TEXT NOT NULL, size "
           "INTEGER NOT NULL, reason TEXT NOT NULL, archived_at TEXT NOT NULL)")
# Label, name and alarm level of each class: a healthy bearing raises none.
CLASSES = [(1, "healthy", 0), (2, "ball", 1), (3, "outer race", 2), (4, "inner race", 2)]


def kept(scratch):
    """The database and archive folder of the 240 segments as if the service had kept them."""
    db = os.path.join(scratch, "features.db")
    archive = os.path.join(scratch, "archive")
    os.makedirs(archive)
    label = {name: n for n, name, _ in CLASSES}
    zero = ",".join(["0"] * 10)
    con = sqlite3.connect(db)
    con.execute(CREATE)
    con.execute(ARCHIVE)
    with open(os.path.join(DATA, "manifest.csv")) as f:
        for i, row in enumerate(csv.DictReader(f)):
            target = "rpm%s" % row["nominal_speed_rpm"]
            rid = con.execute("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, "
                              "Label, x, y, z) VALUES (?,?,?,?,?,?,?)",
                              (str(1790000000 + i), str(1790000001 + i), target,
                               label[row["class"]], zero, zero, zero)).lastrowid
            name = "%d_%s" % (rid, os.path.basename(row["file"]))
            shutil.copyfile(os.path.join(DATA, row["file"]), os.path.join(archive, name))
            con.execute("INSERT INTO WaveformArchive VALUES (?,?,?,?,?)",
                        (rid, name, os.path.getsize(os.path.join(archive, name)), "sample",
                         "2026-12-20 08:00:00"))
    con.commit()
    con.close()
    for n, name, level in CLASSES:
        subprocess.run([TOOL, "classes", "--db", db, "set", str(n), name, "--alarm", str(level)],
                       check=True, stdout=subprocess.DEVNULL)
    return db, archive


def tune(db, archive, *args):
    cmd = [TOOL, "tune", "--db", db, "--archive-dir", archive, "--rate", str(RATE), "--group",
           "target"] + [str(a) for a in args]
    start = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("torvoctl tune failed (%d): %s" % (r.returncode, r.stderr))
    return r.stdout, time.monotonic() - start


def main():
    scratch = tempfile.mkdtemp(prefix="torvo-bench-tune-")
    try:
        db, archive = kept(scratch)
        # The settings file of a 20 kHz sensor may not exist yet: the defaults are in use.
        os.environ["TORVO_ANALYSIS_CONF"] = os.path.join(scratch, "none.conf")
        speeds = ["rpm800", "rpm1000", "rpm1200", "rpm1400"]
        # Chosen without the speed it is then scored on.
        chosen = {}
        for held in speeds:
            others = [a for s in speeds if s != held for a in ("--target", s)]
            out, seconds = tune(db, archive, "--folds", 3, "--json", *others)
            best = json.loads(out)["bands"][0]
            chosen[held] = (best["low_hz"], best["high_hz"])
            print("tuned without %-8s best %d-%d Hz (balanced accuracy %.4f on the other three "
                  "speeds, %.1f s)" % (held, best["low_hz"], best["high_hz"],
                                      best["balanced_accuracy"], seconds))
        given = [a for band in sorted(set(chosen.values())) for a in ("--band", "%d-%d" % band)]
        text, seconds = tune(db, archive, "--folds", 4, *given)
        print("\n$ torvoctl tune --rate %d --group target --folds 4  (%d files)" % (RATE, 240))
        print(text.rstrip())
        print("\ntorvoctl tune on 240 files: %.1f s wall" % seconds)
        result = json.loads(tune(db, archive, "--folds", 4, "--json", *given)[0])
        fold_of = {g: k for k, groups in enumerate(result["fold_groups"]) for g in groups}
        by_band = {(b["low_hz"], b["high_hz"]): b for b in result["bands"] if "rank" in b
                   and b["rank"]}
        honest = []
        for held in speeds:
            band = by_band[chosen[held]]
            honest.append(band["fold_balanced_accuracy"][fold_of[held]])
            print("held out %-8s band %d-%d Hz: balanced accuracy %.4f" %
                  (held, band["low_hz"], band["high_hz"], honest[-1]))
        in_use = [b for b in result["bands"] if "in use" in b["from"]]
        print("band chosen without the speed it is scored on: mean balanced accuracy %.4f" %
              (sum(honest) / len(honest)))
        if in_use:
            print("the settings in use (%d-%d Hz): balanced accuracy %.4f" %
                  (in_use[0]["low_hz"], in_use[0]["high_hz"], in_use[0]["balanced_accuracy"]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
