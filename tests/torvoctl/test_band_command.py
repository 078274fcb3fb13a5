"""torvoctl band: the kurtogram finds the band where impacts ring, and its settings work."""

import json
import math
import os
import subprocess
import unittest

import numpy as np

import pngcheck
import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
RATE = 12000
RESONANCE = 3300.0


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=300)


def faulty_axis(seed, seconds=1.0):
    """Impacts 97 times a second ringing a 3.3 kHz resonance, under shaft tones three times
    stronger, a steady 5 kHz whine and noise."""
    rng = np.random.default_rng(seed)
    n = int(RATE * seconds)
    t = np.arange(n) / RATE
    x = 3.0 * np.sin(2 * np.pi * 25 * t) + 2.0 * np.sin(2 * np.pi * 75 * t)
    x += 0.3 * np.sin(2 * np.pi * 5000 * t) + 0.15 * rng.standard_normal(n)
    ring = np.exp(-t[:400] * 600.0) * np.sin(2 * np.pi * RESONANCE * t[:400])
    for k in range(int(rng.integers(0, 60)), n - 400, int(RATE / 97)):
        x[k:k + 400] += 1.0 * (0.8 + 0.4 * rng.random()) * ring
    return x.astype(np.float32).tolist()


class BandCommand(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        self.files = [rig.write_vibration_file("m%d.bin" % i, faulty_axis(3 * i),
                                               faulty_axis(3 * i + 1), faulty_axis(3 * i + 2))
                      for i in range(2)]

    def test_finds_the_ringing_band_and_proposes_settings_that_work(self):
        png = os.path.join(rig.scratch_dir(), "kurtogram.png")
        r = tool("band", "--rate", RATE, "--json", "--png", png, "--size", "900x700", *self.files)
        self.assertEqual(r.returncode, 0, r.stderr)
        result = json.loads(r.stdout)
        self.assertEqual(result["sample_rate_hz"], RATE)
        self.assertTrue(result["impulsive"])
        # One band for the service, from the three axes together.
        best = result["bands"][0]
        self.assertLess(best["low_hz"], RESONANCE, best)
        self.assertGreater(best["high_hz"], RESONANCE, best)
        # A third of the spectrum at most: the ringing, not the whole top half with the whine.
        self.assertLessEqual(best["high_hz"] - best["low_hz"], RATE / 6, best)
        self.assertGreaterEqual(best["level"], 1.6)
        self.assertGreater(best["kurtosis"], 1.0)
        self.assertEqual(result["largest_kurtosis"], best["kurtosis"])
        self.assertTrue(1 < len(result["bands"]) <= 5)
        kurtoses = [b["kurtosis"] for b in result["bands"]]
        self.assertEqual(kurtoses, sorted(kurtoses, reverse=True))
        for band in result["bands"]:
            axes = band["axes"]
            self.assertEqual([a["axis"] for a in axes], ["x", "y", "z"])
            self.assertAlmostEqual(band["kurtosis"], sum(a["kurtosis"] for a in axes) / 3,
                                   delta=1e-4)
            self.assertTrue(all(a["rank"] >= 1 for a in axes), band)
        # Each axis's own ranking: the axis's kurtosis of a band ranked above is not smaller.
        for a in range(3):
            by_rank = sorted(result["bands"], key=lambda b: b["axes"][a]["rank"])
            values = [b["axes"][a]["kurtosis"] for b in by_rank]
            self.assertEqual(values, sorted(values, reverse=True), a)
        self.assertEqual(len({b["axes"][a]["rank"] for b in result["bands"]}),
                         len(result["bands"]))
        s = result["settings"]
        self.assertEqual((s["sample_rate_hz"], s["band_low_hz"], s["band_high_hz"]),
                         (RATE, best["low_hz"], best["high_hz"]))
        # The whole kurtogram of every axis is there too.
        for axis, kurtogram in zip("xyz", result["kurtograms"]):
            self.assertEqual(kurtogram["axis"], axis)
            self.assertEqual([l["level"] for l in kurtogram["levels"]][:4], [0, 1, 1.6, 2])
            self.assertEqual([len(l["kurtosis"]) for l in kurtogram["levels"]][:4],
                             [1, 2, 3, 4])
        w, h, rows = pngcheck.decode(png)
        self.assertEqual((w, h), (900, 700))
        self.assertGreater(len(pngcheck.ink_share_and_colours(rows)[1]), 20)

        # The lines to paste are settings the service and the tool accept as they stand.
        text = tool("band", "--rate", RATE, *self.files)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("x (rank)", text.stdout)
        self.assertNotIn("Nothing impulsive", text.stdout)
        self.assertEqual(text.stdout.count("Settings for the best band"), 1)
        lines = text.stdout.split("Settings for the best band (analysis.conf):\n")[1]
        conf = os.path.join(rig.scratch_dir(), "proposed.conf")
        with open(conf, "w") as f:
            f.write("\n".join(l.strip() for l in lines.splitlines()[:4]) + "\n")
        with open(conf) as f:
            self.assertIn("band_low_hz = %d" % result["settings"]["band_low_hz"], f.read())
        r = tool("inspect", self.files[0], "--settings", conf)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("at %d Hz" % RATE, r.stdout)

    def test_nothing_impulsive_proposes_no_settings(self):
        rng = np.random.default_rng(5)
        healthy = [(0.3 * rng.standard_normal(RATE) + np.sin(2 * np.pi * 25 * np.arange(RATE)
                                                              / RATE)).tolist()
                   for _ in range(3)]
        cases = (("allZero", [[0.0] * 4000] * 3, "0.00"),
                 ("healthy", healthy, None))
        for name, axes, largest in cases:
            with self.subTest(name):
                path = rig.write_vibration_file(name + ".bin", *axes)
                r = tool("band", "--rate", RATE, "--json", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                result = json.loads(r.stdout)
                self.assertFalse(result["impulsive"])
                self.assertIsNone(result["settings"])
                self.assertLess(result["largest_kurtosis"], 1.0)
                text = tool("band", "--rate", RATE, path)
                self.assertEqual(text.returncode, 0, text.stderr)
                found = "Nothing impulsive found: the largest kurtosis of a band the service " \
                        "can analyse is %s, below 1; no settings are proposed.\n" % (
                            largest or "%.2f" % result["largest_kurtosis"])
                self.assertTrue(text.stdout.endswith(found), text.stdout)
                self.assertNotIn("band_low_hz", text.stdout)
                self.assertNotIn("Settings", text.stdout)
                png = os.path.join(rig.scratch_dir(), name + ".png")
                self.assertEqual(tool("band", "--rate", RATE, "--png", png, path).returncode, 0)

    def test_non_finite_samples_are_refused_as_inspect_refuses_them(self):
        for name, value in (("nan", math.nan), ("inf", math.inf), ("minusInf", -math.inf)):
            with self.subTest(name):
                axis = faulty_axis(9)
                axis[300] = value
                path = rig.write_vibration_file(name + ".bin", faulty_axis(8), axis, faulty_axis(7))
                inspect = tool("inspect", path)
                band = tool("band", "--rate", RATE, path)
                self.assertEqual(band.returncode, 2)
                self.assertEqual(band.stdout, "")
                why = "the data file %s holds a sample that is not a finite number (y axis, " \
                      "group 301)" % path
                self.assertEqual(band.stderr, "torvoctl: band: %s\n" % why)
                self.assertEqual(inspect.returncode, 2)
                self.assertIn(why, inspect.stderr)

    def test_rate_comes_from_the_settings_without_rate(self):
        conf = os.path.join(rig.scratch_dir(), "sensor.conf")
        with open(conf, "w") as f:
            f.write("sample_rate_hz = %d\nhighpass_hz = 1000\nband_low_hz = 3000\n"
                    "band_high_hz = 4500\n" % RATE)
        r = tool("band", "--json", "--settings", conf, self.files[0])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["sample_rate_hz"], RATE)
        for args, why in ((["--rate", "fast", self.files[0]], "band: --rate wants a whole number of Hz above 0, "
                           "not 'fast'"),
                          ([], "band: give one or more data files (see 'torvoctl band --help')")):
            r = tool("band", *args)
            self.assertEqual((r.returncode, r.stderr), (1, "torvoctl: %s\n" % why))


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
