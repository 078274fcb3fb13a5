"""Machine profiles and physical measures through the real service and the real torvoctl: the
velocity zones and the rules raise levels with their evidence, a command's rpm wins, and a file
without a profile or units is stored and reported exactly as before."""

import json
import math
import os
import subprocess
import unittest

import rig
from test_pipeline import report

TOOL = os.environ.get("TORVOCTL_BINARY", "")
FS = 2000.0
N = 20000  # ten seconds
G = 9.80665
# The 6205 of the public bearing data set, as orders of the shaft.
ORDERS = "3.5848,5.4152,2.3568,0.39828"


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120)


def machine(*args):
    r = tool("machine", "--db", rig.DB_PATH, *args)
    assert r.returncode == 0, r.stderr
    return r


def shaft_signal(velocity, hz, seed, phase=0.0):
    """Acceleration in g whose velocity at `hz` has r.m.s. `velocity` mm/s, with a little hiss."""
    import numpy as np
    rng = np.random.default_rng(seed)
    t = np.arange(N) / FS
    amplitude = velocity / 1000.0 * math.sqrt(2) * 2 * math.pi * hz / G
    return amplitude * np.sin(2 * math.pi * hz * t + phase) + 0.002 * rng.standard_normal(N)


def outer_race_signal(defect_hz, seed):
    """Bursts ringing at 700 Hz at the outer race's rate, over hiss, in g."""
    import numpy as np
    rng = np.random.default_rng(seed)
    t = np.arange(N) / FS
    since = np.mod(t, 1.0 / defect_hz)
    return np.exp(-since * 400.0) * np.sin(2 * math.pi * 700.0 * since) + \
        0.05 * rng.standard_normal(N)


def command(name, target, rpm=None):
    payload = {"source": "dc_sacdata", "sacFile": name, "target": target, "startIds": name,
               "endIds": "e"}
    if rpm is not None:
        payload["rpm"] = rpm
    return json.dumps(payload)


def analyse(files, expect_reports):
    """Sends (name, target, x, y, z, rpm) files one by one; returns the reports' raw bytes."""
    before = len(rig.read_rows())
    with rig.AlarmListener() as alarms:
        for i, (name, target, x, y, z, rpm) in enumerate(files):
            rig.write_vibration_file(name, list(x), list(y), list(z))
            rig.send_command(command(name, target, rpm), linger=0)
            rig.wait_rows(before + i + 1, timeout=60)
        return alarms.wait(expect_reports) if expect_reports else []


def measures(row_id):
    with_columns = rig.sql("SELECT axis, rpm, velocity_rms, v1x, bpfo1, bpfo1_ratio FROM "
                           "MachineMeasure WHERE row_id = ? ORDER BY axis", (row_id,))
    return {r[0]: r[1:] for r in with_columns}


def history():
    return rig.sql("SELECT startIds, typealarm, model, zone_level, indications, decided_by "
                   "FROM AlarmReport ORDER BY id")


def tables():
    return {r[0] for r in rig.sql("SELECT name FROM sqlite_master WHERE type = 'table'")}


class MachineTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.svc = rig.Service()
        self.svc.write_settings("units = g\n")
        self.svc.start()
        # The tool writes profiles only into a database that holds the feature table.
        rig.wait_feature_table()

    def tearDown(self):
        self.svc.stop()

    def test_growing_imbalance_raises_zone_c_then_d_with_its_evidence(self):
        machine("set", "fan", "--rpm", "1500", "--iso-group", "2", "--foundation", "rigid")
        steps = [1.0, 2.0, 3.5, 6.0, 11.0]  # zones A, B, C, D, D of group 2 on a rigid base
        files = [("imb-%d" % i, "fan", shaft_signal(v, 25.0, i), shaft_signal(v, 25.0, 50 + i, 1.0),
                  shaft_signal(0.1 * v, 25.0, 90 + i), None) for i, v in enumerate(steps)]
        reports = [json.loads(r) for r in analyse(files, len(steps))]
        self.assertEqual([int(r["typealarm"]) for r in reports], [0, 0, 1, 2, 2])
        entries = history()
        self.assertEqual([e[3] for e in entries], [0, 0, 1, 2, 2])
        self.assertEqual({e[5] for e in entries}, {"zone"})
        for (start, _, _, _, indications, _), v in zip(entries, steps):
            found = json.loads(indications)
            imbalance = [f for f in found if f["rule"] == "imbalance"]
            if v < 2.8:
                self.assertEqual(found, [], start)
                continue
            self.assertEqual({f["axis"] for f in imbalance}, {"x", "y"}, found)
            for f in imbalance:
                self.assertAlmostEqual(f["hz"], 25.0, delta=0.2)
                self.assertAlmostEqual(f["amplitude"], v, delta=0.03 * v)
        rows = rig.read_rows()
        x = measures(rows[-1]["id"])["x"]
        self.assertAlmostEqual(x[1], 11.0, delta=0.11)
        self.assertEqual(x[0], 1500.0)
        # Shown by the keeper's tool beside the level it raised.
        text = tool("alarms", "--db", rig.DB_PATH).stdout
        self.assertIn("evidence: imbalance x 25.00 Hz 11 mm/s", text)
        listed = json.loads(tool("alarms", "--db", rig.DB_PATH, "--json").stdout)
        self.assertEqual([e["zone_level"] for e in listed], [0, 0, 1, 2, 2])
        self.assertEqual(listed[-1]["indications"], json.loads(entries[-1][4]))
        self.assertNotIn("predictions", listed[-1])
        r = tool("trend", "--db", rig.DB_PATH, "--target", "fan", "--measure", "v1x", "--json",
                 "--time", "created_at")
        self.assertEqual(r.returncode, 0, r.stderr)
        series = [p["x_v1x"] for p in json.loads(r.stdout)]
        for got, v in zip(series, steps):
            self.assertAlmostEqual(got, v, delta=0.03 * v)

    def test_an_outer_race_defect_is_named_by_its_frequency(self):
        machine("set", "pump", "--rpm", "1500", "--orders", ORDERS)
        bpfo = 3.5848 * 25.0
        files = [("race", "pump", outer_race_signal(bpfo, 1), outer_race_signal(bpfo, 2),
                  outer_race_signal(bpfo, 3), None),
                 ("quiet", "pump", shaft_signal(0.5, 25.0, 4), shaft_signal(0.5, 25.0, 5),
                  shaft_signal(0.5, 25.0, 6), None)]
        reports = [json.loads(r) for r in analyse(files, 2)]
        self.assertEqual([int(r["typealarm"]) for r in reports], [1, 0])
        (_, _, _, zone, indications, by), quiet = history()
        self.assertIsNone(zone)
        self.assertEqual(by, "rule")
        found = json.loads(indications)
        self.assertEqual({(f["rule"], f["defect"]) for f in found}, {("bearing", "bpfo")})
        for f in found:
            self.assertAlmostEqual(f["hz"], bpfo, delta=0.01 * bpfo)
            self.assertGreater(f["ratio"], 4)
        self.assertEqual(json.loads(quiet[4]), [])
        # inspect shows the same evidence from the target's profile.
        probe = rig.write_vibration_file("probe", *[list(outer_race_signal(bpfo, s))
                                                    for s in (7, 8, 9)],
                                         directory=os.path.join(rig.PI, "probe"))
        picture = os.path.join(rig.PI, "probe", "probe.png")
        r = tool("inspect", probe, "--db", rig.DB_PATH, "--target", "pump", "--png", picture)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn("Physical view of target pump (samples in g", r.stdout)
        self.assertRegex(r.stdout, r"BPFO +89\.[4-9]\d Hz")
        self.assertIn("Physical level 1 (rule): bearing BPFO x 89.", r.stdout)

    def test_a_command_carrying_rpm_wins_over_the_profile(self):
        machine("set", "fan", "--rpm", "1500", "--zones", "2,4,6")
        files = [("fast", "fan", shaft_signal(5.0, 30.0, 1), shaft_signal(5.0, 30.0, 2),
                  shaft_signal(0.5, 30.0, 3), 1800),
                 ("own", "free", shaft_signal(3.0, 20.0, 4), shaft_signal(3.0, 20.0, 5),
                  shaft_signal(3.0, 20.0, 6), 1200),
                 # A speed no shaft can have, or no number: the profile's is used.
                 ("odd", "fan", shaft_signal(1.0, 25.0, 7), shaft_signal(1.0, 25.0, 8),
                  shaft_signal(0.5, 25.0, 9), -5),
                 ("text", "fan", shaft_signal(1.0, 25.0, 10), shaft_signal(1.0, 25.0, 11),
                  shaft_signal(0.5, 25.0, 12), "fast")]
        analyse(files, 3)
        fast, own, odd, text = rig.read_rows()
        self.assertEqual(measures(odd["id"])["x"][0], 1500.0)
        self.assertEqual(measures(text["id"])["x"][0], 1500.0)
        self.assertIn("Command speed not used: rpm -5 is not from above 0 to 30000", self.svc.log())
        x = measures(fast["id"])["x"]
        self.assertEqual(x[0], 1800.0)
        self.assertAlmostEqual(x[2], 5.0, delta=0.05)
        # A target without a profile and a command with a speed: measured, judged by nothing.
        self.assertEqual(measures(own["id"])["y"][0], 1200.0)
        self.assertAlmostEqual(measures(own["id"])["y"][2], 3.0, delta=0.03)
        self.assertEqual(len(history()), 3)
        # The keeper's exports carry them.
        listed = json.loads(tool("rows", "--db", rig.DB_PATH, "--json").stdout)
        self.assertEqual([r["measures"]["x"]["rpm"] for r in listed], [1800, 1200, 1500, 1500])
        lines = tool("export", "--db", rig.DB_PATH).stdout.splitlines()
        header = lines[0].split(",")
        self.assertIn("z_bpfi_usb_ratio", header)
        first = dict(zip(header, lines[1].split(",")))
        self.assertAlmostEqual(float(first["x_v1x"]), 5.0, delta=0.05)
        self.assertEqual(first["x_bpfo1"], "")

    def test_without_a_profile_nothing_is_measured_and_the_bytes_are_todays(self):
        files = [("plain", "other", shaft_signal(11.0, 25.0, 1), shaft_signal(11.0, 25.0, 2),
                  shaft_signal(11.0, 25.0, 3), None)]
        analyse(files, 0)
        self.assertEqual(len(rig.read_rows()), 1)
        self.assertEqual(tables() & {"MachineMeasure", "AlarmReport", "MachineProfile"}, set())
        # A profile alone, with units off, measures nothing either.
        self.svc.stop()
        self.svc.write_settings("")
        self.svc.start()
        machine("set", "other", "--rpm", "1500", "--zones", "2,4,6")
        files = [("off", "other", shaft_signal(11.0, 25.0, 1), shaft_signal(11.0, 25.0, 2),
                  shaft_signal(11.0, 25.0, 3), 1500)]
        analyse(files, 0)
        plain, off = rig.read_rows()
        self.assertEqual(tables() & {"MachineMeasure", "AlarmReport"}, set())
        # The same samples give the same stored texts either way.
        self.assertEqual([plain[k] for k in "xyz"], [off[k] for k in "xyz"])

    def test_with_a_model_the_higher_say_decides(self):
        rig.prediction_with_a_model(self.svc)
        machine("set", "fan", "--rpm", "1500", "--zones", "2,4,6")
        files = [("calm", "fan", shaft_signal(0.5, 25.0, 1), shaft_signal(0.5, 25.0, 2),
                  shaft_signal(0.2, 25.0, 3), None),
                 ("loud", "fan", shaft_signal(7.0, 25.0, 4), shaft_signal(7.0, 25.0, 5),
                  shaft_signal(0.5, 25.0, 6), None)]
        reports = [json.loads(r) for r in analyse(files, 2)]
        entries = history()
        said = rig.sql("SELECT pred_x, pred_y, pred_z FROM AlarmReport ORDER BY id")
        for (start, typealarm, model, zone, _, by), preds, report in zip(entries, said, reports):
            # The model's own type, as the service rounds its axes (1 to 3; else none).
            rounded = [math.floor(p + 0.5) for p in preds]
            own = max([r for r in rounded if 1 <= r <= 3] or [0])
            self.assertEqual(model, "axis", start)
            self.assertEqual(typealarm, max(own, zone), start)
            self.assertEqual(int(report["typealarm"]), typealarm, start)
            self.assertEqual(by, "zone" if zone > own else "axis", start)
        self.assertEqual([e[3] for e in entries], [0, 2])

    def test_an_older_history_keeps_its_entries_and_gains_the_columns(self):
        rig.sql("CREATE TABLE AlarmReport (id INTEGER PRIMARY KEY AUTOINCREMENT, row_id INTEGER "
                "NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, target TEXT NOT NULL, "
                "startIds TEXT NOT NULL, endIds TEXT NOT NULL, typealarm INTEGER NOT NULL, "
                "delivered INTEGER NOT NULL, model TEXT NOT NULL, pred_x REAL, pred_y REAL, "
                "pred_z REAL, class INTEGER, score REAL)")
        rig.sql("INSERT INTO AlarmReport (row_id, target, startIds, endIds, typealarm, delivered,"
                " model, pred_x, pred_y, pred_z) VALUES (7, 'old', 's', 'e', 1, 1, 'axis', 1, 1, 1)")
        machine("set", "fan", "--rpm", "1500", "--zones", "2,4,6")
        analyse([("loud", "fan", shaft_signal(7.0, 25.0, 1), shaft_signal(7.0, 25.0, 2),
                  shaft_signal(0.5, 25.0, 3), None)], 1)
        old, new = history()
        self.assertEqual(old, ("s", 1, "axis", None, None, None))
        self.assertEqual(new[1:4], (2, "zone", 2))
        self.assertTrue(rig.integrity_ok())

    def test_a_report_decided_by_the_zone_has_the_models_bytes(self):
        machine("set", "fan", "--rpm", "1500", "--zones", "2,4,6")
        files = [("loud", "fan", shaft_signal(7.0, 25.0, 1), shaft_signal(7.0, 25.0, 2),
                  shaft_signal(0.5, 25.0, 3), None)]
        raw = analyse(files, 1)[0]
        # The form the listener has always had: the same keys in the same order, nothing more.
        self.assertEqual(raw, report("fan", "loud", "e", 2))


if __name__ == "__main__":
    if not TOOL:
        raise SystemExit("TORVOCTL_BINARY is not set")
    rig.main()
