"""Each target against its own healthy start: the real service learns a baseline from a
target's first files, scores the files after them and reports alarms without any model."""

import json
import os
import re
import subprocess
import sys
import unittest

import numpy as np

import rig

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "torvoctl"))
import pngcheck  # noqa: E402

# Three files a simulated day, a baseline of the first four days; a fault grows from day 9.
PER_DAY = 3
SETTINGS = "baseline_files = 12\n"
ALARM_COLUMNS = ["id", "row_id", "created_at", "target", "startIds", "endIds", "typealarm",
                 "delivered", "model", "pred_x", "pred_y", "pred_z", "class", "score"]


def machine_signal(n, seed, fault):
    """One axis: noise and a 700 Hz resonance rung by impulses (as rig.class_signal), whose
    strength grows with `fault` (0: healthy)."""
    fs = 2000.0
    rng = np.random.default_rng(seed)
    t = np.arange(n) / fs
    sig = 0.05 * rng.standard_normal(n)
    ring = np.exp(-t[:200] * 150.0) * np.sin(2 * np.pi * 700.0 * t[:200])
    period = int(fs / 10.0)
    amp = 0.3 * (1.0 + fault)
    for k in range(int(rng.integers(0, period)), n - 200, period):
        sig[k:k + 200] += amp * (0.8 + 0.4 * rng.random()) * ring
    return sig.astype(np.float32).tolist()


CLASS_TABLE = ("CREATE TABLE IF NOT EXISTS LabelClass (label INTEGER PRIMARY KEY CHECK (label <> 0),"
               " name TEXT NOT NULL, alarm INTEGER NOT NULL CHECK (alarm BETWEEN 0 AND 3))")
ENDED = re.compile(r"\] : Training \d+ ended after [\d.]+ s$", re.M)


def fault_of(day, growth):
    return 0.0 if day < 9 else growth * (day - 8)


def send_day_files(target, days, growth=0.0, first_day=0, seed=0):
    """Sends the files of `days` simulated days one after the other, each waited for."""
    for day in range(first_day, first_day + days):
        for k in range(PER_DAY):
            i = day * PER_DAY + k
            name = "%s-%04d.bin" % (target, i)
            s = seed + 10 * i
            f = fault_of(day, growth)
            rig.write_vibration_file(name, machine_signal(4000, s, f),
                                     machine_signal(4000, s + 1, f),
                                     machine_signal(4000, s + 2, f))
            before = count_rows(target)
            rig.send_command(rig.analysis_command(name, target, "day%02d-%d" % (day, k),
                                                  "day%02d-%d" % (day, k)), linger=0)
            rig.wait_until(lambda: count_rows(target) > before, timeout=30,
                           message="the row of " + name)


def count_rows(target):
    try:
        return rig.sql("SELECT COUNT(*) FROM RamdomForestFeatureValue WHERE target=?",
                       (target,))[0][0]
    except Exception:
        return 0


def history(target):
    return rig.sql("SELECT typealarm, novelty, novelty_level, decided_by, model, startIds "
                   "FROM AlarmReport WHERE target=? ORDER BY id", (target,))


def baseline_row(target):
    rows = rig.sql("SELECT state, files_counted, files_needed, rows_used, settings FROM Baseline "
                   "WHERE target=?", (target,))
    return rows[0] if rows else None


def tool(svc, *args):
    return subprocess.run([os.environ["TORVOCTL_BINARY"], "baseline", *args, "--settings",
                           svc.settings_path], capture_output=True, text=True, timeout=60)


def listed(svc, target):
    r = tool(svc, "--json")
    assert r.returncode == 0, r.stderr
    return {t["target"]: t for t in json.loads(r.stdout)}[target]


def table_names():
    return sorted(r[0] for r in rig.sql("SELECT name FROM sqlite_master WHERE type='table'"))


class BaselineTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.svc = rig.Service()
        self.svc.write_settings(SETTINGS)

    def test_healthy_machine_raises_no_alarm_over_thirty_days(self):
        with self.svc.start(), rig.AlarmListener() as alarms:
            send_day_files("healthy", 30)
            self.assertEqual(baseline_row("healthy")[:4], ("learned", 12, 12, 12))
            entries = history("healthy")
            # Every file after the baseline is scored and judged by it alone.
            self.assertEqual(len(entries), 30 * PER_DAY - 12)
            self.assertEqual({(e[0], e[2], e[3], e[4]) for e in entries},
                             {(0, 0, "baseline", "baseline")})
            reports = alarms.wait(len(entries))
        self.assertEqual({json.loads(r)["typealarm"] for r in reports}, {"0"})

    def test_growing_fault_alerts_before_it_alarms_and_the_baseline_decides(self):
        with self.svc.start(), rig.AlarmListener() as alarms:
            send_day_files("pump", 30, growth=0.012)
            entries = history("pump")
            levels = [e[2] for e in entries]
            self.assertIn(2, levels)
            first_alert, first_alarm = levels.index(1), levels.index(2)
            self.assertLess(first_alert, first_alarm)
            # Nothing before the fault begins on day 9.
            self.assertGreaterEqual(entries[first_alert][5], "day09")
            for typealarm, novelty, level, decided_by, model, _ in entries:
                self.assertEqual((typealarm, decided_by, model), (level, "baseline", "baseline"))
            reports = alarms.wait(len(entries))
            status = subprocess.run([os.environ["TORVOCTL_BINARY"], "status", "--json"],
                                    capture_output=True, text=True, timeout=60,
                                    env=dict(os.environ,
                                             TORVO_ANALYSIS_CONF=self.svc.settings_path))
            pump = [t for t in json.loads(status.stdout)["baselines"]["targets"]
                    if t["target"] == "pump"][0]
            self.assertEqual((pump["state"], pump["latest_level"]), ("learned", 2))
            self.assertAlmostEqual(pump["latest_score"], entries[-1][1], places=9)
            self.check_score_trend("pump", entries)
        # The report's bytes are those of any other alarm: the keys and form as ever.
        last = entries[-1]
        self.assertIn(("{\"endIds\":\"%s\",\"source\":\"random_alarm\",\"startIds\":\"%s\","
                       "\"target\":\"pump\",\"typealarm\":\"%d\"}" % (last[5], last[5], last[0])
                       ).encode(), reports)

    def check_score_trend(self, target, entries):
        trend = subprocess.run([os.environ["TORVOCTL_BINARY"], "trend", "--target", target,
                                "--score", "--json"], capture_output=True, text=True, timeout=60)
        self.assertEqual(trend.returncode, 0, trend.stderr)
        series = json.loads(trend.stdout)
        self.assertEqual((series["alert"], series["alarm"]), (2, 3))
        points = series["points"]
        self.assertEqual([p["baseline"] for p in points], [True] * 12 + [False] * len(entries))
        self.assertEqual([p["level"] for p in points[12:]], [e[2] for e in entries])
        self.assertEqual([p["score"] for p in points[:12]], [None] * 12)
        png = os.path.join(rig.scratch_dir(), "score.png")
        trend = subprocess.run([os.environ["TORVOCTL_BINARY"], "trend", "--target", target,
                                "--score", "--png", png], capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(trend.returncode, 0, trend.stderr)
        _, _, rows = pngcheck.decode(png)
        _, colours = pngcheck.ink_share_and_colours(rows, step=1)
        # The baseline's files are shaded.
        self.assertIn(bytes((225, 235, 245)), colours)

    def test_settings_change_starts_a_new_baseline(self):
        with self.svc.start():
            send_day_files("fan", 5)
            self.assertEqual(baseline_row("fan")[0], "learned")
        self.svc.write_settings(SETTINGS + "baseline_persistence = 4\n")
        # The tool reads the same settings and says what the service will do.
        self.assertEqual(listed(self.svc, "fan")["state"], "stale")
        r = tool(self.svc)
        self.assertIn("fan: settings changed (was fs=2000;hp=200;band=500-900;files=12;k=3;"
                      "alert=2;alarm=3;distance=3): learns anew from the next file", r.stdout)
        with self.svc.start():
            send_day_files("fan", 1, first_day=5)
            self.svc.wait_log(re.escape("Baseline of fan belongs to the settings "
                                        "fs=2000;hp=200;band=500-900;files=12;k=3;"))
            self.assertEqual(baseline_row("fan")[:2], ("learning", PER_DAY))
            send_day_files("fan", 3, first_day=6)
            self.assertEqual(baseline_row("fan")[0], "learned")
            self.assertIn(";k=4;", baseline_row("fan")[4])

    def test_reset_and_learn_by_the_tool(self):
        with self.svc.start():
            send_day_files("fan", 5)
            first = listed(self.svc, "fan")
            self.assertEqual((first["state"], first["rows_used"], first["first_row_id"]),
                             ("learned", 12, 1))
            self.assertIn("latest_score", first)
            r = tool(self.svc, "reset", "fan")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("learns it again from the next 12 files", r.stdout)
            self.assertEqual(listed(self.svc, "fan")["state"], "learning")
            send_day_files("fan", 4, first_day=5)
            again = listed(self.svc, "fan")
            # Learnt anew from the twelve files after the reset, none of those before.
            self.assertEqual((again["state"], again["first_row_id"], again["last_row_id"]),
                             ("learned", 5 * PER_DAY + 1, 5 * PER_DAY + 12))
            scored_before = len(history("fan"))
            # A span the keeper chooses, of stored rows: the first four days again.
            r = tool(self.svc, "learn", "fan", "--from", "day00", "--to", "day03")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("learned from 12 rows (0 skipped), ids 1 to 12", r.stdout)
            send_day_files("fan", 1, first_day=9)
            self.assertEqual(len(history("fan")), scored_before + PER_DAY)
            shown = json.loads(tool(self.svc, "show", "fan", "--json").stdout)
            self.assertEqual((shown["first_row_id"], shown["last_row_id"]), (1, 12))
            self.assertGreater(shown["bytes"], 1000)
            # Too few rows are refused with the detector's reason, and nothing changes.
            r = tool(self.svc, "learn", "fan", "--from", "day00", "--to", "day01")
            self.assertEqual(r.returncode, 1)
            self.assertIn("a baseline needs at least 10 rows with finite features; 6 given",
                          r.stderr)
            self.assertEqual(json.loads(tool(self.svc, "show", "fan", "--json").stdout), shown)
            r = tool(self.svc, "reset", "nowhere")
            self.assertEqual(r.returncode, 1)
            self.assertIn("no target 'nowhere'", r.stderr)

    def test_baseline_alarms_where_the_class_model_says_healthy(self):
        # A keeper labelled only what the machine has been so far: two healthy stages.
        with self.svc.start():
            send_day_files("gear", 6)
            for row_id, in rig.sql("SELECT id FROM RamdomForestFeatureValue WHERE target='gear'"):
                rig.sql("UPDATE RamdomForestFeatureValue SET Label=? WHERE id=?",
                        (1 if row_id <= 9 else 2, row_id))
            rig.sql(CLASS_TABLE)
            rig.sql("INSERT INTO LabelClass VALUES (1, 'new', 0), (2, 'run in', 0)")
            ended = len(ENDED.findall(self.svc.log()))
            rig.send_command(rig.train_command(), linger=0)
            rig.wait_until(lambda: len(ENDED.findall(self.svc.log())) > ended, timeout=300,
                           message="the training to end")
            before = len(history("gear"))
            # A severe stage nobody labelled.
            send_day_files("gear", 3, growth=2.0, first_day=8)
            severe = rig.sql("SELECT typealarm, novelty_level, decided_by, model, class FROM "
                             "AlarmReport WHERE target='gear' ORDER BY id")[before:]
        self.assertEqual([e[3] for e in severe], ["classes"] * len(severe))
        self.assertTrue(all(e[4] in (1, 2) for e in severe), severe)
        self.assertEqual(severe[-1][:3], (2, 2, "baseline"))

    def test_kill_during_learning_loses_no_file_and_learning_goes_on(self):
        self.svc.start()
        send_day_files("press", 2)
        self.svc.kill9()
        self.assertEqual(baseline_row("press")[:2], ("learning", 2 * PER_DAY))
        with self.svc.start():
            send_day_files("press", 3, first_day=2)
            self.assertEqual(baseline_row("press")[:4], ("learned", 12, 12, 12))
            # The learnt rows are the first twelve: the thirteenth is the first scored.
            self.assertEqual(len(history("press")), 15 - 12)

    def test_off_keeps_every_stored_byte_and_reports_nothing_without_a_model(self):
        stored = {}
        for mode in ("on", "off"):
            rig.reset_home()
            svc = rig.Service()
            svc.write_settings(SETTINGS + ("baseline_alarms = off\n" if mode == "off" else ""))
            with svc.start(), rig.AlarmListener() as alarms:
                send_day_files("mill", 15, growth=1.0)
                if mode == "off":
                    # As always without a model: no report, no history, no baseline.
                    self.assertEqual(alarms.get(), [])
                    self.assertNotIn("Baseline", table_names())
                    self.assertNotIn("AlarmReport", table_names())
                    rig.prediction_with_a_model(svc)
                    send_day_files("mill", 1, first_day=15)
                    alarms.wait(PER_DAY)
                    columns = [r[1] for r in rig.sql("PRAGMA table_info(AlarmReport)")]
                    self.assertEqual(columns, ALARM_COLUMNS)
            stored[mode] = [(r["StartTime"], r["x"], r["y"], r["z"]) for r in rig.read_rows()
                            if r["target"] == "mill"][:15 * PER_DAY]
        self.assertEqual(stored["on"], stored["off"])


if __name__ == "__main__":
    rig.main()
