"""torvoctl evaluate on generated feature tables whose right answers are known beforehand."""

import glob
import hashlib
import json
import os
import random
import shutil
import sqlite3
import subprocess
import time
import unittest

import pngcheck
import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
CREATE = ("CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue(id INTEGER PRIMARY KEY "
          "AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, "
          "Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at "
          "TEXT DEFAULT CURRENT_TIMESTAMP)")
T0 = 1_790_000_000  # StartTime in Unix seconds, one row an hour
HOUR = 3600


def tool(*args):
    return subprocess.run([TOOL, "evaluate"] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=600)


def text(values):
    return ",".join("%g" % v for v in values)


def stored_day(i):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(T0 + HOUR * i))


def separable(rng, n=180):
    """Each class far from the others on every axis; every target holds every class."""
    rows = []
    for i in range(n):
        label = 1 + i % 3
        axes = [text([10 * label + rng.gauss(0, 1) for _ in range(10)]) for _ in range(3)]
        rows.append((str(T0 + HOUR * i), "e", "m%d" % (i % 6), label, *axes, stored_day(8 * i)))
    return rows


def noise(rng, n=300):
    """Y and Z copies of X, all random, and random labels: nothing to learn."""
    rows = []
    for i in range(n):
        x = text([rng.gauss(0, 1) for _ in range(10)])
        rows.append((str(T0 + HOUR * i), "e", "m%d" % (i % 6), rng.randint(1, 3), x, x, x,
                     stored_day(i)))
    return rows


def confounded(rng, targets=9, per=30):
    """Each machine has a signature of its own and one class: the class is only the machine."""
    rows = []
    for t in range(targets):
        signature = [rng.gauss(0, 3) for _ in range(10)]
        for i in range(per):
            axes = [text([s + rng.gauss(0, .3) for s in signature]) for _ in range(3)]
            k = t * per + i
            rows.append((str(T0 + HOUR * k), "e", "m%d" % t, 1 + t % 3, *axes, stored_day(k)))
    return rows


def drifting(rng, n=240):
    """One machine whose features drift with time; half carry the class on top of the drift."""
    rows = []
    for i in range(n):
        d, label = i / (n - 1), rng.choice((1, 2))
        axes = [text([label + 8 * d + rng.gauss(0, .15) for _ in range(5)] +
                     [8 * d + rng.gauss(0, .15) for _ in range(5)]) for _ in range(3)]
        rows.append((str(T0 + HOUR * i), "e", "pump-1", label, *axes, stored_day(i)))
    return rows


