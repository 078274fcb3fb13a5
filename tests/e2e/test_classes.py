"""Named classes with alarm levels: the service trains one model per file and reports the
predicted class's level; without a class table everything stays as it was."""

import hashlib
import json
import os
import re
import unittest

import rig

STARTED = re.compile(r"\] : Training (\d+) started$", re.M)
ENDED = re.compile(r"\] : Training \d+ ended after [\d.]+ s$", re.M)
CLASS_TABLE = ("CREATE TABLE IF NOT EXISTS LabelClass (label INTEGER PRIMARY KEY CHECK (label <> 0),"
               " name TEXT NOT NULL, alarm INTEGER NOT NULL CHECK (alarm BETWEEN 0 AND 3))")
ROW_MODEL_FILES = ("rf_classes.dat", "row_scaler_mean.dat", "row_scaler_std.dat")


def analyse(svc, files):
    """Analyses (name, signal class, seed) files with target = name; returns {target: type}."""
    before = len(rig.read_rows())
    with rig.AlarmListener() as alarms:
        for name, cls, seed in files:
            rig.write_class_file(name, cls, seed)
            rig.send_command(rig.analysis_command(name, name), linger=0)
        rig.wait_rows(before + len(files), timeout=120)
        reports = [json.loads(r) for r in alarms.wait(len(files))] if svc.predicting else []
    return {r["target"]: r["typealarm"] for r in reports}


def label_rows(label_of):
    """Sets Label from the signal class each stored row's target was written with."""
    for row in rig.read_rows():
        cls = int(row["target"].split("-")[1])
        rig.sql("UPDATE RamdomForestFeatureValue SET Label=? WHERE id=?",
                (label_of.get(cls, 0), row["id"]))


def set_classes(classes):
    rig.sql(CLASS_TABLE)
    rig.sql("DELETE FROM LabelClass")
    for label, name, alarm in classes:
        rig.sql("INSERT INTO LabelClass VALUES (?,?,?)", (label, name, alarm))


def retrain(svc):
    done = len(ENDED.findall(svc.log()))
    rig.send_command(rig.train_command(), linger=0)
    rig.wait_until(lambda: len(ENDED.findall(svc.log())) > done, timeout=300,
                   message="the retrain to end")


def latest_record():
    rows = rig.sql("SELECT model, labelled_rows, samples, classes, trees, test_accuracy, recall,"
                   " model_hash FROM ModelTraining ORDER BY id DESC LIMIT 1")
    keys = ("model", "labelled_rows", "samples", "classes", "trees", "test_accuracy", "recall",
            "model_hash")
    return dict(zip(keys, rows[0]))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def training_files(per_class, classes=(1, 2, 3), seed=100):
    return [("train-%d-%02d" % (c, i), c, seed + 10 * i + c) for c in classes
            for i in range(per_class)]


def fresh_files(per_class, classes=(1, 2, 3), seed=5000):
    return [("live-%d-%02d" % (c, i), c, seed + 10 * i + c) for c in classes
            for i in range(per_class)]


class ClassesTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def run_scenario(self, label_of, classes, train_per_class=15):
        """Stores and labels training files, sets the class table, retrains; returns the
        service (still running) with its predictions switched on."""
        svc = rig.Service()
        svc.start()
        svc.predicting = False
        analyse(svc, training_files(train_per_class))
        label_rows(label_of)
        if classes is not None:
            set_classes(classes)
        retrain(svc)
        svc.predicting = True
        return svc

    def test_scenarios(self):
        # signal class -> label; class table; signal class -> the typealarm its files must report
        scenarios = [
            ("healthy as a class of level 0", {1: 1, 2: 3, 3: 4},
             [(1, "healthy", 0), (3, "outer race, early", 1), (4, "outer race, severe", 3)],
             {1: "0", 2: "1", 3: "3"}),
            ("two fault classes of one level", {1: 1, 2: 3, 3: 4},
             [(1, "healthy", 0), (3, "inner", 2), (4, "outer", 2)],
             {1: "0", 2: "2", 3: "2"}),
        ]
        for name, label_of, classes, expected in scenarios:
            with self.subTest(name):
                rig.reset_home()
                svc = self.run_scenario(label_of, classes)
                try:
                    self.assertTrue("Begin Train RamdomForestModel by class" in svc.log(),
                                    "a class training in the log")
                    for f in ROW_MODEL_FILES:
                        self.assertTrue(os.path.exists(os.path.join(svc.workdir, f)), f)
                    record = latest_record()
                    self.assertEqual(record["model"], "classes")
                    self.assertEqual((record["labelled_rows"], record["samples"], record["trees"]),
                                     (45, 45, 100))
                    self.assertEqual(json.loads(record["classes"]),
                                     [{"label": l, "name": n, "alarm": a, "rows": 15}
                                      for l, n, a in classes])
                    self.assertEqual(sorted(json.loads(record["recall"])), ["1", "3", "4"])
                    self.assertGreater(record["test_accuracy"], 0.5)
                    self.assertEqual(record["model_hash"],
                                     sha256(os.path.join(svc.workdir, "rf_classes.dat")))
                    reports = analyse(svc, fresh_files(5))
                    for target, typealarm in reports.items():
                        cls = int(target.split("-")[1])
                        self.assertEqual(typealarm, expected[cls], target)
                finally:
                    svc.stop()

    def test_a_class_model_that_cannot_be_saved_changes_neither_model_nor_table(self):
        classes = [(1, "healthy", 0), (3, "early", 1), (4, "severe", 3)]
        svc = self.run_scenario({1: 1, 2: 3, 3: 4}, classes)
        try:
            records = rig.sql("SELECT count(*) FROM ModelTraining")
            # The keeper renumbers the classes, and the new model cannot be written.
            label_rows({1: 11, 2: 13, 3: 14})
            set_classes([(10 + label, name, alarm) for label, name, alarm in classes])
            os.mkdir(os.path.join(svc.workdir, "rf_classes.dat.tmp"))
            retrain(svc)
            self.assertIn("[train] save random-forest model failed", svc.stdout())
            self.assertEqual(rig.sql("SELECT count(*) FROM ModelTraining"), records)
            # The old model with its own table: a new model read through the old table would
            # name classes the table lacks.
            reports = analyse(svc, fresh_files(2))
            self.assertEqual(len(reports), 6)
            for target, typealarm in reports.items():
                self.assertEqual(typealarm, {1: "0", 2: "1", 3: "3"}[int(target.split("-")[1])],
                                 target)
        finally:
            svc.stop()

    def test_a_class_with_few_rows_or_no_level_zero_warns(self):
        svc = self.run_scenario({1: 1, 2: 3, 3: 5},
                                [(1, "early", 1), (3, "late", 2), (9, "none", 3)],
                                train_per_class=6)
        try:
            log = svc.log()[-4000:]
            self.assertIn("Warning: class 1 has only 6 labelled rows", log)
            self.assertIn("Warning: no class of alarm level 0 has rows", log)
            # A class without rows is counted, not named: a table may hold thousands.
            self.assertIn("Classes without labelled rows: 1 of 3", log)
            self.assertNotIn('class 9 "none"', svc.log())
            self.assertIn("6 labelled rows take no part: their labels (5) are not in the class "
                          "table", log)
        finally:
            svc.stop()

    def test_a_class_of_one_row_trains_and_warns(self):
        svc = rig.Service()
        svc.start()
        svc.predicting = False
        try:
            analyse(svc, training_files(6))
            label_rows({1: 1, 2: 2, 3: 3})
            rig.sql("UPDATE RamdomForestFeatureValue SET Label=0 WHERE Label=3 AND id <>"
                    " (SELECT MIN(id) FROM RamdomForestFeatureValue WHERE Label=3)")
            set_classes([(1, "healthy", 0), (2, "early", 1), (3, "once", 3)])
            retrain(svc)
            self.assertIn("Warning: class 3 has only 1 labelled rows", svc.log())
            self.assertNotIn("has no training row", svc.stdout())
            record = latest_record()
            self.assertEqual((record["model"], record["labelled_rows"]), ("classes", 13))
            self.assertEqual([c["rows"] for c in json.loads(record["classes"])], [6, 6, 1])
            # The one row trained: it is not in the test share, whose recall lists 1 and 2.
            self.assertEqual(sorted(json.loads(record["recall"])), ["1", "2"])
        finally:
            svc.stop()

    def test_without_a_class_table_the_per_axis_model_decides(self):
        svc = self.run_scenario({1: 1, 2: 2, 3: 3}, None)
        try:
            self.assertFalse("by class" in svc.log(), "a class training in the log")
            for f in ROW_MODEL_FILES:
                self.assertFalse(os.path.exists(os.path.join(svc.workdir, f)), f)
            for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
                self.assertTrue(os.path.exists(os.path.join(svc.workdir, f)), f)
            record = latest_record()
            self.assertEqual((record["model"], record["labelled_rows"], record["samples"]),
                             ("axis", 45, 135))
            self.assertEqual(json.loads(record["classes"]),
                             [{"label": l, "rows": 15} for l in (1, 2, 3)])
            self.assertEqual(record["model_hash"],
                             sha256(os.path.join(svc.workdir, "rf_model.dat")))
            reports = analyse(svc, fresh_files(1))
            self.assertEqual(len(reports), 3)
            self.assertTrue("x轴测试样本预测类别" in svc.log(), "per-axis predictions in the log")
        finally:
            svc.stop()

    def test_removing_the_table_switches_back_at_the_next_training(self):
        svc = self.run_scenario({1: 1, 2: 3, 3: 4}, [(1, "healthy", 0), (3, "a", 1), (4, "b", 3)])
        try:
            rig.sql("DELETE FROM LabelClass")
            retrain(svc)
            reports = analyse(svc, fresh_files(1))
            # Per-axis again: classes as numbers, so the healthy label 1 raises alarm 1.
            self.assertEqual(reports["live-1-00"], "1")
            self.assertTrue("x轴测试样本预测类别" in svc.log().split("Begin Train")[-1],
                            "per-axis predictions after the last training")
        finally:
            svc.stop()


