"""The analysis settings in use are kept beside the rows: a start under other settings begins a
new entry at the next row, and a training on rows of other settings says so."""

import re
import unittest

import rig

DEFAULTS = "fs=2000;hp=200;band=500-900"
WIDE = "fs=12000;hp=1200;band=3000-5400"
SENSOR_12K = ("sample_rate_hz = 12000\nhighpass_hz = 1200\nband_low_hz = 3000\n"
              "band_high_hz = 5400\n")
ENDED = re.compile(r"\] : Training \d+ ended after [\d.]+ s$", re.M)
CLASS_TABLE = ("CREATE TABLE IF NOT EXISTS LabelClass (label INTEGER PRIMARY KEY CHECK (label <> 0),"
               " name TEXT NOT NULL, alarm INTEGER NOT NULL CHECK (alarm BETWEEN 0 AND 3))")


def history():
    return rig.sql("SELECT settings, first_row_id FROM AnalysisSettings ORDER BY id")


def warning(count, parts):
    return re.escape("Warning: %d labelled rows were stored under other analysis settings "
                     "(%s; in use: %s)" % (count, parts, WIDE))


class SettingsHistoryTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def start(self, svc):
        """Starts `svc`; returns a function giving the log written since."""
        mark = len(svc.log())
        svc.start()
        return lambda: svc.log()[mark:]

    def test_restart_under_other_settings_starts_an_entry_and_training_warns(self):
        svc = rig.Service()
        with svc:
            svc.wait_log(re.escape("Analysis settings %s in force since row 1 (" % DEFAULTS))
        self.assertEqual(history(), [(DEFAULTS, 1)])
        rig.insert_labelled_rows(30, "old")  # rows 1 to 30, analysed by the default chain

        svc.write_settings(SENSOR_12K)
        since = self.start(svc)
        try:
            rig.wait_until(lambda: ENDED.search(since()), timeout=300,
                           message="the start-up training to end")
            self.assertEqual(history(), [(DEFAULTS, 1), (WIDE, 31)])
            self.assertRegex(since(), "Analysis settings %s in force since row 31 " %
                             re.escape(WIDE))
            self.assertRegex(since(), warning(30, "30 under " + DEFAULTS))
            self.assertEqual(rig.sql("SELECT model, settings FROM ModelTraining"),
                             [("axis", WIDE)])

            # A row of the new chain is no warning; rows outside the class table take no part.
            rig.write_class_file("new.bin", 1, seed=4, n=12000)
            rig.send_command(rig.analysis_command("new.bin", "new"), linger=0)
            row = rig.wait_until(lambda: [r for r in rig.read_rows() if r["target"] == "new"],
                                 message="the new row")[0]
            self.assertEqual(row["id"], 31)
            rig.sql("UPDATE RamdomForestFeatureValue SET Label = 1 WHERE id = 31")
            rig.sql(CLASS_TABLE)
            rig.sql("INSERT INTO LabelClass VALUES (1, 'healthy', 0), (2, 'worn', 2)")
            done = len(ENDED.findall(since()))
            rig.send_command(rig.train_command(), linger=0)
            rig.wait_until(lambda: len(ENDED.findall(since())) > done, timeout=300,
                           message="the retrain to end")
            self.assertRegex(since(), warning(20, "20 under " + DEFAULTS))
            self.assertEqual(rig.sql("SELECT model, settings FROM ModelTraining ORDER BY id"),
                             [("axis", WIDE), ("classes", WIDE)])
        finally:
            svc.stop()

        # The same settings again: nothing new.
        with svc.start():
            svc.wait_log(re.escape("Analysis settings %s in force since row 31 (" % WIDE),
                         count=2)
        self.assertEqual(history(), [(DEFAULTS, 1), (WIDE, 31)])


if __name__ == "__main__":
    rig.main()
