"""The baseline learns from a target's physical measures too: an imbalance that leaves the
envelope features flat moves the score where the machine is measured, and not where it is not."""

import json
import math
import os
import subprocess
import unittest

import numpy as np

import rig
from test_baseline import count_rows, machine_signal

FS = 2000.0
N = 4000
G = 9.80665
BASELINE_FILES = 12
# Within zone B of group 2 on a rigid base throughout: the zone never says more than 0.
HEALTHY_MM_S = 0.3
GROWN_MM_S = 2.0
GROWING_FILES = 12
# A bearing's defect lines as orders of the shaft.
ORDERS = "3.5848,5.4152,2.3568,0.39828"


def shaft_line(velocity, seed):
    """A 25 Hz line (1x at 1500 rpm) whose velocity r.m.s. is `velocity` mm/s, in g."""
    t = np.arange(N) / FS
    amplitude = velocity / 1000.0 * math.sqrt(2) * 2 * math.pi * 25.0 / G
    return amplitude * np.sin(2 * math.pi * 25.0 * t + seed)


def axis(velocity, seed):
    return (np.array(machine_signal(N, seed, 0.0)) + shaft_line(velocity, seed)).tolist()


def tool(svc, *args):
    return subprocess.run([os.environ["TORVOCTL_BINARY"], *args, "--settings",
                           svc.settings_path], capture_output=True, text=True, timeout=60)


def send(target, velocities, first=0):
    for i, v in enumerate(velocities, first):
        name = "%s-%03d.bin" % (target, i)
        rig.write_vibration_file(name, axis(v, 10 * i), axis(v, 10 * i + 1),
                                 axis(0.1 * v, 10 * i + 2))
        before = count_rows(target)
        rig.send_command(rig.analysis_command(name, target, "f%03d" % i, "f%03d" % i), linger=0)
        rig.wait_until(lambda: count_rows(target) > before, timeout=30,
                       message="the row of " + name)


def entries(target):
    """Each scored file's novelty, level, deciding part and zone (None: no zone column)."""
    columns = {r[1] for r in rig.sql("PRAGMA table_info(AlarmReport)")}
    zone = "zone_level" if "zone_level" in columns else "NULL"
    return rig.sql("SELECT novelty, novelty_level, decided_by, %s FROM AlarmReport "
                   "WHERE target = ? AND novelty IS NOT NULL ORDER BY id" % zone, (target,))


def settings_text(units):
    return "baseline_files = %d\n%s" % (BASELINE_FILES, "units = g\n" if units else "")


def profile_the_fan(*more):
    r = subprocess.run([os.environ["TORVOCTL_BINARY"], "machine", "--db", rig.DB_PATH, "set",
                        "fan", "--rpm", "1500", "--iso-group", "2", "--foundation", "rigid",
                        *more], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr


def inputs_shown(svc):
    r = tool(svc, "baseline", "show", "fan", "--json")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)["inputs"]


class BaselineMeasuresTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def run_machine(self, units):
        """A fan's healthy start and then an imbalance growing on 1x, measured or not."""
        rig.reset_home()
        svc = rig.Service()
        svc.write_settings(settings_text(units))
        growing = [HEALTHY_MM_S + (GROWN_MM_S - HEALTHY_MM_S) * (k + 1) / GROWING_FILES
                   for k in range(GROWING_FILES)]
        with svc.start():
            profile_the_fan()
            send("fan", [HEALTHY_MM_S] * BASELINE_FILES + growing)
            shown = tool(svc, "baseline", "show", "fan")
            self.assertEqual(shown.returncode, 0, shown.stderr)
            listed = json.loads(tool(svc, "baseline", "show", "fan", "--json").stdout)
        return entries("fan"), shown.stdout, listed

    def test_an_imbalance_the_envelope_misses_raises_the_measured_baseline_only(self):
        measured, shown, listed = self.run_machine(True)
        self.assertIn("inputs: envelope features, velocity r.m.s., 1x velocity\n", shown)
        self.assertEqual(listed["inputs"], "envelope features, velocity r.m.s., 1x velocity")
        self.assertEqual(len(measured), GROWING_FILES)
        # The zone stays below C throughout, so the raised level is the baseline's.
        self.assertEqual({e[3] for e in measured}, {0})
        levels = [e[1] for e in measured]
        self.assertGreaterEqual(max(levels), 1, measured)
        self.assertEqual({e[2] for e in measured if e[1] > 0}, {"baseline"})
        self.assertGreater(max(e[0] for e in measured), 2.0)
        # Nothing while the line is still near where it was learned.
        self.assertEqual(levels[:2], [0, 0], measured)

        plain, shown, listed = self.run_machine(False)
        self.assertIn("inputs: envelope features\n", shown)
        self.assertEqual(listed["inputs"], "envelope features")
        self.assertEqual(len(plain), GROWING_FILES)
        self.assertEqual({(e[1], e[2], e[3]) for e in plain}, {(0, "baseline", None)}, plain)
        self.assertLess(max(e[0] for e in plain), 2.0)

    def test_a_profiled_bearing_adds_its_defect_lines(self):
        svc = rig.Service()
        svc.write_settings(settings_text(True))
        with svc.start():
            profile_the_fan("--orders", ORDERS)
            send("fan", [HEALTHY_MM_S] * (BASELINE_FILES + 3))
            self.assertEqual(inputs_shown(svc), "envelope features, velocity r.m.s., 1x velocity, "
                             "defect line ratios")
            scored = entries("fan")
            self.assertEqual(len(scored), 3)
            # Scored and healthy (the hiss's 10 Hz bursts sit on the cage's line, which the
            # rules, not the baseline, make something of).
            self.assertEqual({e[1] for e in scored}, {0}, scored)

    def test_a_baseline_learned_before_the_measures_keeps_scoring_until_learned_anew(self):
        svc = rig.Service()
        svc.write_settings(settings_text(False))
        with svc.start():
            profile_the_fan()
            send("fan", [HEALTHY_MM_S] * (BASELINE_FILES + 3))
        svc.write_settings(settings_text(True))
        with svc.start():
            # The measures appear, and the grown line with them: the old baseline scores every
            # file by its features alone, as before.
            send("fan", [GROWN_MM_S] * BASELINE_FILES, first=BASELINE_FILES + 3)
            self.assertEqual(inputs_shown(svc), "envelope features")
            scored = entries("fan")
            self.assertEqual(len(scored), 3 + BASELINE_FILES)
            self.assertEqual({e[1] for e in scored}, {0}, scored)
            self.assertNotIn("not usable", svc.log())
            measured = rig.sql("SELECT COUNT(DISTINCT row_id) FROM MachineMeasure")[0][0]
            self.assertEqual(measured, BASELINE_FILES)
            # Learnt anew by the keeper from every stored row: those without measures take no
            # part and are counted.
            r = tool(svc, "baseline", "learn", "fan")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("learned from %d rows (%d skipped)"
                          % (BASELINE_FILES, BASELINE_FILES + 3), r.stdout)
            self.assertEqual(inputs_shown(svc), "envelope features, velocity r.m.s., 1x velocity")
            # The line back where it was is news to a baseline that knows it grown.
            send("fan", [HEALTHY_MM_S] * 3, first=2 * BASELINE_FILES + 3)
            last = entries("fan")[-3:]
            self.assertGreater(min(e[0] for e in last), 2.0, last)
            self.assertGreaterEqual(last[-1][1], 1, last)
            self.assertEqual(last[-1][2], "baseline", last)


if __name__ == "__main__":
    rig.main()
