"""The keeper's tool reads the service's history of analysis settings: evaluate warns about rows
of other settings, status shows the settings in use and those of the model."""

import json
import os
import re
import subprocess
import unittest

import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
DEFAULTS = "fs=2000;hp=200;band=500-900"
WIDE = "fs=12000;hp=1200;band=3000-5400"
SENSOR_12K = ("sample_rate_hz = 12000\nhighpass_hz = 1200\nband_low_hz = 3000\n"
              "band_high_hz = 5400\n")
ENDED = re.compile(r"\] : Training \d+ ended after [\d.]+ s$", re.M)


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=300)


def warning(count, under, current):
    return ("torvoctl: Warning: %d labelled rows were stored under other analysis settings "
            "(%d under %s; in use: %s)\n" % (count, count, under, current))


class SettingsHistoryCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        """Rows 1 to 30 stored under the defaults, 31 to 45 under a 12 kHz chain, whose service
        trained a model at its start."""
        rig.reset_home()
        svc = rig.Service()
        with svc:
            svc.wait_log(re.escape("Analysis settings %s in force since row 1 " % DEFAULTS))
        rig.insert_labelled_rows(30, "old", seed=1)
        svc.write_settings(SENSOR_12K)
        with svc:
            svc.wait_log(ENDED.pattern, timeout=300)
        rig.insert_labelled_rows(15, "new", seed=2)
        cls.wide = svc.settings_path

    def test_evaluate_warns_about_rows_of_other_settings(self):
        cases = [
            # name, arguments, the warning on standard error
            ("12 kHz in use", ["--settings", self.wide], warning(30, DEFAULTS, WIDE)),
            ("defaults in use", [], warning(15, WIDE, DEFAULTS)),
            ("only rows of the settings in use", ["--settings", self.wide, "--target", "new",
                                                  "--folds", "3"], ""),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                r = tool("evaluate", "--db", rig.DB_PATH, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, expected)
                self.assertIn("accuracy", r.stdout)

    def test_status_shows_the_settings_in_use_and_the_models(self):
        r = tool("status", "--db", rig.DB_PATH, "--json")
        self.assertEqual((r.returncode, r.stderr), (2, "torvoctl: nothing listens on port 2026\n"))
        shown = json.loads(r.stdout)["analysis_settings"]
        self.assertEqual((shown["in_use"], shown["first_row_id"], shown["model"],
                          shown["model_matches"]), (WIDE, 31, WIDE, True))
        r = tool("status", "--db", rig.DB_PATH)
        self.assertRegex(r.stdout, r"\nsettings    %s in use since row 31 \(\d{4}-\d\d-\d\d "
                         r"\d\d:\d\d:\d\d UTC\)\n  model     trained under %s\n"
                         % (re.escape(WIDE), re.escape(WIDE)))
        # A record of a model trained under the defaults, as after a change of the settings.
        rig.sql("INSERT INTO ModelTraining (model, labelled_rows, samples, classes, trees, recall,"
                " model_hash, settings) VALUES ('axis', 30, 90, '[]', 100, '{}', '', ?)",
                (DEFAULTS,))
        try:
            r = tool("status", "--db", rig.DB_PATH, "--json")
            shown = json.loads(r.stdout)["analysis_settings"]
            self.assertEqual((shown["model"], shown["model_matches"]), (DEFAULTS, False))
            r = tool("status", "--db", rig.DB_PATH)
            self.assertIn("\n  model     trained under %s -- not the settings in use\n" % DEFAULTS,
                          r.stdout)
        finally:
            rig.sql("DELETE FROM ModelTraining WHERE model_hash = ''")


if __name__ == "__main__":
    rig.main()