def history():
    if not rig.sql("SELECT name FROM sqlite_master WHERE name='AlarmReport'"):
        return []
    return rig.sql("SELECT row_id, target, startIds, endIds, typealarm, delivered, model, pred_x,"
                   " class FROM AlarmReport ORDER BY id")


class AlarmHistoryTest(unittest.TestCase):
    """Every alarm decision is kept with its row, and says whether the report arrived."""

    def setUp(self):
        rig.reset_home()

    def trained_service(self, classes):
        svc = ClassesTest.run_scenario(self, {1: 1, 2: 3, 3: 4}, classes, train_per_class=10)
        return svc

    def test_history_matches_rows_and_reports(self):
        for name, classes, model in [
                ("class model", [(1, "healthy", 0), (3, "a", 1), (4, "b", 3)], "classes"),
                ("per-axis model", None, "axis")]:
            with self.subTest(name):
                rig.reset_home()
                svc = self.trained_service(classes)
                try:
                    reports = analyse(svc, fresh_files(2))
                    by_target = {r["target"]: r for r in rig.read_rows()}
                    entries = history()
                    self.assertEqual(len(entries), 6)
                    for row_id, target, start, end, typealarm, delivered, used, x, cls in entries:
                        self.assertEqual(by_target[target]["id"], row_id)
                        self.assertEqual((start, end), ("s1", "e1"))
                        self.assertEqual(str(typealarm), reports[target])
                        self.assertEqual((delivered, used), (1, model))
                        # The per-axis model's predictions, or the class model's class.
                        self.assertEqual((x is None, cls is None),
                                         (model == "classes", model == "axis"))
                    self.assert_decisions_as_logged(svc, classes)
                finally:
                    svc.stop()

    def assert_decisions_as_logged(self, svc, classes):
        """The stored class, score and axis predictions are the very values each decision
        logged, each in its own column, and a class's entry reports that class's level."""
        since = svc.log()[list(ENDED.finditer(svc.log()))[-1].end():]
        if classes is not None:
            level = {label: alarm for label, _, alarm in classes}
            logged = sorted((int(c), s) for c, s in
                            re.findall(r"文件预测类别: (-?\d+) \([^)]*\) score (\S+)$", since,
                                       re.M))
            stored = rig.sql("SELECT class, printf('%.3f', score), typealarm, typeof(class)"
                             " FROM AlarmReport ORDER BY class, score")
            self.assertEqual(sorted((c, s) for c, s, _, _ in stored), logged)
            for cls, score, typealarm, kind in stored:
                self.assertEqual((kind, typealarm), ("integer", level[cls]), (cls, score))
        else:
            for axis in "xyz":
                logged = sorted(float(v) for v in
                                re.findall(axis + r"轴测试样本预测类别: (\S+)$", since, re.M))
                stored = sorted(r[0] for r in rig.sql("SELECT pred_%s FROM AlarmReport" % axis))
                self.assertEqual(stored, logged, axis)

    def test_undelivered_reports_and_failed_rows(self):
        svc = self.trained_service([(1, "healthy", 0), (3, "a", 1), (4, "b", 3)])
        try:
            # No listener: the report is not delivered, the row and its entry are kept.
            rig.write_class_file("lost-3-0", 3, seed=77)
            rig.send_command(rig.analysis_command("lost-3-0", "lost-3-0"), linger=0)
            rig.wait_until(lambda: any(r[1] == "lost-3-0" for r in history()),
                           message="the undelivered entry")
            entry = [r for r in history() if r[1] == "lost-3-0"][0]
            self.assertEqual((entry[4], entry[5]), (3, 0))
            # A row the database refuses leaves no entry either.
            rig.sql("CREATE TRIGGER refuse BEFORE INSERT ON RamdomForestFeatureValue "
                    "WHEN NEW.target = 'refused-1-0' BEGIN SELECT RAISE(ABORT, 'no'); END")
            with rig.AlarmListener() as alarms:
                rig.write_class_file("refused-1-0", 1, seed=78)
                rig.send_command(rig.analysis_command("refused-1-0", "refused-1-0"), linger=0)
                alarms.wait(1)
                svc.wait_stderr("Insert failed!")
            self.assertFalse([r for r in history() if r[1] == "refused-1-0"])
            self.assertFalse([r for r in rig.read_rows() if r["target"] == "refused-1-0"])
        finally:
            svc.stop()

    def test_kill9_mid_burst_leaves_history_and_rows_agreeing(self):
        svc = self.trained_service(None)
        before = len(rig.read_rows())
        with rig.AlarmListener():
            for name, cls, seed in fresh_files(20):
                rig.write_class_file(name, cls, seed)
                rig.send_command(rig.analysis_command(name, name), linger=0)
            rig.wait_until(lambda: len(rig.read_rows()) >= before + 10, timeout=120,
                           message="half the burst stored")
            svc.kill9()
        rows = {r["id"] for r in rig.read_rows() if r["target"].startswith("live-")}
        self.assertEqual(rows, {r[0] for r in history()})
        self.assertTrue(rig.integrity_ok())


if __name__ == "__main__":
    rig.main()
