"""The kept files' pictures: `torvoctl waterfall TARGET` over files the real service kept (their
spectra over time, read back from the decoded PNG), and `inspect --baseline ROW`, which draws an
earlier kept file's spectra beneath a file's."""

import os
import subprocess
import unittest

import numpy as np

import pngcheck
import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
ARCHIVE = os.path.join(rig.STREAM, "archive")
SIZE = (1200, 800)
# Three days of a machine humming at 300 Hz, then three at 600 Hz.
TONES = [300.0, 300.0, 300.0, 600.0, 600.0, 600.0]
FMAX = 1000.0


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=600)


def hum(freq, seed, n=8000):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / 2000.0
    return (np.sin(2 * np.pi * freq * t) + 0.001 * rng.standard_normal(n)).astype(np.float32)


def pixel(rows, x, y):
    return tuple(rows[int(y)][3 * int(x):3 * int(x) + 3])


def bright(px):
    """Yellow, the top of the scale, or half of it blended into the navy of a row one pixel
    high."""
    return px[0] > 100 and px[1] > 90 and px[2] < 120


def orange(px):
    """The baseline's colour (255, 127, 14), blended a little into the white or blue about it."""
    return px[0] > 200 and 90 < px[1] < 170 and px[2] < 100


def dark(px):
    return sum(px) < 200


class KeptPictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rig.reset_home()
        os.makedirs(ARCHIVE)
        svc = rig.Service()
        svc.write_settings("archive_every = 1\n")
        with svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            for i, freq in enumerate(TONES):
                name = "hum%d.bin" % i
                x = hum(freq, i).tolist()
                rig.write_vibration_file(name, x, x, x)
                rig.send_command(rig.analysis_command(name, "pump"), linger=0)
                rig.wait_until(lambda: not os.path.exists(os.path.join(rig.DATA_DIR, name)),
                               message=name)
            # A kept file's record follows its move.
            rig.wait_until(lambda: rig.sql("SELECT name FROM sqlite_master WHERE "
                                           "name='WaveformArchive'") and
                           len(rig.sql("SELECT row_id FROM WaveformArchive")) == len(TONES),
                           message="the records of the kept files")
        cls.ids = [r["id"] for r in rig.read_rows()]
        for day, row in enumerate(cls.ids):
            rig.sql("UPDATE RamdomForestFeatureValue SET created_at=? WHERE id=?",
                    ("2026-12-%02d 08:00:00" % (day + 1), row))
        cls.png = os.path.join(rig.scratch_dir(), "waterfall.png")

    def test_the_picture_shows_each_files_line_at_its_time(self):
        r = tool("waterfall", "pump", "--db", rig.DB_PATH, "--fmax", FMAX, "--png", self.png)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "Raw spectra of the kept files of pump, 0 to 1000 Hz, with "
                                   "each axis's strongest line")
        table = [line.split() for line in lines[2:2 + len(TONES)]]
        self.assertEqual([int(t[0]) for t in table], self.ids)
        self.assertEqual([t[1] for t in table], ["2026-12-%02d" % (d + 1) for d in range(6)])
        for t, freq in zip(table, TONES):
            for axis in t[4:7]:
                self.assertLess(abs(float(axis) - freq), 7.0, t)
        self.assertEqual(lines[-1], "Picture: " + self.png)

        w, h, rows = pngcheck.decode(self.png)
        self.assertEqual((w, h), SIZE)
        # Each axis's panel: x 0.08 to 0.86 of the width over the six days, y from its bottom
        # to its top over 0 to fmax; a file's column is a sixth of it.
        for a in range(3):
            top, bottom = 0.88 - 0.3 * a, 0.88 - 0.3 * a - 0.2
            for i, freq in enumerate(TONES):
                x = (0.08 + 0.78 * (i + 0.5) / 6) * w

                def near(f):
                    y = (1 - (bottom + (top - bottom) * (f + 3) / FMAX)) * h
                    return [pixel(rows, x, y + d) for d in range(-3, 4)]

                other = 900.0 - freq
                self.assertTrue(any(bright(p) for p in near(freq)), (a, i, near(freq)))
                self.assertTrue(all(dark(p) for p in near(other)), (a, i, near(other)))

    def test_envelope_latest_and_refusals(self):
        r = tool("waterfall", "pump", "--db", rig.DB_PATH, "--envelope", "--latest", 2)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("Envelope spectra of the kept files of pump, 0 to "
                                            "1000 Hz, "), r.stdout)
        self.assertEqual([int(line.split()[0]) for line in r.stdout.splitlines()[2:]],
                         self.ids[-2:])
        cases = [
            (["nobody"], 1, "torvoctl: waterfall: target 'nobody' has no kept waveforms"),
            (["pump", "--fmax", 1001], 1, "torvoctl: waterfall: --fmax wants a frequency above 0 "
             "and at most 1000 Hz (half the sample rate), not '1001'"),
            (["pump", "--latest", 0], 1, "torvoctl: waterfall: --latest wants a count above 0, "
             "not '0'"),
            ([], 1, "torvoctl: waterfall: give one target (see 'torvoctl waterfall --help')"),
        ]
        for args, code, message in cases:
            r = tool("waterfall", "--db", rig.DB_PATH, *args)
            self.assertEqual((r.returncode, r.stderr.strip()), (code, message), args)

    def test_the_profile_marks_its_frequencies(self):
        # 1x at 100 Hz; BPFO and BPFI 5 Hz apart, so their names must be moved apart.
        orders = {"BPFO": 3.0, "BPFI": 3.05, "BSF": 2.0, "FTF": 0.4}
        r = tool("machine", "--db", rig.DB_PATH, "set", "pump", "--rpm", 6000, "--orders",
                 ",".join(str(v) for v in orders.values()))
        self.assertEqual(r.returncode, 0, r.stderr)
        try:
            raw = self.marked_picture([], {"1x": 100.0, "2x": 200.0, "3x": 300.0})
            envelope = self.marked_picture(["--envelope"],
                                           {k: 100.0 * v for k, v in orders.items()})
        finally:
            tool("machine", "--db", rig.DB_PATH, "remove", "pump")
        self.assertEqual(raw, 3)
        self.assertEqual(envelope, 4)

    def marked_picture(self, args, markers):
        """The picture's marker lines at their frequencies; returns how many names stand apart
        beside the first panel."""
        r = tool("waterfall", "pump", "--db", rig.DB_PATH, "--fmax", FMAX, "--png", self.png,
                 *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Marked from the target's machine profile: " + ", ".join(
            "%s %.2f Hz" % (k, v) for k, v in markers.items()), r.stdout)
        w, h, rows = pngcheck.decode(self.png)
        names = 0
        for a in range(3):
            top, bottom = 0.88 - 0.3 * a, 0.88 - 0.3 * a - 0.2

            def y_of(f):
                return (1 - (bottom + (top - bottom) * f / FMAX)) * h

            for name, f in markers.items():
                # A thin light line across the dark map, over every file's column (where the
                # file's own line is not as bright).
                for i in range(len(TONES)):
                    x = (0.08 + 0.72 * (i + 0.5) / 6) * w
                    column = [pixel(rows, x, y_of(f) + d) for d in range(-2, 3)]
                    light = any(min(p) > 100 for p in column)
                    self.assertTrue(light or abs(TONES[i] - f) < 20, (a, name, i, column))
                    # Thin: the raw map's dark background a few pixels off the line.
                    self.assertTrue(args or abs(TONES[i] - f) < 20 or
                                    all(dark(pixel(rows, x, y_of(f) + d)) for d in (-6, 6)),
                                    (a, name, i))
            # Names beside the frame, between it and the colour bar: one run of inked rows each.
            inked = [any(pngcheck.is_dark(pngcheck.pixel(rows, x, y))
                         for x in range(int(0.805 * w), int(0.885 * w)))
                     for y in range(int((1 - top) * h), int((1 - bottom) * h))]
            if a == 0:
                names = len(pngcheck.runs(inked))
        return names

    def test_a_file_gone_is_left_out_with_a_warning(self):
        name = "%d_hum0.bin" % self.ids[0]
        os.rename(os.path.join(ARCHIVE, name), os.path.join(ARCHIVE, "aside"))
        try:
            r = tool("waterfall", "pump", "--db", rig.DB_PATH)
        finally:
            os.rename(os.path.join(ARCHIVE, "aside"), os.path.join(ARCHIVE, name))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("torvoctl: Warning: row %d: " % self.ids[0], r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 2 + len(TONES) - 1)

    def test_inspect_draws_the_baseline_beneath(self):
        png = os.path.join(rig.scratch_dir(), "inspect.png")

        def orange_in_spectra(args):
            r = tool("inspect", "--db", rig.DB_PATH, "--row", self.ids[-1], "--png", png, *args)
            self.assertEqual(r.returncode, 0, r.stderr)
            w, h, rows = pngcheck.decode(png)
            # The raw spectra's column of panels: 0.39 to 0.64 of the width.
            return sum(1 for y in range(h) for x in range(int(0.40 * w), int(0.63 * w))
                       if orange(pixel(rows, x, y)))

        self.assertEqual(orange_in_spectra([]), 0)
        self.assertGreater(orange_in_spectra(["--baseline", self.ids[0]]), 200)
        cases = [
            (["--baseline", self.ids[0]], "torvoctl: inspect: --baseline draws on the picture: "
             "give --png too"),
            (["--baseline", "x", "--png", png], "torvoctl: inspect: --baseline wants a row id, "
             "not 'x'"),
            (["--baseline", 999, "--png", png], "torvoctl: inspect: --baseline: row 999 has no "
             "kept waveform"),
        ]
        for args, message in cases:
            r = tool("inspect", "--db", rig.DB_PATH, "--row", self.ids[-1], *args)
            self.assertEqual((r.returncode, r.stderr.strip()), (1, message), args)


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
