"""The keeper's pictures read at a glance: each decoded and checked where a keeper's trial found it
wrong (titles off the page, classes by number, invisible zero bars, legends cut, dense series
merged into a line, kurtograms without levels or scale, a quiet machine painted red)."""

import calendar
import json
import os
import random
import sqlite3
import subprocess
import time
import unittest

import numpy as np

import pngcheck
import rig
from test_class_views import ALARM_TABLE, CLASS_TABLE
from test_evaluate import CREATE

TOOL = os.environ.get("TORVOCTL_BINARY", "")
INSERT = ("INSERT INTO RamdomForestFeatureValue(StartTime, EndTime, target, Label, x, y, z, "
          "created_at) VALUES (?,?,?,?,?,?,?,?)")
NAMES = ["healthy", "outer race, early", "outer race, severe", "inner race, early",
         "inner race, severe", "ball defect", "cage wear", "misalignment", "unbalance",
         "looseness, a few rows like unbalance"]
T0 = calendar.timegm((2025, 1, 1, 0, 0, 0))
RATE = 12000


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=600 * rig.TIMEOUT_SCALE, stdin=subprocess.DEVNULL)


def stored(t):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))


def features(rng, centre):
    return ",".join("%g" % (centre + rng.gauss(0, 1.2)) for _ in range(10))


