"""The keeper's machine profiles through the real torvoctl: set, show, remove, and what is refused."""

import json
import os
import sqlite3
import tempfile
import unittest

import rig
from test_data_commands import TOOL, fixture_rows, make_db, tool


class MachineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=rig.scratch_dir())
        self.db = os.path.join(self.dir, "f.db")
        make_db(self.db, fixture_rows())

    def machine(self, *args):
        return tool("machine", "--db", self.db, *args)

    def profiles(self):
        r = self.machine("--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_set_show_and_remove(self):
        r = self.machine()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no machine profiles", r.stdout)
        for args in (["set", "pump-1", "--rpm", "1500", "--bearing", "9,7.94,39.04",
                      "--iso-group", "2", "--foundation", "rigid"],
                     ["set", "fan-2", "--orders", "3.1,4.9,2.0,0.4", "--zones", "2,4,6"],
                     ["set", "fan-2", "--rpm", "900", "--orders", "3.1,4.9,2.0,0.4",
                      "--zones", "2,4,6"]):
            r = self.machine(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""), args)
        listed = self.profiles()
        self.assertEqual([p["target"] for p in listed], ["fan-2", "pump-1"])
        fan, pump = listed
        self.assertEqual(fan["rpm"], 900)
        self.assertEqual(fan["zones"], {"b": 2, "c": 4, "d": 6})
        self.assertIsNone(fan["bearing"])
        self.assertEqual(pump["zones"], {"b": 1.4, "c": 2.8, "d": 4.5})
        self.assertEqual(pump["foundation"], "rigid")
        self.assertAlmostEqual(pump["orders"]["bpfo"], 4.5 * (1 - 7.94 / 39.04), places=4)
        text = self.machine("show", "pump-1").stdout
        self.assertIn("1500 rpm (1x 25 Hz)", text)
        self.assertIn("ISO 20816-3 group 2, rigid foundation", text)
        r = self.machine("remove", "fan-2")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual([p["target"] for p in self.profiles()], ["pump-1"])

    def test_refusals_store_nothing(self):
        cases = [
            ("pitch equal to ball", ["--bearing", "9,8,8"], "is not larger than the ball diameter"),
            ("pitch below ball", ["--bearing", "9,8,5,0"], "is not larger than the ball diameter"),
            ("zero speed", ["--rpm", "0"], "--rpm 0 is not a speed above 0"),
            ("negative speed", ["--rpm", "-5"], "--rpm -5 is not a speed above 0"),
            ("group 3", ["--iso-group", "3", "--foundation", "rigid"],
             "--iso-group 3 is not 1 (large machines) or 2 (medium)"),
            ("group without foundation", ["--iso-group", "1"], "needs --foundation"),
            # The default rate, 2,000 a second, follows a shaft to 500 Hz: 30,000 rpm.
            ("speed past the rate", ["--rpm", "30001"],
             "above 30000 rpm, half of what sample_rate_hz = 2000 reaches"),
            ("zones falling", ["--zones", "4,3,6"], "do not rise"),
            ("orders of zero", ["--orders", "3,0,2,0.4"], "the order of BPFI must be above 0"),
            ("both bearing and orders", ["--bearing", "9,8,40", "--orders", "3,5,2,0.4"],
             "not both"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                r = self.machine("set", "pump-1", *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertTrue(r.stderr.rstrip().endswith("nothing stored"), r.stderr)
        self.assertEqual(self.profiles(), [])
        r = self.machine("remove", "pump-9")
        self.assertEqual(r.returncode, 1)
        r = self.machine("show", "pump-9")
        self.assertEqual(r.returncode, 1)

    def test_kept_in_a_table_of_its_own(self):
        self.machine("set", "pump-1", "--rpm", "1500", "--orders", "3.58,5.42,2.36,0.4")
        with sqlite3.connect(self.db) as db:
            row = db.execute("SELECT target, rpm, bpfo, balls FROM MachineProfile").fetchone()
        self.assertEqual(row, ("pump-1", 1500.0, 3.58, None))


if __name__ == "__main__":
    if not TOOL:
        raise SystemExit("TORVOCTL_BINARY is not set")
    rig.main()
