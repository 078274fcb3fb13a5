"""torvoctl band against the fast kurtogram computed from its definition (kurtogram_reference).

The tool takes each band's bins of one transform of the whole signal (an ideal band-pass) where
the reference runs the tree of short complex FIR filters with decimation; both estimate the same
spectral kurtosis, so they rank the same bands first and agree where a band holds enough
samples for its estimate to settle.
"""

import json
import os
import subprocess
import unittest

import numpy as np

import kurtogram_reference
import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
AXES = "xyz"


def tool(*args):
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=300)


def write_axes(name, axes):
    """A data file of the three axes, cut to whole 20-group blocks."""
    groups = (min(len(a) for a in axes) // 20) * 20
    path = os.path.join(rig.scratch_dir(), name)
    np.stack([np.asarray(a[:groups], "<f4") for a in axes], 1).tofile(path)
    return path


def machine_noise(rng, rate, n):
    """What a running machine gives without a fault: shaft tones far stronger than the rest, a
    steady whine at 0.4 of the rate (inside bands of the coarse levels, away from their
    edges) and broadband noise of the same density at every rate."""
    t = np.arange(n) / rate
    shaft = rate / 400.0
    x = 2.0 * np.sin(2 * np.pi * shaft * t) + 1.0 * np.sin(2 * np.pi * 3 * shaft * t + 0.4)
    x += 0.3 * np.sin(2 * np.pi * 0.4 * rate * t)
    x += 0.3 * np.sqrt(rate / 12000.0) * rng.standard_normal(n)
    return x


def rings(rng, rate, n, ring_hz, strength, per_second):
    """Impacts per_second times a second, each ringing at ring_hz and dying away in a few
    milliseconds, their strength varying by +-20 % as real impacts do."""
    t = np.arange(int(0.015 * rate)) / rate
    ring = np.exp(-t / 0.0025) * np.sin(2 * np.pi * ring_hz * t)
    x = np.zeros(n)
    period = int(rate / per_second)
    for k in range(int(rng.integers(0, period)), n - t.size, period):
        x[k:k + t.size] += strength * (0.8 + 0.4 * rng.random()) * ring
    return x


def ringing(rate, ring_hz, strength=1.0, per_second=37.0, second=None):
    def axis(rng, n):
        x = machine_noise(rng, rate, n) + rings(rng, rate, n, ring_hz, strength, per_second)
        if second:
            x += rings(rng, rate, n, second[0], second[1], second[2])
        return x
    return axis


def tone(rate, hz):
    def axis(rng, n):
        return np.sin(2 * np.pi * hz * np.arange(n) / rate + 0.3) + 0.3 * rng.standard_normal(n)
    return axis


def white(rng, n):
    return rng.standard_normal(n)


def bands_holding(kurtogram, rate, hz):
    """{level: index} of the band of each level that holds hz."""
    return {level: min(int(hz / (rate / 2.0) * len(values)), len(values) - 1)
            for level, values in kurtogram.items()}


def best(kurtogram, rate):
    """(kurtosis, low, high) of the most impulsive band that does not start at 0 Hz."""
    found = (-np.inf, 0, 0)
    for level, values in kurtogram.items():
        for i, k in enumerate(values):
            low, high = kurtogram_reference.band_edges(level, i, len(values), rate)
            if low > 0 and k > found[0]:
                found = (k, low, high)
    return found


class Case:
    def __init__(self, name, rate, axis, files=2, seconds=1.0):
        self.name, self.rate, self.axis, self.files, self.seconds = name, rate, axis, files, seconds


class BandAgainstReference(unittest.TestCase):
    def run_case(self, case, seed):
        """(the tool's JSON, {axis: the reference's kurtogram averaged over the files})."""
        rng = np.random.default_rng(seed)
        n = int(case.rate * case.seconds)
        paths, reference = [], {a: [] for a in AXES}
        for f in range(case.files):
            axes = [case.axis(rng, n) for _ in AXES]
            paths.append(write_axes("%s-%d.bin" % (case.name, f), axes))
            groups = (n // 20) * 20
            for a, samples in zip(AXES, axes):
                reference[a].append(kurtogram_reference.kurtogram(
                    np.asarray(samples[:groups], np.float32)))
        r = tool("band", "--rate", case.rate, "--json", *paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = json.loads(r.stdout)
        mean = {a: {level: np.mean([k[level] for k in reference[a]], axis=0)
                    for level in reference[a][0]} for a in AXES}
        return got, mean

    def tool_kurtogram(self, got, axis):
        return {round(float(l["level"]), 1): np.array(l["kurtosis"], float)
                for l in got["kurtograms"][AXES.index(axis)]["levels"]}

    def assert_levels_agree(self, got, reference):
        """Both give the same levels; where a band spans at least 256 bins of a file, the
        two estimates differ by the ideal against the FIR filters' transition bands (a few
        hundredths where the spectrum is flat across a band edge, more where a ring sits on
        one) and by the estimator's own spread (about 0.1 at 256 samples): 0.35 plus 15 % of
        the value. A wrong power, a missing mean or a band off by one fails by far more."""
        for a in AXES:
            mine = self.tool_kurtogram(got, a)
            self.assertEqual(sorted(mine), sorted(reference[a]), a)
            for level, values in reference[a].items():
                self.assertEqual(len(mine[level]), len(values), (a, level))
                if self.samples / 2 / len(values) < 256:
                    continue
                worst = np.max(np.abs(mine[level] - values) - 0.15 * np.abs(values))
                self.assertLessEqual(worst, 0.35, (a, level, list(mine[level]), list(values)))

    def test_white_noise_scores_near_zero_everywhere(self):
        # Ten seconds in four files: the deepest bands then hold about 1,000 samples, whose
        # estimate spreads by about 0.05.
        case = Case("white", 20000, white, files=4, seconds=10.0)
        self.samples = 200000
        got, reference = self.run_case(case, 1)
        for a in AXES:
            for level, values in self.tool_kurtogram(got, a).items():
                self.assertLessEqual(np.max(np.abs(values)), 0.3, ("tool", a, level))
            for level, values in reference[a].items():
                self.assertLessEqual(np.max(np.abs(values)), 0.3, ("reference", a, level))
        self.assertFalse(got["impulsive"])
        self.assertIsNone(got["settings"])
        self.assert_levels_agree(got, reference)

    def test_a_tone_is_not_impulsive(self):
        # A steady tone's envelope is constant: kurtosis -1 in its band, less the noise's share.
        case = Case("tone", 12000, tone(12000, 3560.0))
        self.samples = 12000
        got, reference = self.run_case(case, 2)
        self.assertFalse(got["impulsive"], got["largest_kurtosis"])
        self.assertIsNone(got["settings"])
        for a in AXES:
            for source, kurtogram in (("tool", self.tool_kurtogram(got, a)),
                                      ("reference", reference[a])):
                for level, i in bands_holding(kurtogram, 12000, 3560.0).items():
                    if level >= 1:
                        self.assertLess(kurtogram[level][i], -0.5, (source, a, level))
        self.assert_levels_agree(got, reference)

    def test_the_best_band_holds_the_ring(self):
        cases = [(Case("ring2k", 2000, ringing(2000, 420.0)), 420.0),
                 (Case("ring12k", 12000, ringing(12000, 3300.0)), 3300.0),
                 (Case("ring20k", 20000, ringing(20000, 5200.0)), 5200.0),
                 (Case("ring25k6", 25600, ringing(25600, 8700.0)), 8700.0)]
        for seed, (case, ring_hz) in enumerate(cases):
            with self.subTest(case.name):
                self.samples = int(case.rate * case.seconds)
                got, reference = self.run_case(case, 10 + seed)
                self.assertTrue(got["impulsive"], got["largest_kurtosis"])
                proposal = got["bands"][0]
                self.assertLess(proposal["low_hz"], ring_hz, proposal)
                self.assertGreater(proposal["high_hz"], ring_hz, proposal)
                self.assertEqual(got["settings"]["band_low_hz"], proposal["low_hz"])
                self.assertEqual(got["settings"]["band_high_hz"], proposal["high_hz"])
                for a in AXES:
                    k, low, high = best(reference[a], case.rate)
                    self.assertTrue(low < ring_hz < high, ("reference", a, k, low, high))
                    self.assertGreater(k, 1.0, a)
                    self.assertEqual(proposal["axes"][AXES.index(a)]["axis"], a)
                self.assert_levels_agree(got, reference)

    def test_two_rings_the_stronger_first(self):
        rate = 12000
        case = Case("two", rate, ringing(rate, 3300.0, 1.0, 37.0, second=(1300.0, 0.6, 23.0)))
        self.samples = rate
        got, reference = self.run_case(case, 3)
        proposal = got["bands"][0]
        self.assertTrue(proposal["low_hz"] < 3300 < proposal["high_hz"], proposal)
        # The weaker ring is found as well: above the threshold in its own band on every axis
        # of both, below the stronger.
        for a in AXES:
            for source, kurtogram in (("tool", self.tool_kurtogram(got, a)),
                                      ("reference", reference[a])):
                weak = max(kurtogram[level][i]
                           for level, i in bands_holding(kurtogram, rate, 1300.0).items())
                strong = max(kurtogram[level][i]
                             for level, i in bands_holding(kurtogram, rate, 3300.0).items())
                self.assertGreater(weak, 1.0, (source, a))
                self.assertGreater(strong, weak, (source, a))
        self.assert_levels_agree(got, reference)


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