def write_db(path, rows):
    con = sqlite3.connect(path)
    con.execute(CREATE)
    con.executemany("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, Label, x, "
                    "y, z, created_at) VALUES (?,?,?,?,?,?,?,?)", rows)
    con.commit()
    con.close()
    return path


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Evaluate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        cls.dir = os.path.join(rig.scratch_dir(), "evaluate")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        cls.db = {}
        for name, make in (("separable", separable), ("noise", noise),
                           ("confounded", confounded), ("drifting", drifting)):
            cls.db[name] = write_db(os.path.join(cls.dir, name + ".db"), make(random.Random(5)))

    def run_json(self, table, *args):
        r = tool("--db", self.db[table], "--json", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return json.loads(r.stdout)

    def test_known_answers(self):
        held_out = T0 + HOUR * 168  # the last 72 of 240 hours
        cases = [
            # name, table, options, accuracy range that both levels must fall in
            ("separable by row", "separable", [], 0.95, 1.0),
            ("separable by target", "separable", ["--group", "target"], 0.95, 1.0),
            ("separable by day", "separable", ["--group", "day", "--time", "created_at"],
             0.95, 1.0),
            ("noise by row", "noise", [], 0.0, 0.45),
            ("noise by target", "noise", ["--group", "target"], 0.0, 0.45),
            ("noise by day", "noise", ["--group", "day"], 0.0, 0.45),
            ("machine-confounded by row", "confounded", [], 0.9, 1.0),
            ("machine-confounded by target", "confounded", ["--group", "target"], 0.0, 0.5),
            ("drifting machine by row", "drifting", [], 0.9, 1.0),
            ("drifting machine held out", "drifting", ["--holdout-after", held_out], 0.0, 0.7),
        ]
        for name, table, args, lo, hi in cases:
            with self.subTest(name):
                d = self.run_json(table, *args)
                rows = d["rows"]
                for level, total in (("sample", 3 * rows), ("file", rows)):
                    if d["grouping"] == "holdout":
                        total = total * (rows - d["train_rows"]) // rows
                    s = d[level]
                    self.assertGreaterEqual(s["accuracy"], lo, level)
                    self.assertLessEqual(s["accuracy"], hi, level)
                    self.assertEqual(s["total"], total, level)
                    self.assertEqual(sum(map(sum, s["confusion"]["counts"])), total)
                    self.assertEqual(sum(c["support"] for c in s["classes"]), total)
                if d["grouping"] in ("target", "day"):
                    groups = [g for f in d["fold_tests"] for g in f["groups"]]
                    self.assertEqual(len(groups), len(set(groups)), "a group in two folds")
                    self.assertEqual(sum(f["rows"] for f in d["fold_tests"]), rows)
        # What the machine-confounded table says about its classes and folds.
        d = self.run_json("confounded", "--group", "target")
        self.assertIn("class 3 is in 3 targets only, so 2 of the 5 folds test none of it",
                      d["notes"])
        self.assertEqual(sorted(g for f in d["fold_tests"] for g in f["groups"]),
                         ["m%d" % t for t in range(9)])
        d = self.run_json("drifting", "--holdout-after", held_out)
        self.assertEqual((d["train_rows"], d["fold_tests"][0]["rows"]), (168, 72))
        # A UTC time names the same instant as the Unix seconds StartTime holds.
        d = self.run_json("drifting", "--holdout-after", stored_day(168))
        self.assertEqual((d["train_rows"], d["fold_tests"][0]["rows"]), (168, 72))

    def test_labels_that_are_no_labels_take_no_part(self):
        rows = separable(random.Random(6), 60)
        # The same rows again under labels no class can be: each would train as 0 if read so.
        odd = [("'x'", "x"), ("2.5", 2.5), ("4294967296", 4294967296), ("-2^31-1", -2 ** 31 - 1)]
        extra = [(r[0], "e", "odd", label, *r[4:]) for (_, label), r in zip(odd, rows)]
        db = write_db(os.path.join(self.dir, "odd-labels.db"), rows + extra)
        plain = self.run_json("separable", "--folds", "3")
        r = tool("--db", db, "--json", "--folds", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "torvoctl: Warning: evaluate: 4 rows take no part: their "
                         "Label is not a whole number in -2147483648 to 2147483647\n")
        d = json.loads(r.stdout)
        self.assertEqual(d["rows"], 60)
        self.assertEqual(sorted(c["class"] for c in d["file"]["classes"]), [1, 2, 3])
        self.assertEqual(plain["rows"], 180)

    def test_one_class_is_said_to_say_nothing(self):
        rows = [r for r in separable(random.Random(7), 60) if r[3] == 2]
        db = write_db(os.path.join(self.dir, "one-class.db"), rows)
        r = tool("--db", db, "--folds", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "torvoctl: Warning: evaluate: every labelled row is of label "
                         "2: with one class there is nothing to tell apart, so the figures "
                         "below say nothing\n")

    def test_days_stay_whole(self):
        d = self.run_json("noise", "--group", "day")
        con = sqlite3.connect(self.db["noise"])
        per_day = {}
        for (start,) in con.execute("SELECT StartTime FROM RamdomForestFeatureValue"):
            day = time.strftime("%Y-%m-%d", time.gmtime(int(start)))
            per_day[day] = per_day.get(day, 0) + 1
        con.close()
        self.assertEqual(sorted(g for f in d["fold_tests"] for g in f["groups"]),
                         sorted(per_day))
        for f in d["fold_tests"]:
            self.assertEqual(f["rows"], sum(per_day[g] for g in f["groups"]))

    def test_text_csv_and_picture_say_the_same(self):
        d = self.run_json("confounded", "--target", "m0", "--target", "m1", "--target", "m2",
                          "--target", "m3", "--target", "m4", "--target", "m5")
        self.assertEqual(d["rows"], 180)
        self.assertEqual(d["filters"], "target m0, target m1, target m2, target m3, "
                                       "target m4, target m5")
        png = os.path.join(self.dir, "evaluate.png")
        r = tool("--db", self.db["confounded"], *sum([["--target", "m%d" % t] for t in range(6)],
                                                     []), "--png", png, "--size", "1000x700")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Accuracy: %.4f (%d of %d)" % (d["sample"]["accuracy"],
                                                     d["sample"]["correct"], 540), r.stdout)
        self.assertIn("Accuracy: %.4f (%d of %d)" % (d["file"]["accuracy"],
                                                     d["file"]["correct"], 180), r.stdout)
        self.assertNotIn(self.db["confounded"], r.stdout.split("\n", 1)[1])
        w, h, pixels = pngcheck.decode(png)
        self.assertEqual((w, h), (1000, 700))
        inked, colours = pngcheck.ink_share_and_colours(pixels)
        self.assertGreater(inked, 0.02)
        self.assertGreater(len(colours), 3)
        r = tool("--db", self.db["confounded"], *sum([["--target", "m%d" % t] for t in range(6)],
                                                     []), "--csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "level,figure,fold,class,predicted,value")
        figures = {tuple(line.split(",")[:5]): line.split(",")[5] for line in lines[1:]}
        for level in ("sample", "file"):
            self.assertAlmostEqual(float(figures[(level, "accuracy", "", "", "")]),
                                   d[level]["accuracy"], places=9)
            for c in d[level]["classes"]:
                self.assertAlmostEqual(float(figures[(level, "recall", "", str(c["class"]), "")]),
                                       c["recall"], places=9)
                self.assertEqual(int(figures[(level, "support", "", str(c["class"]), "")]),
                                 c["support"])

    def test_reading_changes_nothing(self):
        # A database in the rollback journal, as a copy made elsewhere would be.
        path = os.path.join(self.dir, "rollback.db")
        shutil.copy(self.db["separable"], path)
        con = sqlite3.connect(path)
        self.assertEqual(con.execute("PRAGMA journal_mode").fetchone()[0], "delete")
        con.close()
        before = digest(path)
        png = os.path.join(self.dir, "rollback.png")
        for args in ([], ["--group", "target", "--json", "--png", png],
                     ["--holdout-after", stored_day(90)]):
            with self.subTest(" ".join(args)):
                r = tool("--db", path, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(digest(path), before)
                self.assertEqual(sorted(glob.glob(path + "*")), [path], "journal files appeared")
        con = sqlite3.connect(path)
        self.assertEqual(con.execute("PRAGMA journal_mode").fetchone()[0], "delete")
        con.close()

    def test_bad_requests(self):
        three = write_db(os.path.join(self.dir, "three.db"),
                         [r[:2] + ("t%d" % (i % 3),) + r[3:] for i, r in
                          enumerate(separable(random.Random(1), 30))])
        words = write_db(os.path.join(self.dir, "words.db"),
                         [("soon",) + r[1:] for r in separable(random.Random(1), 30)])
        cases = [
            ("StartTime not a time", ["--db", words, "--group", "day"], 2,
             "StartTime 'soon' of row 1 reads as no time \\(try --time created_at\\)"),
            ("unknown grouping", ["--group", "week"], 1, "--group"),
            ("holdout with folds", ["--holdout-after", T0, "--folds", 3], 1, "--holdout-after"),
            ("holdout not a time", ["--holdout-after", "soon"], 1, "--holdout-after"),
            ("time without day or holdout", ["--time", "created_at"], 1, "--time"),
            ("unknown time column", ["--group", "day", "--time", "EndTime"], 1, "--time"),
            ("csv and json", ["--csv", "--json"], 1, "exclude"),
            ("targets fewer than folds", ["--db", three, "--group", "target"], 2,
             "3 targets with labelled rows are too few for 5 folds"),
            ("nothing after the holdout", ["--holdout-after", T0 + HOUR * 10 ** 6], 2,
             "no labelled rows at or after"),
            ("nothing before the holdout", ["--holdout-after", "2000-01-01"], 2,
             "no labelled rows before"),
            ("unknown target", ["--target", "fan"], 1, "unknown target 'fan'"),
        ]
        for name, args, status, pattern in cases:
            with self.subTest(name):
                db = [] if "--db" in args else ["--db", self.db["separable"]]
                r = tool(*db, *args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertRegex(r.stderr, "^torvoctl: .*" + pattern)

    def test_help_names_the_exit_status(self):
        r = subprocess.run([TOOL, "evaluate", "--help"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn("Exit status: 0 evaluated, 1 usage error, 2 ", r.stdout)
        for option in ("--group", "--holdout-after", "--time", "--json", "--csv", "--png",
                       "--target", "--from", "--created-from"):
            self.assertIn(option, r.stdout)


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
