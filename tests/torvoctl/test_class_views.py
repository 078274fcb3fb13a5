"""What the keeper's tool shows of named classes: status (last alarms, the model record, only data
files counted), evaluate with a class table (the class model and its alarm view), train naming
the classes it used."""

import json
import os
import random
import re
import sqlite3
import tempfile
import unittest

import rig
from test_data_commands import NOTHING_LISTENS, TOOL, fixture_rows, make_db, tool
from test_evaluate import T0, HOUR, stored_day, text, write_db

CLASS_TABLE = ("CREATE TABLE IF NOT EXISTS LabelClass (label INTEGER PRIMARY KEY CHECK (label <> 0),"
               " name TEXT NOT NULL, alarm INTEGER NOT NULL CHECK (alarm BETWEEN 0 AND 3))")
ALARM_TABLE = ("CREATE TABLE IF NOT EXISTS AlarmReport (id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "row_id INTEGER NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, target TEXT "
               "NOT NULL, startIds TEXT NOT NULL, endIds TEXT NOT NULL, typealarm INTEGER NOT "
               "NULL, delivered INTEGER NOT NULL, model TEXT NOT NULL, pred_x REAL, pred_y REAL, "
               "pred_z REAL, class INTEGER, score REAL)")
MODEL_TABLE = ("CREATE TABLE IF NOT EXISTS ModelTraining (id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "trained_at TEXT DEFAULT CURRENT_TIMESTAMP, model TEXT NOT NULL, labelled_rows "
               "INTEGER NOT NULL, samples INTEGER NOT NULL, classes TEXT NOT NULL, trees INTEGER "
               "NOT NULL, test_accuracy REAL, recall TEXT NOT NULL, model_hash TEXT NOT NULL)")
TABLE = [(1, "healthy", 0), (2, "outer race, early", 1), (3, "outer race, severe", 3)]


def set_classes(db, classes):
    con = sqlite3.connect(db)
    con.execute(CLASS_TABLE)
    con.executemany("INSERT INTO LabelClass VALUES (?,?,?)", classes)
    con.commit()
    con.close()


class StatusTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.db = os.path.join(rig.PI, "f.db")
        make_db(self.db, fixture_rows())

    def status(self, *args):
        r = tool("status", "--db", self.db, "--model-dir", rig.PI, *args)
        # No service runs here: the whole report, then status 2.
        self.assertEqual((r.returncode, r.stderr), (2, NOTHING_LISTENS))
        return r.stdout

    def test_last_alarms_and_the_model_record(self):
        con = sqlite3.connect(self.db)
        con.execute(ALARM_TABLE)
        con.execute(MODEL_TABLE)
        # target, hours ago, type, delivered
        for target, ago, typealarm, delivered in [
                ("pump-1", 50, 2, 0),   # undelivered, but older than a day
                ("pump-1", 3, 0, 0),
                ("pump-1", 2, 0, 0),
                ("pump-1", 1, 3, 1),
                ("fan", 30, 1, 0),
                ("fan", 5, 2, 1)]:
            con.execute("INSERT INTO AlarmReport (row_id, created_at, target, startIds, endIds, "
                        "typealarm, delivered, model, class, score) VALUES (1, datetime('now', "
                        "?), ?, 's', 'e', ?, ?, 'classes', 1, 0.9)",
                        ("-%d hours" % ago, target, typealarm, delivered))
        classes = [{"label": 1, "name": "healthy", "alarm": 0, "rows": 15},
                   {"label": 3, "name": "outer race", "alarm": 3, "rows": 12}]
        for model, accuracy in (("axis", 0.5), ("classes", 0.9259)):
            con.execute("INSERT INTO ModelTraining (trained_at, model, labelled_rows, samples, "
                        "classes, trees, test_accuracy, recall, model_hash) VALUES "
                        "('2026-12-20 10:00:0%d', ?, 27, 27, ?, 100, ?, ?, ?)"
                        % (model == "classes"),
                        (model, json.dumps(classes), accuracy, '{"1":1,"3":0.8333}', "ab" * 32))
        con.commit()
        ages = {t: c for t, c in con.execute("SELECT target, MAX(created_at) FROM AlarmReport "
                                             "GROUP BY target")}
        con.close()
        s = json.loads(self.status("--json"))
        self.assertEqual(s["alarms"], {"readable": True, "targets": [
            {"target": "fan", "last_type": 2, "last_at": ages["fan"], "undelivered_24h": 0},
            {"target": "pump-1", "last_type": 3, "last_at": ages["pump-1"],
             "undelivered_24h": 2}]})
        self.assertEqual(s["model"]["last_training"], {
            "trained_at": "2026-12-20 10:00:01", "model": "classes", "labelled_rows": 27,
            "samples": 27, "classes": classes, "trees": 100, "test_accuracy": 0.9259,
            "recall": {"1": 1, "3": 0.8333}, "model_hash": "ab" * 32})
        out = self.status()
        self.assertIn("  %-16s type 2 at %s (UTC), 0 undelivered\n" % ("fan:", ages["fan"]), out)
        self.assertIn("  %-16s type 3 at %s (UTC), 2 undelivered -- see torvoctl alarms "
                      "--undelivered\n" % ("pump-1:", ages["pump-1"]), out)
        self.assertIn("  last training 2026-12-20 10:00:01 (UTC): model per file by class from "
                      "27 labelled rows (27 samples), 100 trees, test accuracy 0.9259\n"
                      "    classes 1 healthy (level 0, 15 rows), 3 outer race (level 3, 12 rows)\n"
                      "    recall  1 healthy 1.0000, 3 outer race 0.8333\n"
                      "    model file sha256 " + "ab" * 32 + "\n", out)

    def test_a_record_of_thousands_of_classes_shows_a_screenful(self):
        con = sqlite3.connect(self.db)
        con.execute(MODEL_TABLE)
        classes = [{"label": l, "name": "n%03d" % l + "x" * 196, "alarm": 1, "rows": 0}
                   for l in range(10, 5010)]
        classes[4000]["rows"] = 7  # a class that trained is listed before those that did not
        recall = {str(l): 0.5 for l in range(10, 5010)}
        con.execute("INSERT INTO ModelTraining (model, labelled_rows, samples, classes, trees, "
                    "test_accuracy, recall, model_hash) VALUES ('classes', 7, 7, ?, 100, 0.5, ?,"
                    " ?)", (json.dumps(classes), json.dumps(recall), "ab" * 32))
        con.commit()
        con.close()
        out = self.status()
        self.assertLess(len(out), 16 * 1024)
        line = [l for l in out.splitlines() if l.startswith("    classes ")][0]
        self.assertTrue(line.startswith("    classes 4010 n4010x"), line[:40])
        self.assertTrue(line.endswith(", and 4980 more (--json lists all)"), line[-60:])
        self.assertEqual(line.count("(level 1, "), 20)
        line = [l for l in out.splitlines() if l.startswith("    recall  ")][0]
        self.assertTrue(line.endswith(", and 4980 more"), line[-60:])
        self.assertEqual(len(json.loads(self.status("--json"))["model"]["last_training"]
                             ["classes"]), 5000)

    def test_alarms_show_what_a_hand_made_history_holds(self):
        con = sqlite3.connect(self.db)
        con.execute("CREATE TABLE AlarmReport (id INTEGER PRIMARY KEY, row_id, created_at, "
                    "target, startIds, endIds, typealarm, delivered, model, pred_x, pred_y, "
                    "pred_z, class, score)")
        con.executemany("INSERT INTO AlarmReport VALUES (?, 1, '2026-12-20 10:00:00', 'pump', "
                        "'s', 'e', ?, ?, 'classes', NULL, NULL, NULL, 1, 0.5)",
                        [(1, 2, 1), (2, "x", 7), (3, 9, 0), (4, None, "later")])
        con.commit()
        con.close()
        r = tool("alarms", "--db", self.db, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([(e["typealarm"], e["delivered"]) for e in json.loads(r.stdout)],
                         [(2, True), ("x", "7"), ("9", False), ("NULL", "later")])
        r = tool("alarms", "--db", self.db, "--csv")
        self.assertEqual([l.split(",")[6:8] for l in r.stdout.splitlines()[1:]],
                         [["2", "1"], ["x", "7"], ["9", "0"], ["NULL", "later"]])
        lines = tool("alarms", "--db", self.db).stdout.splitlines()[1:]
        self.assertEqual([l.split()[4:6] for l in lines],
                         [["2", "yes"], ["x", "7"], ["9", "NO"], ["NULL", "later"]])

    def test_status_and_classes_show_a_stored_value_that_is_none(self):
        con = sqlite3.connect(self.db)
        con.execute(ALARM_TABLE.replace("NOT NULL", ""))
        con.executemany("INSERT INTO AlarmReport (row_id, target, startIds, endIds, typealarm, "
                        "delivered, model) VALUES (1, ?, 's', 'e', ?, 0, 'axis')",
                        [("fan", 2), ("fan", "x"), ("pump", 3), ("pump", None), ("saw", 1)])
        # Past int's range and text: neither is a label, neither may count as unlabelled.
        con.execute("UPDATE RamdomForestFeatureValue SET Label = 4294967296 WHERE id = 1")
        con.execute("UPDATE RamdomForestFeatureValue SET Label = 'x' WHERE id = 2")
        rows = con.execute("SELECT COUNT(*) FROM RamdomForestFeatureValue WHERE Label = 0"
                           ).fetchone()[0]
        con.commit()
        con.close()
        set_classes(self.db, TABLE)
        text_out = self.status()
        self.assertRegex(text_out, r'fan: +type "x" \(no alarm type\)')
        self.assertRegex(text_out, r'pump: +type "NULL" \(no alarm type\)')
        self.assertRegex(text_out, r"saw: +type 1 at")
        self.assertIn(f"0 (unlabelled): {rows},", text_out)
        self.assertIn("2 with a Label that is no label", text_out)
        j = json.loads(self.status("--json"))
        self.assertEqual([(t["target"], t["last_type"], t.get("last_type_stored"))
                          for t in j["alarms"]["targets"]],
                         [("fan", None, "x"), ("pump", None, "NULL"), ("saw", 1, None)])
        self.assertEqual(j["database"]["rows_per_label"]["0"], rows)
        self.assertEqual(j["database"]["rows_unsound_label"], 2)
        r = tool("classes", "--db", self.db)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 rows hold a Label that is no label", r.stdout)

    def test_without_the_tables(self):
        s = json.loads(self.status("--json"))
        self.assertEqual(s["alarms"], {"readable": True, "targets": []})
        self.assertIsNone(s["model"]["last_training"])
        self.assertEqual([(f["name"], f["present"]) for f in s["model"]["class_model_files"]],
                         [("rf_classes.dat", False), ("row_scaler_mean.dat", False),
                          ("row_scaler_std.dat", False)])
        out = self.status()
        self.assertIn("alarms      none kept yet\n", out)
        self.assertIn("  last training: none recorded\n", out)

    def test_only_data_files_are_waiting(self):
        # The service's own database in the data directory, and the one --db names reached
        # through a link and through "..": none of their files is a data file.
        make_db(rig.DB_PATH, fixture_rows())
        open(rig.DB_PATH + "-journal", "w").close()
        mine = os.path.join(rig.DATA_DIR, "copy.db")
        make_db(mine, fixture_rows())
        con = sqlite3.connect(mine)
        con.execute("PRAGMA wal_autocheckpoint=0")
        con.execute("UPDATE RamdomForestFeatureValue SET Label = 1")
        con.commit()
        self.assertTrue(os.path.exists(mine + "-wal"))
        link = os.path.join(rig.PI, "link")
        os.symlink(rig.DATA_DIR, link)
        rig.write_class_file("waiting.bin", 1, seed=1)
        os.utime(mine, (0, 0))  # the oldest, were it counted
        # --db, and the files in the data directory that count as waiting (with the database
        # elsewhere, the copy's three files are as much data files as any the service would read)
        cases = [(self.db, 4), (os.path.join(link, "copy.db"), 1),
                 (os.path.join(rig.DATA_DIR, "..", "SAC", "copy.db"), 1)]
        for db, waiting in cases:
            with self.subTest(db):
                r = tool("status", "--json", "--db", db)
                self.assertEqual((r.returncode, r.stderr), (2, NOTHING_LISTENS))
                data = json.loads(r.stdout)["data_files"]
                self.assertEqual((data["waiting"], data["oldest"]),
                                 (waiting, "copy.db" if waiting > 1 else "waiting.bin"))
        con.close()


def labelled(rng, per=60, wrong=6):
    """Rows whose features sit at 10 x their signal class, labelled with it, but for `wrong` rows
    of each pairing below that carry another label: their file decides as the features say."""
    rows = []

    def add(signal, label):
        i = len(rows)
        axes = [text([10 * signal + rng.gauss(0, 1) for _ in range(10)]) for _ in range(3)]
        rows.append((str(T0 + HOUR * i), "e", "m%d" % (i % 6), label, *axes, stored_day(i)))

    for signal in (1, 2, 3):
        for _ in range(per):
            add(signal, signal)
    for signal, label in ((2, 1),    # an early fault labelled healthy: a false alarm
                          (1, 3),    # healthy features labelled severe: missed, no alarm
                          (2, 3),    # early features labelled severe: missed, a lower alarm
                          (3, 2)):   # severe features labelled early: a higher alarm, not missed
        for _ in range(wrong):
            add(signal, label)
    # A label outside the table takes no part.
    for _ in range(9):
        add(rng.choice((1, 2, 3)), 5)
    rng.shuffle(rows)
    return rows


class EvaluateByClassTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        cls.dir = tempfile.mkdtemp(dir=rig.scratch_dir())
        cls.db = write_db(os.path.join(cls.dir, "labelled.db"), labelled(random.Random(7)))
        set_classes(cls.db, TABLE)

    def evaluate(self, *args):
        r = tool("evaluate", "--db", self.db, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_alarm_view_counts(self):
        d = json.loads(self.evaluate("--json"))
        self.assertEqual(d["model"], "classes")
        self.assertEqual((d["rows"], d["rows_not_in_class_table"], d["labels_not_in_class_table"]),
                         (204, 9, {"5": 9}))
        self.assertNotIn("sample", d)
        self.assertEqual([(c["class"], c["name"], c["alarm"]) for c in d["classes"]],
                         [(1, "1 healthy", 0), (2, "2 outer race, early", 1),
                          (3, "3 outer race, severe", 3)])
        self.assertEqual(d["alarm"], {
            "level0_rows": 66, "false_alarms": 6, "false_alarm_rate": 6 / 66,
            "alarm_rows": 138, "missed_alarms": 12, "missed_lower": 6, "missed_none": 6,
            "missed_alarm_rate": 12 / 138})
        f = d["file"]
        self.assertEqual((f["total"], f["correct"]), (204, 180))
        self.assertEqual(f["confusion"]["counts"], [[60, 6, 0], [0, 60, 6], [6, 6, 60]])
        out = self.evaluate()
        for line in ("Left out: 9 labelled rows whose labels (5) are not in the class table",
                     "Evaluated: 204 labelled rows of classes 1 healthy (level 0), 2 outer race, "
                     "early (level 1), 3 outer race, severe (level 3)",
                     "False alarms: 6 of 66 rows of level 0 raise an alarm (0.0909)",
                     "Missed alarms: 12 of 138 rows of level 1 or more raise a lower level "
                     "(0.0870): 6 a lower alarm, 6 none"):
            self.assertIn(line + "\n", out)
        self.assertRegex(out, r"\n1 healthy +66 +0\.9091 +0\.9091 ")
        self.assertNotIn("Per axis sample", out)
        figures = {tuple(line.split(",")[:5]): line.split(",", 5)[5]
                   for line in self.evaluate("--csv").splitlines()[1:]}
        self.assertEqual(figures[("alarm", "false_alarms", "", "", "")], "6")
        self.assertEqual(figures[("alarm", "missed_none", "", "", "")], "6")
        self.assertEqual(figures[("alarm", "missed_lower", "", "", "")], "6")
        self.assertEqual(figures[("all", "class_name", "", "2", "")], '"outer race, early"')
        self.assertEqual(figures[("all", "rows_not_in_class_table", "", "5", "")], "9")
        self.assertEqual(figures[("file", "confusion", "", "3", "1")], "6")

    def test_by_target_and_a_picture(self):
        png = os.path.join(self.dir, "classes.png")
        d = json.loads(self.evaluate("--json", "--group", "target", "--png", png))
        self.assertEqual(d["alarm"]["false_alarms"], 6)
        self.assertGreater(os.path.getsize(png), 1000)


class TrainTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_train_names_the_classes(self):
        with rig.Service() as svc:
            files = [("t%d_%d.bin" % (c, i), c, 100 * c + 10 * i) for c in (1, 2, 3)
                     for i in range(6)]
            for name, cls, seed in files:
                rig.write_class_file(name, cls, seed=seed)
                rig.send_command(rig.analysis_command(name, "c%d" % cls), linger=0)
            rig.wait_rows(len(files), timeout=60)
            for cls, label in ((1, 1), (2, 3), (3, 4)):
                self.assertEqual(tool("label", label, "--target", "c%d" % cls).returncode, 0)
            for label, name, alarm in ((1, "healthy", 0), (3, "outer race", 2),
                                       (2, "cage", 1)):
                self.assertEqual(tool("classes", "set", label, name, "--alarm",
                                      alarm).returncode, 0)
            r = tool("train", "--model-dir", svc.workdir, "--report-from", svc.stdout_path,
                     "--timeout", 120)
            self.assertEqual(r.returncode, 0, r.stderr)
            recall = re.findall(r"  类别 (\d+) \(([^)]*)\): (\d+)/(\d+) \(([0-9.]+)\)",
                                svc.stdout())
            self.assertEqual([(c, n) for c, n, _, _, _ in recall],
                             [("1", "healthy"), ("3", "outer race")])
            self.assertRegex(r.stdout, r"^trained from 12 labelled rows \(12 samples: \d+ to "
                             r"train, \d+ to test\): one forest of 100 trees per class over the "
                             r"row's 30 features in [0-9.]+ s, test accuracy [0-9.]+\n")
            lines = r.stdout.splitlines()
            self.assertIn("classes: 1 healthy (level 0, 6 rows), 3 outer race (level 2, 6 rows)",
                          lines)
            self.assertIn("classes without labelled rows, not trained: 2 cage (level 1, 0 rows)",
                          lines)
            self.assertIn("6 labelled rows take no part: their labels (4) are not in the class "
                          "table", lines)
            self.assertIn("recall per class in that test share: " + ", ".join(
                "%s %s %s (%s/%s)" % (c, n, share, hits, total)
                for c, n, hits, total, share in recall), lines)


if __name__ == "__main__":
    if not TOOL:
        raise SystemExit("TORVOCTL_BINARY is not set")
    rig.main()
