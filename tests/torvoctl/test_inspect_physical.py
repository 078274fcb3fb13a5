"""inspect's physical view through the real torvoctl: the velocity panel of the decoded picture
with its shaft and defect lines where they belong, the raw spectrum on a log-frequency axis, and
the same view in --json; without a profile or a speed neither appears."""

import json
import os
import tempfile
import unittest

import numpy as np

import pngcheck
import rig
from test_data_commands import TOOL, fixture_rows, make_db, tool

RATE = 2000.0
RPM = 1500.0  # 1x at 25 Hz
BEARING = "9,7.94,39.04"
BPFO = 4.5 * (1 - 7.94 / 39.04) * RPM / 60  # 89.6 Hz
RAW_FMAX = 200.0


def machine_signal(n=20000):
    """An imbalance (8 mm/s r.m.s. at 1x, less at 2x) and outer-race impacts ringing at 700 Hz,
    in g, on X; Y and Z carry half and 0.3 of it."""
    rng = np.random.default_rng(7)
    t = np.arange(n) / RATE
    x = 0.18 * np.sin(2 * np.pi * 25 * t) + 0.04 * np.sin(2 * np.pi * 50 * t)
    impacts = np.zeros(n)
    impacts[(np.arange(0, n / RATE, 1 / BPFO) * RATE).astype(int)] = 1
    k = np.arange(40)
    ring = np.exp(-k / 6) * np.sin(2 * np.pi * 700 * k / RATE)
    x = x + 0.3 * np.convolve(impacts, ring)[:n] + 0.01 * rng.standard_normal(n)
    return x, 0.5 * x, 0.3 * x


def green(px):
    """The shaft orders' lines, blended into the white about them."""
    return px[1] > px[0] + 25 and px[1] > px[2] + 25


def purple(px):
    """The defect frequencies' lines."""
    return px[2] > px[1] + 25 and px[0] > px[1] + 15