def many_classes_db(path):
    """Nine classes apart from each other, 60 rows each, and a tenth of a few rows that looks like
    the ninth: the forest never decides it, so its recall is 0."""
    rng = random.Random(3)
    con = sqlite3.connect(path)
    con.execute(CREATE)
    con.execute(CLASS_TABLE)
    con.executemany("INSERT INTO LabelClass VALUES (?,?,?)",
                    [(k + 1, NAMES[k], min(3, (k + 1) // 2)) for k in range(10)])
    i = 0
    for label in range(1, 11):
        for _ in range(60 if label < 10 else 6):
            t = T0 + 3600 * i
            centre = 3 * min(label, 9)
            con.execute(INSERT, (str(t), "e", "m%d" % (i % 6), label,
                                 *[features(rng, centre) for _ in range(3)], stored(t)))
            i += 1
    con.commit()
    con.close()


def two_years_db(path, n=1500):
    """A pump wearing over two years, 1,500 rows, most labelled, every row with its alarm."""
    rng = random.Random(4)
    con = sqlite3.connect(path)
    con.execute(CREATE)
    con.execute(ALARM_TABLE)
    con.execute(CLASS_TABLE)
    con.executemany("INSERT INTO LabelClass VALUES (?,?,?)",
                    [(1, "healthy", 0), (2, "outer race, early", 1),
                     (3, "outer race, severe, replace the bearing", 2)])
    span = 2 * 365 * 86400
    for i in range(n):
        t = T0 + span * i // n + rng.randint(0, 3000)
        wear = i / n
        label = 0 if i % 7 == 0 else 1 if wear < 0.6 else 2 if wear < 0.85 else 3
        base = 0.02 * np.exp(4 * wear)
        axes = [",".join(["%g" % (base * (1 + 0.2 * rng.gauss(0, 1)) * (a + 1))] + ["1"] * 9)
                for a in range(3)]
        row = con.execute(INSERT, (str(t), str(t + 10), "pump-7", label, *axes, stored(t))).lastrowid
        con.execute("INSERT INTO AlarmReport (row_id, created_at, target, startIds, endIds, "
                    "typealarm, delivered, model, class, score) VALUES (?,?,?,'s','e',?,1,"
                    "'classes',?,0.9)", (row, stored(t), "pump-7",
                                         0 if wear < 0.6 else 1 if wear < 0.85 else 2, label or 1))
    con.commit()
    con.close()


def healthy_axis(rng):
    t = np.arange(RATE) / RATE
    return (0.3 * rng.standard_normal(RATE) + np.sin(2 * np.pi * 25 * t)).tolist()


def ringing_axis(rng):
    t = np.arange(RATE) / RATE
    x = 3.0 * np.sin(2 * np.pi * 25 * t) + 0.15 * rng.standard_normal(RATE)
    ring = np.exp(-t[:400] * 600.0) * np.sin(2 * np.pi * 3300 * t[:400])
    for k in range(int(rng.integers(0, 60)), RATE - 400, RATE // 97):
        x[k:k + 400] += ring
    return x.tolist()


def panel_box(rows, x0, x1, least):
    """(top, bottom) rows of the first panel's frame found in [x0, x1): two dark edges at least
    `least` long and more than 60 pixels apart (a note's box is thinner)."""
    edges = set(pngcheck.frames(rows, x0, x1, least))
    groups = pngcheck.runs([y in edges for y in range(len(rows))])
    for (top, _), (bottom, _) in zip(groups, groups[1:]):
        if bottom - top > 60:
            return top, bottom
    raise AssertionError("no panel in the picture")


def ink_columns(rows, x0, x1, y0, y1, test=pngcheck.is_ink):
    return [any(test(pngcheck.pixel(rows, x, y)) for y in range(y0, y1)) for x in range(x0, x1)]


class EvaluatePicture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        cls.db = os.path.join(rig.scratch_dir(), "classes.db")
        many_classes_db(cls.db)
        cls.png = os.path.join(rig.scratch_dir(), "evaluate.png")
        r = tool("evaluate", "--db", cls.db, "--json", "--png", cls.png)
        assert r.returncode == 0, r.stderr
        cls.result = json.loads(r.stdout)
        cls.w, cls.h, cls.rows = pngcheck.decode(cls.png)

    def test_the_title_stays_on_the_page(self):
        # The title's rows: from the top down to the first blank row after ink.
        flags = [any(map(pngcheck.is_ink, (pngcheck.pixel(self.rows, x, y)
                                           for x in range(self.w)))) for y in range(80)]
        top, bottom = pngcheck.runs(flags)[0]
        inked = pngcheck.runs(ink_columns(self.rows, 0, self.w, top, bottom))
        self.assertGreater(inked[0][0], 0.01 * self.w, "the title runs off the left edge")
        self.assertLess(inked[-1][1], 0.99 * self.w, "the title runs off the right edge")

    def test_a_class_never_recalled_keeps_a_visible_bar(self):
        recalls = {c["class"]: c["recall"] for c in self.result["file"]["classes"]}
        self.assertEqual(recalls[10], 0.0, "the fixture's tenth class is never decided")
        right = self.w // 2
        top, bottom = panel_box(self.rows, right, self.w, self.w // 4)
        blue = b"\x00\x72\xb2"
        bars = pngcheck.runs(pngcheck.pixel(self.rows, x, bottom - 3) == blue
                             for x in range(right, self.w))
        self.assertEqual(pngcheck.pixel(self.rows, (bars[-1][0] + bars[-1][1]) // 2 + right,
                                        bottom - 3), blue)
        self.assertEqual(len(bars), 10, "one bar per class, the zero one too")
        # Each class is named under its bar, upright: far more ink below than a number's height.
        extents = []
        for start, end in bars:
            centre = (start + end) // 2 + right
            below = [y for y in range(bottom + 2, self.h)
                     if any(pngcheck.is_dark(pngcheck.pixel(self.rows, x, y))
                            for x in range(centre - 6, centre + 7))]
            self.assertTrue(below, "each bar named")
            extents.append(max(below) - min(below))
        self.assertGreater(max(extents), 80, "names, not numbers, under the bars")

    def test_the_axis_name_keeps_clear_of_the_row_names(self):
        left = self.w // 2
        top, bottom = panel_box(self.rows, 0, left, self.w // 8)
        frame = pngcheck.frame_sides(self.rows, top, bottom, 0, left)
        inked = pngcheck.runs(ink_columns(self.rows, 0, frame[0] - 1, top, bottom,
                                          pngcheck.is_dark))
        # "True class", then the names: two groups of columns with a gap between them.
        self.assertGreaterEqual(len(inked), 2, inked)
        self.assertGreaterEqual(inked[1][0] - inked[0][1], 3, inked)


class TrendPicture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        cls.db = os.path.join(rig.scratch_dir(), "pump.db")
        two_years_db(cls.db)

    def draw(self, *args):
        png = os.path.join(rig.scratch_dir(), "trend.png")
        r = tool("trend", "--db", self.db, "--target", "pump-7", "--png", png, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r, pngcheck.decode(png)

    def test_legend_whole_points_apart_and_ticks_on_new_years(self):
        _, (w, h, rows) = self.draw()
        # Nothing runs off the right edge: the legend's names stay inside its frame.
        self.assertFalse(any(pngcheck.is_ink(pngcheck.pixel(rows, x, y))
                             for x in range(w - 3, w) for y in range(h)))
        # The legend's frame stands at the right edge, whole.
        def grey(px):
            return px[0] == px[1] == px[2] and px[0] < 240
        self.assertTrue([x for x in range(w - 20, w - 3)
                         if sum(grey(pngcheck.pixel(rows, x, y)) for y in range(h)) > 150])
        # The first panel: 1,500 points stay dots apart, not one line.
        top, bottom = panel_box(rows, 0, w // 2, w // 3)
        frame = pngcheck.frame_sides(rows, top, bottom, 0, w)
        x0, x1 = frame[0], [x for x in frame if x < 0.8 * w][-1]
        marks = pngcheck.runs(ink_columns(rows, x0 + 2, x1 - 1, top + 2, bottom - 1,
                                          pngcheck.is_vivid))
        self.assertGreater(len(marks), 30, "dots with room between them")
        self.assertLess(max(e - s for s, e in marks), 0.05 * (x1 - x0), marks)
        # Grid lines stand on calendar boundaries (here every half year), each named with its
        # year: at 2025-07-01, 2026-01-01 and 2026-07-01 within a pixel or two.
        con = sqlite3.connect(self.db)
        t0, t1 = con.execute("SELECT MIN(CAST(StartTime AS INTEGER)), "
                             "MAX(CAST(StartTime AS INTEGER)) FROM RamdomForestFeatureValue"
                             ).fetchone()
        con.close()
        pad = max(60.0, 0.03 * (t1 - t0))
        def light(px):
            return px[0] == px[1] == px[2] and 150 < px[0] < 250
        span = range(top + 3, bottom - 2)
        grid = [x for x in range(x0 + 2, x1 - 1)
                if sum(light(pngcheck.pixel(rows, x, y)) for y in span) > 0.5 * len(span)]
        for date in ((2025, 7, 1), (2026, 1, 1), (2026, 7, 1)):
            t = calendar.timegm(date + (0, 0, 0))
            at = x0 + (t - (t0 - pad)) / ((t1 + pad) - (t0 - pad)) * (x1 - x0)
            self.assertTrue(any(abs(g - at) <= 2 for g in grid), (date, at, grid))

    def test_log_scale(self):
        con = sqlite3.connect(self.db)
        con.execute("UPDATE RamdomForestFeatureValue SET x = '0,1,1,1,1,1,1,1,1,1' WHERE id = 5")
        con.commit()
        con.close()
        r, (w, h, rows) = self.draw("--log")
        self.assertEqual(r.stderr, "torvoctl: trend: 1 rows with a value not above 0 on some "
                                   "axis are left out of that axis's logarithmic picture\n")
        self.assertGreater(pngcheck.ink_share_and_colours(rows)[0], 0.02)
        r = tool("trend", "--db", self.db, "--target", "pump-7", "--log")
        self.assertEqual((r.returncode, r.stderr), (1, "torvoctl: trend: --log draws a picture: "
                                                       "give --png FILE too\n"))


class BandPicture(unittest.TestCase):
    def draw(self, name, make):
        rng = np.random.default_rng(7)
        path = rig.write_vibration_file(name + ".bin", make(rng), make(rng), make(rng))
        png = os.path.join(rig.scratch_dir(), name + ".png")
        r = tool("band", "--rate", RATE, "--json", "--png", png, path)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout), pngcheck.decode(png)

    def setUp(self):
        rig.reset_home()

    def test_levels_named_a_colour_bar_and_what_was_found(self):
        note = b"\xff\xec\x96"
        for name, make, impulsive in (("healthy", healthy_axis, False),
                                      ("ringing", ringing_axis, True)):
            with self.subTest(name):
                result, (w, h, rows) = self.draw(name, make)
                self.assertEqual(result["impulsive"], impulsive)
                has_note = any(note in rows[y] for y in range(h // 5))
                self.assertEqual(has_note, not impulsive, "the note that nothing was found")
                # A quiet machine's kurtogram stays blue: no cell above the impulsive kurtosis.
                reds = sum(1 for y in range(h) for xx in range(0, int(0.86 * w), 4)
                           if pngcheck.pixel(rows, xx, y)[0] == 255 and
                           pngcheck.pixel(rows, xx, y)[1] < 200)
                self.assertEqual(reds > 0, impulsive)
                # The colour bar right of the panels: red at its top, white in it, blue below.
                x = int(0.9125 * w)
                column = [pngcheck.pixel(rows, x, y) for y in range(h)]
                def blue(px):
                    return px[2] == 255 and px[0] < 20

                def red(px):
                    return px[0] == 255 and px[2] < 20
                bar = [y for y, px in enumerate(column) if blue(px) or red(px)]
                self.assertTrue(bar, "a colour bar")
                self.assertTrue(red(column[min(bar) + 2]), column[min(bar) + 2])
                self.assertTrue(blue(column[max(bar) - 2]), column[max(bar) - 2])
                self.assertTrue(any(min(px) >= 240 for px in column[min(bar):max(bar)]),
                                "white at the impulsive kurtosis")
                # Every level named beside its row of the first panel.
                top, bottom = panel_box(rows, 0, int(0.86 * w), w // 2)
                frame = pngcheck.frame_sides(rows, top, bottom, 0, w // 2)
                names = pngcheck.runs(
                    any(pngcheck.is_dark(pngcheck.pixel(rows, xx, y))
                        for xx in range(frame[0] - int(0.035 * w), frame[0] - 2))
                    for y in range(top + 1, bottom))
                levels = len(result["kurtograms"][0]["levels"])
                self.assertEqual(len(names), levels, names)


class InspectPicture(unittest.TestCase):
    def test_small_numbers_carry_no_exponent_over_the_axis_name(self):
        rig.reset_home()
        rng = np.random.default_rng(9)
        path = rig.write_vibration_file("small.bin", *[(0.05 * np.array(ringing_axis(rng))).tolist()
                                                        for _ in range(3)])
        png = os.path.join(rig.scratch_dir(), "inspect.png")
        r = tool("inspect", path, "--png", png)
        self.assertEqual(r.returncode, 0, r.stderr)
        w, h, rows = pngcheck.decode(png)
        # The envelope spectrum of the first axis, top right: PLplot would write "(x10^-3)" just
        # above its frame's top left corner, over the end of the axis's name.
        top, bottom = panel_box(rows, int(0.74 * w), int(0.97 * w), w // 6)
        left = pngcheck.frame_sides(rows, top, bottom, int(0.7 * w), w)[0]
        corner = [(x, y) for x in range(left - 45, left + 3) for y in range(top - 16, top - 1)
                  if pngcheck.is_dark(pngcheck.pixel(rows, x, y))]
        self.assertEqual(corner, [], "ink above the frame's corner")


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
