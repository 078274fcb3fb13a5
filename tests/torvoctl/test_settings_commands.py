"""The keeper's tool reads the service's analysis settings: what it computes is what is stored."""

import os
import re
import shutil
import subprocess
import unittest

import rig

TOOL = os.environ.get("TORVOCTL_BINARY", "")
SENSOR_12K = ("# 12 kHz sensor\nsample_rate_hz = 12000\nhighpass_hz = 1200\n"
              "band_low_hz = 3000\nband_high_hz = 5400\n")


def tool(*args, settings=None):
    env = dict(os.environ)
    if settings is not None:
        env["TORVO_ANALYSIS_CONF"] = settings
    return subprocess.run(rig.EMULATOR + [TOOL] + [str(a) for a in args], capture_output=True,
                          text=True, timeout=300, env=env)


def stored_texts(out):
    return dict(re.findall(r"^  ([xyz]): (\S+)$", out, re.M))


class SettingsCommands(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_inspect_computes_what_a_service_with_the_same_settings_stores(self):
        svc = rig.Service()
        svc.write_settings(SENSOR_12K)
        kept = os.path.join(rig.scratch_dir(), "kept.bin")
        rig.write_class_file("probe.bin", 3, seed=77, n=12000)
        shutil.copy(os.path.join(rig.DATA_DIR, "probe.bin"), kept)
        with svc.start():
            rig.send_command(rig.analysis_command("probe.bin", "probe"), linger=0)
            row = rig.wait_rows(1)[0]
        stored = {"x": row["x"], "y": row["y"], "z": row["z"]}

        for name, args, env in (("--settings", ["--settings", svc.settings_path], None),
                                ("environment", [], svc.settings_path)):
            with self.subTest(name):
                r = tool("inspect", kept, *args, settings=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(stored_texts(r.stdout), stored)
                self.assertIn("12000 samples per axis, 1.000 s at 12000 Hz", r.stdout)
        # The defaults describe another chain.
        r = tool("inspect", kept, settings=os.path.join(rig.scratch_dir(), "none.conf"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("at 2000 Hz", r.stdout)
        self.assertNotEqual(stored_texts(r.stdout)["x"], stored["x"])

    def test_settings_the_service_refuses_stop_every_command(self):
        bad = os.path.join(rig.scratch_dir(), "bad.conf")
        with open(bad, "w") as f:
            f.write("sample_rate_hz = 12000\nband_low_hz = 7000\nband_high_hz = 8000\n")
        data = rig.write_class_file("any.bin", 1, seed=3)
        why = ("torvoctl: %s: band_low_hz = 7000 is not below the Nyquist frequency 6000 Hz "
               "(half of sample_rate_hz = 12000)\n" % bad)
        missing = os.path.join(rig.scratch_dir(), "missing.conf")
        cases = [
            ("inspect", ["inspect", data, "--settings", bad], None, why),
            ("evaluate", ["evaluate", "--settings", bad], None, why),
            ("trend", ["trend", "--target", "t", "--settings", bad], None, why),
            ("status from the environment", ["status"], bad, why),
            ("named file missing", ["inspect", data, "--settings", missing], None,
             "torvoctl: %s: no analysis settings file there\n" % missing),
        ]
        for name, args, env, expected in cases:
            with self.subTest(name):
                r = tool(*args, settings=env)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, expected)
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    if not TOOL or not os.path.exists(TOOL):
        print("TORVOCTL_BINARY is not set to the tool")
        raise SystemExit(2)
    rig.main()
