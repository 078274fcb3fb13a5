"""torvoctl alarms over a known alarm history in the service's own table: which entries each
filter lists, in text, JSON and CSV, and which options are usage errors."""

import csv
import io
import json
import os
import subprocess
import unittest

import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")

# id, row_id, target, startIds, typealarm, delivered, model, (pred_x, pred_y, pred_z), class,
# score: the history every case reads.
HISTORY = [
    (1, 11, "pump-3", "2026-12-01 08:00:00", 0, 1, "axis", (0.1, 0.2, 0.3), None, None),
    (2, 12, "fan-1", "2026-12-01 09:00:00", 2, 0, "classes", (None, None, None), 3, 0.75),
    (3, 13, "pump-3", "2026-12-02 08:00:00", 3, 0, "axis", (2.5, 0.0, 1.0), None, None),
    (4, 14, "fan-1", "2026-12-02 09:00:00", 1, 1, "classes", (None, None, None), 1, 0.5),
    (5, 15, 'odd, "quoted" target', "2026-12-03 08:00:00", 0, 0, "axis", (0.0, 0.0, 0.0),
     None, None),
]


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL, "alarms", "--db", rig.DB_PATH] + list(args),
                          capture_output=True, text=True, timeout=300)


def text_ids(out):
    lines = out.splitlines()
    if lines == ["no alarms match"]:
        return []
    assert lines[0].startswith("id "), lines[0]
    return [int(line.split()[0]) for line in lines[1:]]


def json_ids(out):
    return [entry["id"] for entry in json.loads(out)]


def csv_ids(out):
    rows = list(csv.DictReader(io.StringIO(out)))
    return [int(r["id"]) for r in rows]


class AlarmsCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        # The service makes the table with its first alarm; the known history replaces it.
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            rig.wait_until(lambda: rig.sql("SELECT name FROM sqlite_master WHERE "
                                           "name='RamdomForestFeatureValue'"),
                           message="the feature table")
            rig.insert_labelled_rows(30, "seed", seed=3)
            rig.send_command(rig.train_command())
            svc.wait_log(r"Training 1 ended", timeout=300)
            rig.write_class_file("first.bin", 1, seed=5)
            rig.send_command(rig.analysis_command("first.bin", "seed"), linger=0)
            alarms.wait(1)
            rig.wait_until(lambda: rig.sql("SELECT name FROM sqlite_master WHERE "
                                           "name='AlarmReport'") and
                           rig.sql("SELECT id FROM AlarmReport"), message="the first alarm")
        rig.sql("DELETE FROM AlarmReport")
        for (id_, row, target, start, kind, delivered, model, preds, label,
             score) in HISTORY:
            rig.sql("INSERT INTO AlarmReport (id, row_id, target, startIds, endIds, typealarm, "
                    "delivered, model, pred_x, pred_y, pred_z, class, score) VALUES "
                    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (id_, row, target, start, start, kind, delivered, model) + preds +
                    (label, score))

    def test_each_filter_lists_its_entries_in_every_form(self):
        cases = [
            # name, options, ids listed
            ("all", [], [1, 2, 3, 4, 5]),
            ("undelivered", ["--undelivered"], [2, 3, 5]),
            ("type 0", ["--type", "0"], [1, 5]),
            ("type 3", ["--type", "3"], [3]),
            ("type 1 undelivered", ["--type", "1", "--undelivered"], []),
            ("target", ["--target", "fan-1"], [2, 4]),
            ("target undelivered", ["--target", "pump-3", "--undelivered"], [3]),
            ("from", ["--from", "2026-12-02 00:00:00"], [3, 4, 5]),
            ("latest", ["--latest", "2"], [4, 5]),
            ("latest undelivered", ["--latest", "2", "--undelivered"], [3, 5]),
        ]
        forms = [("text", [], text_ids), ("json", ["--json"], json_ids),
                 ("csv", ["--csv"], csv_ids)]
        for name, options, ids in cases:
            for form, extra, parse in forms:
                with self.subTest(name, form=form):
                    r = tool(*(options + extra))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    self.assertEqual(parse(r.stdout), ids, r.stdout)

    def test_json_and_csv_carry_each_field(self):
        by_id = {e["id"]: e for e in json.loads(tool("--json").stdout)}
        self.assertEqual(by_id[1]["predictions"], [0.1, 0.2, 0.3])
        self.assertNotIn("class", by_id[1])
        self.assertEqual((by_id[2]["class"], by_id[2]["score"], by_id[2]["delivered"]),
                         (3, 0.75, False))
        self.assertNotIn("predictions", by_id[2])
        self.assertEqual((by_id[5]["target"], by_id[5]["typealarm"], by_id[5]["row_id"]),
                         ('odd, "quoted" target', 0, 15))
        rows = {int(r["id"]): r for r in csv.DictReader(io.StringIO(tool("--csv").stdout))}
        self.assertEqual((rows[5]["target"], rows[5]["delivered"], rows[5]["typealarm"]),
                         ('odd, "quoted" target', "0", "0"))
        self.assertEqual(rows[2]["said"], "class 3, score 0.750")
        self.assertEqual(rows[3]["said"], "x 2.500, y 0.000, z 1.000")

    def test_options_it_cannot_use_are_usage_errors(self):
        cases = [
            # name, options, start of the one line on standard error
            ("type above 3", ["--type", "4"], "torvoctl: alarms: --type wants 0 to 3, not '4'"),
            ("type below 0", ["--type", "-1"], "torvoctl: alarms: --type wants 0 to 3, not '-1'"),
            ("type not a number", ["--type", "two"],
             "torvoctl: alarms: --type wants 0 to 3, not 'two'"),
            ("json and csv", ["--json", "--csv"],
             "torvoctl: alarms: --json and --csv exclude each other"),
            ("label", ["--label", "1"], "torvoctl: alarms: --label does not apply to alarms"),
        ]
        for name, options, line in cases:
            with self.subTest(name):
                r = tool(*options)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(line), r.stderr)


if __name__ == "__main__":
    rig.main()
