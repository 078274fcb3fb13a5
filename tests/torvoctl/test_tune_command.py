"""torvoctl tune: of the bands it tries, the best is the one the classes differ in, not the one
that rings loudest; it reads kept waveforms and lists of files, and refuses bad input clearly."""

import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import unittest

import numpy as np

import rig
from test_evaluate import CREATE

TOOL = os.environ.get("TORVOCTL_BINARY", "")
RATE = 12000
RING = 2500.0        # only the faulty class rings here
DISTRACTOR = 4800.0  # both classes ring here, harder: the kurtogram's favourite
FILES = 24
TARGETS = 4


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL, "tune"] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=600)


def axis(rng, faulty, n=RATE):
    """One second under broadband noise; impacts 31 times a second ring the distractor in
    every file, and the faulty ones' impacts 83 times a second ring RING as well."""
    t = np.arange(n) / RATE
    x = 0.5 * rng.standard_normal(n)

    def ring(hz, decay):
        return np.exp(-t[:300] * decay) * np.sin(2 * np.pi * hz * t[:300])

    for k in range(int(rng.integers(0, 100)), n - 300, RATE // 31):
        x[k:k + 300] += 4.0 * (0.8 + 0.4 * rng.random()) * ring(DISTRACTOR, 500.0)
    if faulty:
        for k in range(int(rng.integers(0, 100)), n - 300, RATE // 83):
            x[k:k + 300] += 1.2 * (0.8 + 0.4 * rng.random()) * ring(RING, 700.0)
    return x.astype("<f4")


def write_files(folder, seed=7):
    """FILES data files, every other one faulty; their names."""
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(seed)
    names = []
    for i in range(FILES):
        data = np.stack([axis(rng, i % 2) for _ in range(3)], axis=1)
        names.append("f%02d.bin" % i)
        data.tofile(os.path.join(folder, names[-1]))
    return names


def write_list(path, lines):
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def holds(band, hz):
    return band["low_hz"] < hz < band["high_hz"]


class TuneCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        cls.dir = os.path.join(rig.scratch_dir(), "tune")
        shutil.rmtree(cls.dir, ignore_errors=True)
        cls.names = write_files(cls.dir)
        cls.db = os.path.join(cls.dir, "features.db")
        con = sqlite3.connect(cls.db)
        con.execute(CREATE)
        con.commit()
        con.close()
        for args in (("1", "healthy", "--alarm", "0"), ("2", "ring", "--alarm", "2")):
            r = subprocess.run([TOOL, "classes", "--db", cls.db, "set", *args],
                               capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, r.stderr
        # Each machine has files of both classes, two at a time.
        cls.numbers = write_list(os.path.join(cls.dir, "numbers.csv"), [
            "%s,%d,m%d" % (n, 1 + i % 2, i // 2 % TARGETS) for i, n in enumerate(cls.names)])
        cls.named = write_list(os.path.join(cls.dir, "named.csv"), ["path,label,target"] + [
            "%s,%s,m%d" % (n, ("healthy", "ring")[i % 2], i // 2 % TARGETS)
            for i, n in enumerate(cls.names)])

    def run_json(self, *args):
        r = tool("--rate", RATE, "--json", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def check_best_holds_the_ring(self, result):
        bands = result["bands"]
        best = bands[0]
        self.assertTrue(holds(best, RING), best)
        self.assertFalse(holds(best, DISTRACTOR), best)
        self.assertGreaterEqual(best["balanced_accuracy"], 0.95, best)
        # The kurtogram's bands ring loudest, at the distractor, and tell nothing apart.
        kurtogram = [b for b in bands if "kurtogram" in b["from"]]
        self.assertTrue(kurtogram, bands)
        for b in kurtogram:
            self.assertTrue(holds(b, DISTRACTOR), b)
            self.assertGreater(b["kurtosis"], 1.0, b)
            self.assertLess(b["balanced_accuracy"], 0.8, b)
        self.assertEqual(result["settings"], {"sample_rate_hz": RATE,
                                              "highpass_hz": best["highpass_hz"],
                                              "band_low_hz": best["low_hz"],
                                              "band_high_hz": best["high_hz"]})

    def test_the_best_band_holds_the_band_the_classes_differ_in(self):
        cases = (("per axis, labels by number", [], self.numbers),
                 ("class table, labels by name", ["--db", self.db], self.named))
        for name, db, listed in cases:
            with self.subTest(name):
                result = self.run_json(*db, "--files", listed, "--group", "target",
                                       "--folds", TARGETS)
                self.check_best_holds_the_ring(result)
                self.assertEqual(result["files"], FILES)
                self.assertEqual(result["grouping"], "target")
                self.assertEqual(sorted(sum(result["fold_groups"], [])),
                                 ["m%d" % t for t in range(TARGETS)])
        # The class table gives the alarm view: healthy files raising one, ring files missed.
        best = result["bands"][0]
        self.assertEqual((best["quiet"], best["alarming"]), (FILES // 2, FILES // 2))
        self.assertLessEqual(best["false_alarms"] + best["missed_alarms"], 1, best)

    def test_json_shape_and_ranking(self):
        result = self.run_json("--db", self.db, "--files", self.named, "--band", "2000-3000",
                               "--band", "6500-7000", "--threads", 2)
        self.assertEqual(set(result), {"sample_rate_hz", "source", "files", "classes",
                                       "grouping", "folds", "threads", "bands", "fold_groups",
                                       "notes", "settings", "seconds", "stage_seconds"})
        self.assertEqual(set(result["stage_seconds"]), {"kurtogram", "features", "folds"})
        self.assertEqual((result["grouping"], result["folds"], result["threads"]), ("row", 5, 2))
        self.assertEqual(result["classes"], "1 healthy (level 0), 2 ring (level 2)")
        bands = result["bands"]
        keys = {"rank", "low_hz", "high_hz", "highpass_hz", "from", "kurtosis", "rows",
                "balanced_accuracy", "accuracy", "false_alarms", "quiet", "missed_alarms",
                "alarming", "fold_balanced_accuracy"}
        for i, b in enumerate(bands):
            self.assertEqual(set(b), keys, b)
            self.assertEqual(b["rank"], i + 1)
            self.assertEqual(b["rows"], FILES)
            self.assertEqual(len(b["fold_balanced_accuracy"]), 5)
            self.assertLess(b["highpass_hz"], b["low_hz"])
            self.assertLess(b["high_hz"], RATE / 2)
        order = [(-b["balanced_accuracy"], b["missed_alarms"], b["false_alarms"]) for b in bands]
        self.assertEqual(order, sorted(order))
        # Each band once, whatever proposed it; the settings in use, the keeper's, the grid.
        edges = [(b["low_hz"], b["high_hz"], b["highpass_hz"]) for b in bands]
        self.assertEqual(len(edges), len(set(edges)))
        sources = {s for b in bands for s in b["from"].split(", ")}
        self.assertEqual(sources, {"in use", "kurtogram", "given", "grid"})
        self.assertIn((500, 900, 200), edges)
        self.assertIn((2000, 3000, 800), edges)
        self.assertIn("the settings in use are for 2000 Hz: their band is tried at 12000 Hz",
                      result["notes"])
        # A band the service cannot run at the rate is skipped, saying why.
        self.assertEqual([n for n in result["notes"] if "6500-7000" in n],
                         ["given band 6500-7000 Hz skipped: band_low_hz = 6500 is not below the "
                          "Nyquist frequency 6000 Hz (half of sample_rate_hz = 12000)"])

    def test_text_names_the_table_and_the_settings_lines(self):
        r = tool("--rate", RATE, "--db", self.db, "--files", self.named, "--group", "target",
                 "--folds", TARGETS)
        self.assertEqual(r.returncode, 0, r.stderr)
        best = self.run_json("--db", self.db, "--files", self.named, "--group", "target",
                             "--folds", TARGETS)["bands"][0]
        lines = r.stdout.splitlines()
        header = [i for i, line in enumerate(lines) if line.split()[:3] == ["rank", "band", "(Hz)"]]
        self.assertEqual(len(header), 1, r.stdout)
        first = lines[header[0] + 1].split()
        self.assertEqual(first[:3], ["1", "%d-%d" % (best["low_hz"], best["high_hz"]),
                                     str(best["highpass_hz"])])
        self.assertIn("%.4f" % best["balanced_accuracy"], first)
        self.assertIn("%d/%d" % (best["false_alarms"], best["quiet"]), first)
        tail = "\n".join(lines[-4:])
        self.assertEqual(tail, "    sample_rate_hz = %d\n    highpass_hz = %d\n"
                               "    band_low_hz = %d\n    band_high_hz = %d"
                         % (RATE, best["highpass_hz"], best["low_hz"], best["high_hz"]))

    def test_kept_waveforms_of_labelled_rows(self):
        """The archive's table names each row's kept file; rows without one take no part."""
        archive = os.path.join(self.dir, "archive")
        shutil.rmtree(archive, ignore_errors=True)
        os.makedirs(archive)
        db = os.path.join(self.dir, "kept.db")
        shutil.copy(self.db, db)
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE IF NOT EXISTS WaveformArchive (row_id INTEGER PRIMARY KEY, "
                    "name TEXT NOT NULL, size INTEGER NOT NULL, reason TEXT NOT NULL, "
                    "archived_at TEXT NOT NULL)")
        features = ",".join(["1"] * 10)
        for i, name in enumerate(self.names):
            row = con.execute("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, "
                              "Label, x, y, z) VALUES (?,?,?,?,?,?,?)",
                              (str(1790000000 + i), "e", "m%d" % (i // 2 % TARGETS), 1 + i % 2,
                               features, features, features)).lastrowid
            kept = "%d_%s" % (row, name)
            shutil.copy(os.path.join(self.dir, name), os.path.join(archive, kept))
            con.execute("INSERT INTO WaveformArchive VALUES (?,?,?,?,?)",
                        (row, kept, os.path.getsize(os.path.join(archive, kept)), "sample",
                         "2026-12-20 08:00:00"))
        # Labelled rows whose waveform is not kept, or whose name leaves the folder; an
        # unlabelled row with a kept file.
        for label, name in ((1, None), (2, "../f00.bin"), (0, "unlabelled.bin"),
                            (3, "outside.bin")):
            row = con.execute("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, "
                              "Label, x, y, z) VALUES ('1','e','m0',?,?,?,?)",
                              (label, features, features, features)).lastrowid
            if name:
                con.execute("INSERT INTO WaveformArchive VALUES (?,?,1,'alarm','now')",
                            (row, name))
        for name in ("unlabelled.bin", "outside.bin"):
            shutil.copy(os.path.join(self.dir, self.names[0]), os.path.join(archive, name))
        con.commit()
        con.close()
        before = digest(db)
        result = self.run_json("--db", db, "--archive-dir", archive, "--group", "target",
                               "--folds", TARGETS)
        self.check_best_holds_the_ring(result)
        self.assertEqual(result["files"], FILES)
        self.assertIn("2 of the %d labelled rows have no kept waveform in %s and take no part"
                      % (FILES + 3, archive), result["notes"])
        self.assertIn("1 kept waveforms of labels the class table lacks take no part",
                      result["notes"])
        self.assertEqual(digest(db), before)
        # One target alone: the rows the filters choose.
        one = self.run_json("--db", db, "--archive-dir", archive, "--target", "m1", "--folds", 3)
        self.assertEqual(one["files"], FILES // TARGETS)
        # A database whose waveforms are not kept.
        r = tool("--rate", RATE, "--db", self.db, "--archive-dir", archive)
        self.assertEqual(r.returncode, 2)
        self.assertRegex(r.stderr, "^torvoctl: tune: %s keeps no waveforms .*name data files "
                                   "with --files\n$" % self.db)

    def test_bad_input_is_refused_clearly(self):
        d = self.dir
        missing = write_list(os.path.join(d, "missing.csv"), ["f00.bin,1", "gone.bin,2"])
        unknown = write_list(os.path.join(d, "unknown.csv"), ["f00.bin,healthy", "f01.bin,bogus"])
        single = write_list(os.path.join(d, "single.csv"), ["f00.bin,1", "f02.bin,1"])
        cells = write_list(os.path.join(d, "cells.csv"), ["f00.bin"])
        few = write_list(os.path.join(d, "few.csv"), ["f00.bin,1,a", "f01.bin,2,a"])
        cases = [
            ("a listed file is missing", ["--files", missing], 2,
             "tune: %s line 2: no data file at %s$" % (missing, os.path.join(d, "gone.bin"))),
            ("an unknown label", ["--db", self.db, "--files", unknown], 1,
             "tune: %s line 2: unknown label 'bogus' \\(wants a class of the table, by number "
             "or name: 1 healthy, 2 ring\\)$" % unknown),
            ("a name without a class table", ["--files", unknown], 1,
             "line 1: unknown label 'healthy' \\(wants a whole number 1 to 4"),
            ("one class", ["--files", single], 1,
             "tune: every file is of class 1: with one class there is nothing to tell apart$"),
            ("a line without a label", ["--files", cells], 1,
             "line 1: wants path,label\\[,target\\[,time\\]\\], not 'f00.bin'$"),
            ("groups fewer than folds", ["--files", few, "--group", "target"], 2,
             "tune: 1 target with labelled rows is too few for 5 folds$"),
            ("no list", ["--files", os.path.join(d, "none.csv")], 2,
             "tune: cannot read the file list"),
            ("a band upside down", ["--files", self.numbers, "--band", "900-500"], 1,
             "--band wants LOW-HIGH in whole Hz, low below high, not '900-500'$"),
            ("filters with a list", ["--files", self.numbers, "--target", "m1"], 1,
             "--files names the files and their labels"),
            ("threads", ["--files", self.numbers, "--threads", "0"], 1, "--threads '0'"),
            ("grouping", ["--files", self.numbers, "--group", "week"], 1, "--group wants"),
        ]
        for name, args, status, pattern in cases:
            with self.subTest(name):
                r = tool("--rate", RATE, *args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertRegex(r.stderr, "^torvoctl: .*" + pattern)

    def test_help_says_the_list_format_and_exit_status(self):
        r = tool("--help")
        self.assertEqual(r.returncode, 0)
        flat = " ".join(r.stdout.split())
        self.assertIn("'path,label[,target[,time]]'", flat)
        self.assertIn("Exit status: 0 tuned, 1 usage error", flat)


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
