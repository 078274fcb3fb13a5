"""The analysis settings file, read by the real binary at start-up."""

import os
import re
import unittest

import rig


class SettingsTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_bad_file_stops_the_start_with_one_line(self):
        cases = [
            ("band above Nyquist", "band_high_hz = 1200\n",
             "band_high_hz = 1200 is not below the Nyquist frequency 1000 Hz "
             "(half of sample_rate_hz = 2000)"),
            ("low not below high", "sample_rate_hz = 12000\nband_low_hz = 5400\n"
             "band_high_hz = 3000\n", "band_low_hz = 5400 is not below band_high_hz = 3000"),
            ("not a number", "highpass_hz = 2OO\n", "highpass_hz = '2OO' is not a whole number of Hz"),
            ("misspelt key", "samplerate_hz = 12000\n", "unknown key 'samplerate_hz'"),
            ("high-pass above the band", "highpass_hz = 950\nband_low_hz = 500\n"
             "band_high_hz = 600\n", "highpass_hz = 950 is not below band_low_hz = 500"),
            ("dangling link", lambda path: os.symlink(path + ".gone", path),
             "cannot read the analysis settings"),
            ("bind address a name", "bind_address = localhost\n",
             "bind_address = 'localhost' is not an IP address"),
            ("training threads out of range", "training_threads = 300\n",
             "training_threads = 300 is not from 0 (one per core) to 256"),
            ("baseline from too few files", "baseline_files = 5\n",
             "baseline_files = 5 is below 10, the fewest rows a baseline is learned from"),
            ("baseline alarms neither on nor off", "baseline_alarms = yes\n",
             "baseline_alarms = 'yes' is not on or off"),
        ]
        for name, text, why in cases:
            with self.subTest(name):
                svc = rig.Service()
                if callable(text):
                    text(svc.settings_path)
                else:
                    svc.write_settings(text)
                svc.start(wait_port=False)
                try:
                    rc = svc.proc.wait(30 * rig.TIMEOUT_SCALE)
                finally:
                    svc.stop()
                # EX_CONFIG, which the unit does not restart: the file must be mended first.
                self.assertEqual(rc, 78)
                lines = svc.stderr().splitlines()
                refusals = [l for l in lines if l.startswith("TorvoCalculation: ")]
                self.assertEqual(len(refusals), 1, lines)
                self.assertTrue(refusals[0].startswith(
                    "TorvoCalculation: %s: %s" % (svc.settings_path, why)), refusals[0])
                self.assertIn("Analysis settings refused: %s: %s" % (svc.settings_path, why),
                              svc.log())
                self.assertNotIn("算法模块开始运行", svc.log())

    def test_start_logs_the_settings_it_uses(self):
        svc = rig.Service()
        with svc.start():
            svc.wait_log(re.escape("Analysis settings fs=2000;hp=200;band=500-900 (%s absent, "
                                   "defaults)" % svc.settings_path))
        svc.write_settings("# fan bearing, 12 kHz sensor\nsample_rate_hz = 12000\n"
                           "highpass_hz = 1200\nband_low_hz = 3000\nband_high_hz = 5400\n")
        with svc.start():
            svc.wait_log(re.escape("Analysis settings fs=12000;hp=1200;band=3000-5400 (%s)"
                                   % svc.settings_path))

    def test_rows_follow_the_settings(self):
        stored = {}
        for name, text in (("defaults", ""), ("12 kHz", "sample_rate_hz = 12000\n"
                                              "highpass_hz = 1200\nband_low_hz = 3000\n"
                                              "band_high_hz = 5400\n")):
            rig.reset_home()
            svc = rig.Service()
            svc.write_settings(text)
            with svc.start():
                rig.write_class_file("a.bin", 2, seed=5, n=12000)
                rig.send_command(rig.analysis_command("a.bin", name), linger=0)
                stored[name] = rig.wait_rows(1)[0]["x"]
        self.assertNotEqual(stored["defaults"], stored["12 kHz"])


if __name__ == "__main__":
    rig.main()
