"""inspect as an analyst reads a signal (markers, peaks, the envelope spectrum's top) and as the
service decides with the keeper's classes, through the real torvoctl and service."""

import json
import math
import os
import random
import tempfile
import unittest

import rig
import test_classes
from test_analysis_commands import TOOL, assert_picture, tool

RATE = 2000.0  # the default settings'
BIN = 0.25  # the envelope spectrum's resolution for modulated() files


def modulated(name, lines, n=8000, noise=0.02, seed=1, carrier=700.0):
    """A carrier inside the default band, amplitude-modulated at each (Hz, depth) of lines: its
    envelope spectrum holds those lines."""
    rnd = random.Random(seed)
    x = []
    for i in range(n):
        t = i / RATE
        m = 1.0 + sum(d * math.cos(2 * math.pi * f * t) for f, d in lines)
        x.append(m * math.sin(2 * math.pi * carrier * t) + rnd.gauss(0, noise))
    return rig.write_vibration_file(name, x)


def inspect_json(test, *args):
    r = tool("inspect", "--json", *args)
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertEqual(r.stderr, "")
    return json.loads(r.stdout)



class Reading(unittest.TestCase):
    """inspect as an analyst reads a signal: markers, peaks and the envelope spectrum's top."""

    def setUp(self):
        rig.reset_home()
        self.dir = tempfile.mkdtemp(dir=rig.scratch_dir())

    def test_markers_fall_on_the_computed_frequencies(self):
        fr = 1500 / 60.0
        r = 7.94 / 39.04 * math.cos(math.radians(10))
        geometry = [4.5 * (1 - r), 4.5 * (1 + r), 39.04 / (2 * 7.94) * (1 - r * r), (1 - r) / 2]
        orders = [3.05, 4.95, 1.99, 0.38]
        cases = [
            # name, options, orders of BPFO, BPFI, BSF, FTF
            ("bearing geometry", ["--bearing", "9,7.94,39.04,10"], geometry),
            ("orders", ["--orders", ",".join(map(str, orders))], orders),
        ]
        for name, options, want in cases:
            with self.subTest(name):
                bpfo = want[0] * fr
                path = modulated("fault.bin", [(bpfo, 0.6), (fr, 0.1)])
                png = os.path.join(self.dir, "markers.png")
                report = inspect_json(self, path, "--rpm", 1500, *options, "--png", png)
                expected = [("%dx" % h, h * fr) for h in (1, 2, 3)]
                for label, order in zip(("BPFO", "BPFI", "BSF", "FTF"), want):
                    expected += [(label if h == 1 else "%dx%s" % (h, label), h * order * fr)
                                 for h in (1, 2, 3)]
                self.assertEqual([m["name"] for m in report["markers"]], [e[0] for e in expected])
                for m, (_, hz) in zip(report["markers"], expected):
                    self.assertAlmostEqual(m["hz"], hz, places=9, msg=m["name"])
                self.assertAlmostEqual(report["shaft_hz"], fr, places=12)
                for axis in report["axes"]:
                    strongest = axis["peaks"][0]
                    self.assertLessEqual(abs(strongest["hz"] - bpfo), BIN)
                    at = report["markers"].index(next(m for m in report["markers"]
                                                      if m["name"] == "BPFO"))
                    self.assertAlmostEqual(axis["marker_amplitudes"][at], strongest["amplitude"])
                assert_picture(self, png, 1200, 800)

    def test_one_line_is_one_peak(self):
        # Between two bins, with noise on its skirts; a weaker line apart stays its own peak.
        path = modulated("line.bin", [(60.4, 0.8), (150.0, 0.25)], noise=0.08, seed=7)
        report = inspect_json(self, path)
        for axis in report["axes"]:
            near = [p for p in axis["peaks"] if abs(p["hz"] - 60.4) < 10]
            self.assertEqual(len(near), 1, axis["peaks"])
            self.assertLessEqual(abs(near[0]["hz"] - 60.4), BIN)
            self.assertTrue(any(abs(p["hz"] - 150.0) <= BIN for p in axis["peaks"]),
                            axis["peaks"])
            self.assertLessEqual(len(axis["peaks"]), 5)

    def test_fmax_bounds_the_envelope_spectrum(self):
        # Both lines' sidebands (700 Hz +- 150 Hz) lie inside the default band.
        path = modulated("two.bin", [(40.0, 0.3), (150.0, 0.8)])
        cases = [
            # name, options, top, the strongest line below it
            ("default", [], 1000.0, 150.0),
            ("below the strong line", ["--fmax", "100"], 100.0, 40.0),
        ]
        for name, options, top, strongest in cases:
            with self.subTest(name):
                report = inspect_json(self, path, *options)
                self.assertEqual(report["fmax_hz"], top)
                for axis in report["axes"]:
                    self.assertTrue(all(p["hz"] <= top for p in axis["peaks"]), axis["peaks"])
                    self.assertLessEqual(abs(axis["peaks"][0]["hz"] - strongest), BIN)


class ClassModel(unittest.TestCase):
    """With the keeper's classes in use, inspect decides as the service's class model does."""

    def test_inspect_decides_as_the_service_does(self):
        rig.reset_home()
        svc = rig.Service().start()
        try:
            svc.predicting = False
            test_classes.analyse(svc, test_classes.training_files(10))
            test_classes.label_rows({1: 1, 2: 2, 3: 3})
            classes = [(1, "healthy", 0), (2, "inner race", 2), (3, "outer race", 3)]
            test_classes.set_classes(classes)
            test_classes.retrain(svc)
            svc.predicting = True
            probes = [("probe-%d-00" % c, c, 9000 + c) for c in (1, 2, 3)]
            said, text = {}, {}
            for name, cls, seed in probes:
                rig.write_class_file(name, cls, seed)
                options = [os.path.join(rig.DATA_DIR, name), "--model-dir", svc.workdir, "--db",
                           rig.DB_PATH]
                said[name] = inspect_json(self, *options)["prediction"]
                text[name] = tool("inspect", *options).stdout
            # The service deletes each file once its row is stored.
            test_classes.analyse(svc, probes)
            for name, cls, _ in probes:
                with self.subTest(name):
                    label, score, typealarm = rig.sql(
                        "SELECT class, score, typealarm FROM AlarmReport WHERE target=?",
                        (name,))[0]
                    p = said[name]
                    self.assertEqual((p["model"], p["class"], p["alarm"]),
                                     ("classes", label, typealarm))
                    self.assertEqual(p["score"], score)
                    self.assertEqual([(c["label"], c["name"], c["alarm"]) for c in p["scores"]],
                                     classes)
                    self.assertEqual(max(c["score"] for c in p["scores"]), score)
                    self.assertEqual(p["name"], classes[label - 1][1])
                    self.assertRegex(text[name], r"(?m)^  class: %d %s \(score %.4f\)$"
                                     % (label, p["name"], score))
                    self.assertRegex(text[name], r"(?m)^Alarm type: %d$" % typealarm)
        finally:
            svc.stop()


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
