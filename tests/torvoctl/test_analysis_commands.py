"""The keeper's analysis commands against the real service: inspect, evaluate and trend."""

import glob
import hashlib
import json
import math
import os
import pty
import re
import shutil
import sqlite3
import subprocess
import unittest

import pngcheck
import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
FEATURES = ["Envelope_RMS", "Envelope_Peak", "Envelope_Mean", "Envelope_Std",
            "Envelope_Kurtosis", "Envelope_CrestFactor", "Envelope_ClearanceFactor",
            "Envelope_ImpulseFactor", "Envelope_SpectralCentroid", "Envelope_TotalEnergy"]
CREATE = ("CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue(id INTEGER PRIMARY KEY "
          "AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, "
          "Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at "
          "TEXT DEFAULT CURRENT_TIMESTAMP)")
PER_CLASS = 8
INSERT_ROW = ("INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, x, y, z) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)")


def tool(*args, cwd=None):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=600, cwd=cwd)


def analyse(name, target, start, end="e"):
    rig.send_command(rig.analysis_command(name, target, start, end), linger=0)


def assert_picture(test, path, width, height):
    """A whole PNG of the asked size with drawing on it, in more than two colours."""
    w, h, rows = pngcheck.decode(path)
    test.assertEqual((w, h), (width, height))
    inked, colours = pngcheck.ink_share_and_colours(rows)
    test.assertGreater(inked, 0.02, "picture is nearly blank")
    test.assertLess(inked, 0.9, "picture is nearly filled")
    test.assertGreater(len(colours), 3)


def model_digest(workdir):
    digest = hashlib.sha256()
    for name in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
        path = os.path.join(workdir, name)
        digest.update(name.encode() + str(os.stat(path).st_mtime_ns).encode())
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


