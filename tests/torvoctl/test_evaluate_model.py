"""torvoctl evaluate --model against the running service: for the files the service analysed
and reported, the tool's decisions and file-level counts are the service's own."""

import glob
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import random
import time
import unittest

import pngcheck
import rig
import test_classes as service
import test_evaluate

TOOL = os.environ.get("TORVOCTL_BINARY", "")
NUM_CLASSES = 4  # the per-axis model's classes 0 .. 4


def evaluate(*args):
    return subprocess.run([TOOL, "evaluate", "--db", rig.DB_PATH] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=600)


def live_files():
    """Files whose three axes come from one signal class, and files whose axes disagree, so the
    per-axis decision and the class model have something to decide."""
    axes = [(1, 1, 1), (2, 2, 2), (3, 3, 3), (1, 1, 1), (2, 2, 2), (3, 3, 3),
            (1, 2, 1), (1, 1, 3), (2, 3, 2), (3, 1, 1), (1, 3, 2), (2, 1, 1)]
    return [("live-%d-%02d" % (x, i), (x, y, z), 7000 + 10 * i) for i, (x, y, z) in
            enumerate(axes)]


def analyse_live(files):
    """Analyses the files (target = name); returns {target: typealarm} as the listener got it."""
    before = len(rig.read_rows())
    with rig.AlarmListener() as alarms:
        for name, classes, seed in files:
            rig.write_vibration_file(name, *[rig.class_signal(c, 4000, seed + a)
                                             for a, c in enumerate(classes)])
            rig.send_command(rig.analysis_command(name, name), linger=0)
        rig.wait_rows(before + len(files), timeout=120)
        reports = [json.loads(r) for r in alarms.wait(len(files))]
    return {r["target"]: int(r["typealarm"]) for r in reports}


def utc_now():
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())