class InspectPhysical(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(dir=rig.scratch_dir())
        cls.db = os.path.join(cls.dir, "f.db")
        make_db(cls.db, fixture_rows())
        r = tool("machine", "--db", cls.db, "set", "pump-1", "--rpm", int(RPM), "--bearing",
                 BEARING, "--iso-group", 2, "--foundation", "rigid")
        assert r.returncode == 0, r.stderr
        cls.settings = os.path.join(cls.dir, "analysis.conf")
        with open(cls.settings, "w") as f:
            f.write("units = g\n")
        x, y, z = machine_signal()
        cls.file = rig.write_vibration_file("pump.bin", x.tolist(), y.tolist(), z.tolist(),
                                            directory=cls.dir)
        cls.png = os.path.join(cls.dir, "inspect.png")

    def inspect(self, *args):
        r = tool("inspect", self.file, "--db", self.db, "--settings", self.settings, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def picture(self, *args):
        self.inspect("--png", self.png, *args)
        return pngcheck.decode(self.png)

    @staticmethod
    def panel_rows(h, a):
        top = 0.89 - 0.305 * a
        return int((1 - top) * h), int((1 - (top - 0.195)) * h)

    def line_columns(self, rows, w, h, a, x0, x1, colour):
        """Columns within [x0, x1) of the page's width where `colour` runs upright through most
        of axis a's panels: the marker lines (their names are a few rows only; the spectrum's
        own line may cover the lower part)."""
        top, bottom = self.panel_rows(h, a)
        span = range(top + 3, bottom - 3)
        columns = [x for x in range(int(x0 * w), int(x1 * w))
                   if sum(colour(pngcheck.pixel(rows, x, y)) for y in span) >= 0.25 * len(span)]
        return [int(x0 * w) + (s + e - 1) / 2 for s, e in pngcheck.runs(
            [x in columns for x in range(int(x0 * w), int(x1 * w))])]

    def frame_count(self, rows, h):
        top, bottom = self.panel_rows(h, 0)
        sides = pngcheck.frame_sides(rows, top, bottom, 0, len(rows[0]) // 3)
        return len(pngcheck.runs([x in sides for x in range(len(rows[0]) // 3)]))

    def test_the_velocity_panel_marks_the_lines_found(self):
        view = json.loads(self.inspect("--target", "pump-1", "--json"))["physical"]
        w, h, rows = self.picture("--target", "pump-1", "--raw-fmax", RAW_FMAX)
        # Four panels a row: signal, spectrum, velocity spectrum, envelope spectrum.
        self.assertEqual(self.frame_count(rows, h), 8)
        x0, x1 = 0.565, 0.735
        for a in range(3):
            found = self.line_columns(rows, w, h, a, x0, x1, green)
            # Each order where its line was found, a little off its computed frequency at most.
            lines = {line["name"]: line["hz"] for line in view["axes"][a]["lines"]}
            self.assertLess(max(abs(lines["%dx" % k] - 25 * k) for k in (1, 2, 3)), 2.5, lines)
            expected = [(x0 + (x1 - x0) * lines[k] / RAW_FMAX) * w for k in ("1x", "2x", "3x")]
            self.assertEqual(len(found), 3, (a, found, expected))
            for got, want in zip(found, expected):
                self.assertLess(abs(got - want), 1.5, (a, found, expected))
            defects = self.line_columns(rows, w, h, a, x0, x1, purple)
            want = (x0 + (x1 - x0) * BPFO / RAW_FMAX) * w
            self.assertTrue(any(abs(p - want) < 2.5 for p in defects), (a, defects, want))

    def test_without_a_profile_or_speed_there_is_no_velocity_panel(self):
        w, h, rows = self.picture()
        self.assertEqual(self.frame_count(rows, h), 6)
        self.assertNotIn("physical", json.loads(self.inspect("--json")))

    def test_log_frequency_spreads_the_shaft_orders(self):
        w, h, rows = self.picture("--target", "pump-1", "--log-freq")
        found = self.line_columns(rows, w, h, 0, 0.315, 0.485, green)
        self.assertEqual(len(found), 3, found)
        # On a log axis 1x to 2x is log 2, 2x to 3x log 1.5 apart; on a linear one the same.
        ratio = (found[1] - found[0]) / (found[2] - found[1])
        self.assertAlmostEqual(ratio, np.log10(2) / np.log10(1.5), delta=0.25)

    def test_json_carries_the_physical_view(self):
        view = json.loads(self.inspect("--target", "pump-1", "--json"))["physical"]
        self.assertEqual((view["target"], view["units"], view["rpm"]), ("pump-1", "g", RPM))
        self.assertEqual(view["zones"], {"ab": 1.4, "bc": 2.8, "cd": 4.5})
        x, y, z = view["axes"]
        self.assertEqual([a["zone"] for a in view["axes"]], ["D", "C", "B"])
        self.assertAlmostEqual(x["velocity_rms_mm_s"], 8.0, delta=0.3)
        lines = {line["name"]: line for line in x["lines"]}
        self.assertAlmostEqual(lines["1x"]["hz"], 25.0, delta=0.3)
        self.assertAlmostEqual(lines["1x"]["amplitude"], 7.95, delta=0.2)
        self.assertEqual(lines["1x"]["unit"], "mm/s")
        self.assertAlmostEqual(lines["BPFO"]["hz"], BPFO, delta=1.0)
        self.assertGreater(lines["BPFO"]["ratio"], 10)
        self.assertAlmostEqual(x["velocity_peaks"][0]["hz"], 25.0, delta=0.3)
        # Zone D on X raises level 2, as the service would decide; the bearing rule's evidence
        # names its frequency.
        self.assertEqual((view["level"], view["decided_by"]), (2, "zone"))
        self.assertIn("bpfo", [i.get("defect") for i in view["indications"]])


if __name__ == "__main__":
    if not TOOL:
        raise SystemExit("TORVOCTL_BINARY is not set")
    rig.main()
