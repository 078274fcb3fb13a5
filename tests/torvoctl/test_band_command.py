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
        self.assertEqual(len(result["axes"]), 3)
        for axis in result["axes"]:
            best = axis["bands"][0]
            self.assertLess(best["low_hz"], RESONANCE, best)
            self.assertGreater(best["high_hz"], RESONANCE, best)
            # A third of the spectrum at most: the ringing, not the whole top half with the whine.
            self.assertLessEqual(best["high_hz"] - best["low_hz"], RATE / 6, best)
            self.assertGreaterEqual(best["level"], 1.6)
            self.assertGreater(best["kurtosis"], 1.0)
            self.assertTrue(1 < len(axis["bands"]) <= 5)
            kurtoses = [b["kurtosis"] for b in axis["bands"]]
            self.assertEqual(kurtoses, sorted(kurtoses, reverse=True))
            s = axis["settings"]
            self.assertEqual((s["sample_rate_hz"], s["band_low_hz"], s["band_high_hz"]),
                             (RATE, best["low_hz"], best["high_hz"]))
        w, h, rows = pngcheck.decode(png)
        self.assertEqual((w, h), (900, 700))
        self.assertGreater(len(pngcheck.ink_share_and_colours(rows)[1]), 20)

        # The lines to paste are settings the service and the tool accept as they stand.
        text = tool("band", "--rate", RATE, *self.files)
        self.assertEqual(text.returncode, 0, text.stderr)
        lines = text.stdout.split("Settings for the best band (analysis.conf):\n")[1]
        conf = os.path.join(rig.scratch_dir(), "proposed.conf")
        with open(conf, "w") as f:
            f.write("\n".join(l.strip() for l in lines.splitlines()[:4]) + "\n")
        with open(conf) as f:
            self.assertIn("band_low_hz = %d" % result["axes"][0]["settings"]["band_low_hz"],
                          f.read())
        r = tool("inspect", self.files[0], "--settings", conf)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("at %d Hz" % RATE, r.stdout)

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