def class_of(label):
    # The service's training report's rounding of a label, clamped to its classes.
    return min(max(label, 0), NUM_CLASSES)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class EvaluateModel(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_decisions_are_what_the_service_reported(self):
        cases = [
            # name, signal class -> label, class table (None: the per-axis model)
            ("per-axis model", {1: 1, 2: 2, 3: 3}, None),
            ("class model", {1: 1, 2: 3, 3: 4},
             [(1, "healthy", 0), (3, "outer race, early", 1), (4, "outer race, severe", 3)]),
        ]
        for name, label_of, classes in cases:
            with self.subTest(name):
                rig.reset_home()
                self.check_case(label_of, classes)

    def check_case(self, label_of, classes):
        svc = rig.Service()
        svc.start()
        try:
            svc.predicting = False
            service.analyse(svc, service.training_files(10))
            service.label_rows(label_of)
            if classes is not None:
                service.set_classes(classes)
            # Every training row stored in a second before the one the training is recorded in.
            newest = max(r["created_at"] for r in rig.read_rows())
            rig.wait_until(lambda: utc_now() > newest, message="the next second")
            service.retrain(svc)
            trained_at = rig.sql("SELECT trained_at FROM ModelTraining ORDER BY id DESC "
                                 "LIMIT 1")[0][0]
            reported = analyse_live(live_files())
            # The keeper labels the new files by their x axis's signal class.
            live = {r["id"]: r for r in rig.read_rows() if r["target"].startswith("live-")}
            for row in live.values():
                rig.sql("UPDATE RamdomForestFeatureValue SET Label=? WHERE id=?",
                        (label_of[int(row["target"].split("-")[1])], row["id"]))
            labels = {r["id"]: r["Label"] for r in rig.read_rows()}
            history = {row_id: (typealarm, cls) for row_id, _, _, _, typealarm, _, _, _, cls
                       in service.history()}
            self.assertEqual(set(history), set(live))

            r = evaluate("--model", svc.workdir, "--created-from", trained_at, "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            d = json.loads(r.stdout)
            self.assertEqual(d["model"], "axis" if classes is None else "classes")
            self.assertEqual((d["grouping"], d["trained_at"], d["rows"]),
                             ("model", trained_at, len(live)))
            decided = {f["id"]: f for f in d["decisions"]}
            self.assertEqual(set(decided), set(live))
            level = {l: a for l, _, a in classes or []}
            cells = {}
            for row_id, row in live.items():
                f = decided[row_id]
                self.assertEqual(f["label"], labels[row_id])
                self.assertEqual(f["typealarm"], reported[row["target"]], row["target"])
                self.assertEqual(f["typealarm"], history[row_id][0], row["target"])
                if classes is None:
                    key = (class_of(labels[row_id]), history[row_id][0])
                else:
                    self.assertEqual(f["predicted_class"], history[row_id][1], row["target"])
                    self.assertEqual(f["level"], level[labels[row_id]])
                    key = (labels[row_id], history[row_id][1])
                cells[key] = cells.get(key, 0) + 1
            confusion = d["file"]["confusion"]
            got = {(t, p): n for t, counts in zip(confusion["classes"], confusion["counts"])
                   for p, n in zip(confusion["classes"], counts) if n}
            self.assertEqual(got, cells)
            if classes is not None:
                false_alarms = sum(1 for i in live if level[labels[i]] == 0 and history[i][0])
                self.assertEqual(d["alarm"]["false_alarms"], false_alarms)

            # The text and the picture tell the same file level.
            png = os.path.join(rig.scratch_dir(), "model.png")
            r = evaluate("--model", svc.workdir, "--created-from", trained_at, "--png", png)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Accuracy: %.4f (%d of %d)" % (d["file"]["accuracy"],
                                                         d["file"]["correct"], len(live)),
                          r.stdout)
            self.assertEqual(pngcheck.decode(png)[:2], (1200, 800))
            # Without the time bound the training rows come in, and a warning says so.
            r = evaluate("--model", svc.workdir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.splitlines(), [
                "torvoctl: Warning: 30 of the %d evaluated rows were stored before the model's "
                "training (%s UTC) and may have been in its training set; --created-from '%s' "
                "evaluates only the rows stored since" % (30 + len(live), trained_at, trained_at)])
        finally:
            svc.stop()
        # The copy of a stopped service's database in the rollback journal stays as it was.
        path = os.path.join(rig.scratch_dir(), "rollback.db")
        for suffix in ("", "-wal"):
            if os.path.exists(rig.DB_PATH + suffix):
                shutil.copy(rig.DB_PATH + suffix, path + suffix)
        con = sqlite3.connect(path)
        con.execute("PRAGMA journal_mode=DELETE")
        con.close()
        before = digest(path)
        r = subprocess.run([TOOL, "evaluate", "--db", path, "--model", svc.workdir, "--csv"],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((digest(path), sorted(glob.glob(path + "*"))), (before, [path]))
        os.remove(path)

    def test_refusals(self):
        svc_dir = os.path.join(rig.scratch_dir(), "model")
        os.makedirs(svc_dir, exist_ok=True)
        test_evaluate.write_db(rig.DB_PATH, test_evaluate.separable(random.Random(1), 30))
        broken = os.path.join(rig.scratch_dir(), "broken")
        os.makedirs(broken, exist_ok=True)
        for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
            with open(os.path.join(broken, f), "wb") as out:
                out.write(b"\x07not a model")
        cases = [
            ("with --group", ["--model", "--group", "target"], 1, "--model .*--group"),
            ("with --folds", ["--model", "--folds", "3"], 1, "--model .*--folds"),
            ("with --holdout-after", ["--model", "--holdout-after", "2026-12-20"], 1,
             "--model .*--holdout-after"),
            ("two folders", ["--model", svc_dir, "--model-dir", svc_dir], 1, "--model takes one model folder"),
            ("a folder without --model", [svc_dir], 1, "takes no arguments"),
            ("no model files", ["--model", svc_dir], 2, "no model files .* in " + svc_dir),
            ("no such folder", ["--model", svc_dir + "/none"], 2, "no model folder"),
            ("unreadable model files", ["--model", broken], 2,
             "the model files in %s cannot be loaded" % broken),
        ]
        for name, args, status, pattern in cases:
            with self.subTest(name):
                r = evaluate(*args)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertRegex(r.stderr, "^torvoctl: evaluate: " + pattern)
        r = subprocess.run([TOOL, "evaluate", "--help"], capture_output=True, text=True)
        self.assertIn("--model", r.stdout)
        self.assertIn("model files missing or unreadable", r.stdout)


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