class AnalysisCommands(unittest.TestCase):
    """One service run: labelled synthetic classes, one training; the tool then looks at them."""

    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        cls.alarms = rig.AlarmListener()
        cls.svc = rig.Service().start()
        for c in (1, 2, 3):
            for i in range(PER_CLASS):
                name = "train_%d_%d.bin" % (c, i)
                rig.write_class_file(name, c, seed=100 * c + 10 * i)
                # A machine that wears: one target, its StartTime a day later each file.
                day = (c - 1) * PER_CLASS + i
                analyse(name, "pump-7", "2026-11-%02d 08:00:00" % (1 + day))
        rig.wait_rows(3 * PER_CLASS, timeout=60)
        # Rows arrive in any order; the class is read back from the day in StartTime.
        for row in rig.read_rows():
            rig.sql("UPDATE RamdomForestFeatureValue SET Label=? WHERE id=?",
                    (1 + (int(row["StartTime"][8:10]) - 1) // PER_CLASS, row["id"]))
        rig.send_command(rig.train_command())
        rig.wait_until(lambda: "[train] train done" in cls.svc.stdout() and
                       "测试集总准确率" in cls.svc.stdout(), timeout=120, message="training")
        cls.report = float(re.search(r"测试集总准确率: ([0-9.]+)", cls.svc.stdout()).group(1))
        cls.out = os.path.join(rig.scratch_dir(), "pictures")
        os.makedirs(cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.alarms.close()

    def test_inspect_prints_what_the_service_stores_and_reports(self):
        kept = os.path.join(rig.scratch_dir(), "kept.bin")
        rig.write_class_file("probe.bin", 3, seed=4242)
        shutil.copy(os.path.join(rig.DATA_DIR, "probe.bin"), kept)
        png = os.path.join(self.out, "inspect.png")
        r = tool("inspect", kept, "--model-dir", self.svc.workdir, "--png", png)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

        before = len(self.alarms.get())
        analyse("probe.bin", "probe", "p1")
        row = rig.wait_until(lambda: [x for x in rig.read_rows() if x["target"] == "probe"],
                             message="the probe's row")[0]
        report = json.loads(self.alarms.wait(before + 1)[before])

        stored = dict(re.findall(r"^  ([xyz]): (\S+)$", r.stdout, re.M))
        self.assertEqual(stored, {"x": row["x"], "y": row["y"], "z": row["z"]})
        table = {m.group(1): m.group(2, 3, 4) for m in
                 re.finditer(r"^(Envelope_\w+)\s+(\S+)\s+(\S+)\s+(\S+)$", r.stdout, re.M)}
        self.assertEqual(list(table), FEATURES)
        for a, axis in enumerate("xyz"):
            for name, text in zip(FEATURES, row[axis].split(",")):
                self.assertAlmostEqual(float(table[name][a]), float(text),
                                       delta=1e-5 * max(1.0, abs(float(text))))
        alarm = int(re.search(r"^Alarm type: (\d)$", r.stdout, re.M).group(1))
        self.assertEqual(str(alarm), report["typealarm"])
        self.assertEqual(alarm, 3)
        assert_picture(self, png, 1200, 800)

    def test_inspect_reads_data_files_as_the_service_does(self):
        outside = os.path.join(rig.scratch_dir(), "outside.bin")
        shutil.copy(rig.write_class_file("src_outside.bin", 2, seed=77), outside)
        os.remove(os.path.join(rig.DATA_DIR, "src_outside.bin"))

        def trailing(name):
            path = rig.write_class_file(name, 1, seed=31)
            with open(path, "ab") as f:
                f.write(b"\x01" * 100)

        def linked(name):
            rig.write_class_file("sub/real_" + name, 2, seed=32)
            os.symlink("sub/real_" + name, os.path.join(rig.DATA_DIR, name))

        def leaving(name):
            os.symlink(outside, os.path.join(rig.DATA_DIR, name))

        cases = [
            # name, file, how it is made, exit status, what the report or error says
            ("a trailing partial block", "tail.bin", trailing, 0,
             r"the last 100 bytes are no whole 240-byte block"),
            ("a link inside the data directory", "link.bin", linked, 0, r"Alarm type: \d"),
            ("a link leaving the data directory", "away.bin", leaving, 2,
             r"resolves outside the data directory"),
        ]
        for name, file, make, status, said in cases:
            with self.subTest(name):
                make(file)
                r = tool("inspect", os.path.join(rig.DATA_DIR, file), "--model-dir",
                         self.svc.workdir)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stdout + r.stderr, said)
                if status:
                    continue
                # What the service stores for the same file.
                analyse(file, "as-" + file, "p1")
                row = rig.wait_until(lambda: [x for x in rig.read_rows()
                                              if x["target"] == "as-" + file],
                                     message="the row of " + file)[0]
                stored = dict(re.findall(r"^  ([xyz]): (\S+)$", r.stdout, re.M))
                self.assertEqual(stored, {"x": row["x"], "y": row["y"], "z": row["z"]})

    def test_evaluate_matches_the_training_report_and_leaves_the_model(self):
        before = model_digest(self.svc.workdir)
        png = os.path.join(self.out, "evaluate.png")
        r = tool("evaluate", "--folds", 4, "--png", png, "--size", "900x900")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "", "no progress when not on a terminal")
        overall = float(re.search(r"^Accuracy: ([0-9.]+) \((\d+) of (\d+)\)", r.stdout,
                                  re.M).group(1))
        self.assertIn("of %d)" % (9 * PER_CLASS), r.stdout)
        lo, hi = map(float, re.search(r"^Fold accuracy: ([0-9.]+) to ([0-9.]+)", r.stdout,
                                      re.M).groups())
        self.assertLessEqual(abs(overall - self.report), max(hi - lo, 0.05))
        for c in (1, 2, 3):
            m = re.search(r"^%d\s+(\d+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)$" % c, r.stdout, re.M)
            self.assertEqual(int(m.group(1)), 3 * PER_CLASS)
        # One matrix per axis sample, then one per file.
        samples, files = r.stdout.split("\nPer file")
        for part, total in ((samples, 9 * PER_CLASS), (files, 3 * PER_CLASS)):
            matrix = re.findall(r"^true (\d)\s+((?:\s*\d+)+)$", part, re.M)
            self.assertEqual(sum(sum(map(int, cells.split())) for _, cells in matrix), total)
        self.assertEqual(model_digest(self.svc.workdir), before)
        assert_picture(self, png, 900, 900)

    def test_evaluate_shows_progress_on_a_terminal(self):
        master, slave = pty.openpty()
        try:
            r = subprocess.run([TOOL, "evaluate", "--folds", "3"], stdout=subprocess.PIPE,
                               stderr=slave, timeout=600)
            os.close(slave)
            slave = None
            said = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                said += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"fold 1 of 3, ", said)
        self.assertIn(b"fold 3 of 3, ", said)
        # The report names its folds; the progress lines stay on the terminal.
        self.assertNotIn(b"fold 1 of 3", r.stdout)
        self.assertNotIn(b"elapsed", r.stdout)

    def test_trend_follows_one_feature_of_one_target(self):
        rows = [x for x in rig.read_rows() if x["target"] == "pump-7"]
        r = tool("trend", "--target", "pump-7", "--feature", "Envelope_Kurtosis", "--time",
                 "StartTime", "--csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "id,StartTime,Label,x_Envelope_Kurtosis,y_Envelope_Kurtosis,"
                                   "z_Envelope_Kurtosis,typealarm")
        self.assertEqual(len(lines) - 1, len(rows))
        by_id = {x["id"]: x for x in rows}
        for line in lines[1:]:
            ident, start, label, *values, _ = line.split(",")
            row = by_id[int(ident)]
            self.assertEqual((start, int(label)), (row["StartTime"], row["Label"]))
            for axis, v in zip("xyz", values):
                self.assertAlmostEqual(float(v), float(row[axis].split(",")[4]), places=4)
        png = os.path.join(self.out, "trend.png")
        r = tool("trend", "--target", "pump-7", "--time", "StartTime", "--png", png)
        self.assertEqual(r.returncode, 0, r.stderr)
        assert_picture(self, png, 1200, 800)

    def test_trend_marks_the_alarms_the_service_raised(self):
        # Files the trained model judges, and one row stored without a judgement.
        before = len(self.alarms.get())
        for c in (1, 2, 3):
            name = "judged_%d.bin" % c
            rig.write_class_file(name, c, seed=7000 + c)
            analyse(name, "pump-8", "1796860%03d" % c)
        reports = self.alarms.wait(before + 3)
        rig.wait_until(lambda: len([x for x in rig.read_rows() if x["target"] == "pump-8"]) == 3,
                       message="the judged rows")
        rig.sql(INSERT_ROW, ("1796861000", "e", "pump-8", 0, "1,2,3,4,5,6,7,8,9,10",
                             "1,2,3,4,5,6,7,8,9,10", "1,2,3,4,5,6,7,8,9,10"))
        kept = dict(rig.sql("SELECT row_id, typealarm FROM AlarmReport WHERE target = 'pump-8'"))
        self.assertEqual(len(kept), 3)
        self.assertEqual(sorted(kept.values()),
                         sorted(int(json.loads(x)["typealarm"]) for x in reports[before:]))
        # Epoch StartTime: the default time; every judged row carries its alarm, the other none.
        r = tool("trend", "--target", "pump-8", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        points = json.loads(r.stdout)
        self.assertEqual(len(points), 4)
        self.assertTrue(all("StartTime" in p for p in points))
        self.assertEqual({p["id"]: p["typealarm"] for p in points if p["id"] in kept}, kept)
        self.assertEqual([p["typealarm"] for p in points if p["id"] not in kept], [None])


class BadInput(unittest.TestCase):
    """Each bad input gives one error line, its exit status and no output file."""

    def setUp(self):
        rig.reset_home()
        self.dir = os.path.join(rig.scratch_dir(), "bad")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def database(self, name, rows=(), table=True):
        con = sqlite3.connect(self.path(name))
        if table:
            con.execute(CREATE)
            text = ",".join(["1"] * 10)
            con.executemany("INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, "
                            "Label, x, y, z) VALUES (?,?,?,?,?,?,?)",
                            [(s, "e", t, lab, text, text, text) for s, t, lab in rows])
        else:
            con.execute("CREATE TABLE other(a)")
        con.commit()
        con.close()
        return self.path(name)

    def test_bad_inputs(self):
        good = rig.write_class_file("good.bin", 2, seed=1, n=2000)
        nan = rig.write_vibration_file("nan.bin", [0.1] * 99 + [math.nan] + [0.1] * 100)
        models = os.path.join(self.dir, "models")
        os.makedirs(models)
        for name in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
            self.write(os.path.join("models", name), b"not a model file")
        half = os.path.join(self.dir, "half")
        os.makedirs(half)
        self.write(os.path.join("half", "scaler_mean.dat"), b"\x00")
        unlabelled = self.database("unlabelled.db", [("s", "pump", 0)] * 6)
        labelled = self.database("labelled.db", [("s", "pump", 1)] * 2)
        notable = self.database("notable.db", table=False)
        garbage = self.write("garbage.db", b"this is no database" * 100)
        empty = self.write("empty.bin", b"")
        odd = self.write("odd.bin", b"\x00" * 239)
        plain_file = self.write("plain", b"x")
        missing_db = self.path("missing.db")
        png = self.path("out.png")
        cases = [
            # name, arguments, exit status, error pattern
            ("data file of 0 bytes", ["inspect", empty, "--png", png], 2, "empty"),
            ("data file not whole blocks", ["inspect", odd, "--png", png], 2, "240-byte"),
            ("data file missing", ["inspect", self.path("none.bin")], 2, "no data file"),
            ("NaN sample", ["inspect", nan, "--png", png], 2, "not a finite number"),
            ("corrupt model files", ["inspect", good, "--model-dir", models, "--png", png], 2,
             "cannot be loaded"),
            ("incomplete model files", ["inspect", good, "--model-dir", half], 2,
             "cannot be loaded"),
            ("model folder without model files", ["inspect", good, "--model-dir", self.dir,
                                                  "--png", png], 2, "no model files"),
            ("two data files", ["inspect", good, good], 1, "exactly one"),
            ("shaft speed 0", ["inspect", good, "--rpm", "0", "--png", png], 1, "--rpm wants"),
            ("shaft speed not a number", ["inspect", good, "--rpm", "fast"], 1, "--rpm wants"),
            ("bearing of two values", ["inspect", good, "--rpm", "1500", "--bearing", "9,7.9"],
             1, "--bearing wants"),
            ("ball wider than the pitch", ["inspect", good, "--rpm", "1500", "--bearing",
                                           "9,40,8"], 1, "--bearing wants"),
            ("half a ball", ["inspect", good, "--rpm", "1500", "--bearing", "8.5,7.9,39"], 1,
             "--bearing wants"),
            ("contact angle 90", ["inspect", good, "--rpm", "1500", "--bearing", "9,7.9,39,90"],
             1, "--bearing wants"),
            ("bearing without speed", ["inspect", good, "--bearing", "9,7.9,39", "--png", png], 1,
             "--bearing needs the shaft speed"),
            ("orders without speed", ["inspect", good, "--orders", "3,5,2,0.4"], 1,
             "--orders needs the shaft speed"),
            ("three orders", ["inspect", good, "--rpm", "1500", "--orders", "3,5,2"], 1,
             "--orders wants"),
            ("an order below 0", ["inspect", good, "--rpm", "1500", "--orders", "3,5,-2,0.4"], 1,
             "--orders wants"),
            ("bearing and orders", ["inspect", good, "--rpm", "1500", "--bearing", "9,7.9,39",
                                    "--orders", "3,5,2,0.4"], 1, "not both"),
            ("fmax 0", ["inspect", good, "--fmax", "0", "--png", png], 1, "--fmax wants"),
            ("fmax above half the rate", ["inspect", good, "--fmax", "1000.5"], 1,
             "--fmax wants"),
            ("picture under a file", ["inspect", good, "--png", plain_file + "/x.png"], 2,
             "cannot write the picture"),
            ("picture is a folder", ["inspect", good, "--png", self.dir], 2, "folder"),
            ("picture in a missing folder", ["trend", "--target", "pump", "--db", unlabelled,
                                             "--png", self.path("no/dir/x.png")], 2,
             "cannot write the picture"),
            ("bad picture size", ["inspect", good, "--png", png, "--size", "10x10"], 1, "--size"),
            ("missing database, evaluate", ["evaluate", "--db", missing_db], 2,
             "no feature database"),
            ("missing database, trend", ["trend", "--target", "pump", "--db", missing_db], 2,
             "no feature database"),
            ("database without the table", ["trend", "--target", "pump", "--db", notable], 2,
             "has no table"),
            ("not a database", ["evaluate", "--db", garbage, "--png", png], 2, "database"),
            ("unknown target", ["trend", "--target", "fan", "--db", unlabelled, "--png", png], 1,
             "no rows of target 'fan'.*targets: pump"),
            ("target missing", ["trend", "--db", unlabelled], 1, "--target"),
            ("unknown feature", ["trend", "--target", "pump", "--feature", "RMS", "--db",
                                 unlabelled], 1, "unknown feature"),
            ("StartTime not a time", ["trend", "--target", "pump", "--time", "StartTime",
                                      "--db", unlabelled, "--png", png], 2, "reads as a time"),
            ("no labelled rows", ["evaluate", "--db", unlabelled, "--png", png], 2,
             "no usable labelled rows"),
            ("fewer samples than folds", ["evaluate", "--db", labelled, "--folds", 7], 2,
             "too few"),
            ("one fold", ["evaluate", "--db", labelled, "--folds", 1], 1, "--folds"),
            ("folds not a number", ["evaluate", "--db", labelled, "--folds", "many"], 1,
             "--folds"),
        ]
        for name, args, status, pattern in cases:
            with self.subTest(name):
                r = tool(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertRegex(r.stderr, "^torvoctl: .*" + pattern)
                self.assertEqual(r.stdout, "")
                self.assertFalse(os.path.exists(png), "no picture after a failure")
                self.assertEqual(glob.glob(os.path.join(self.dir, "**", ".*"), recursive=True),
                                 [], "no temporary file left")
        self.assertFalse(os.path.exists(missing_db), "a missing database is not created")

    def test_failure_keeps_an_existing_picture(self):
        png = self.write("old.png", b"old picture")
        r = tool("inspect", self.write("odd.bin", b"\x01" * 239), "--png", png)
        self.assertEqual(r.returncode, 2)
        with open(png, "rb") as f:
            self.assertEqual(f.read(), b"old picture")


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
