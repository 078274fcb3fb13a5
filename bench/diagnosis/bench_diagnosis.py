"""Leave-one-speed-out diagnosis on the bearing recordings through the real tool and class model.

Features come from `torvoctl inspect --json` (the service's reader and chain under a settings
file); the band proposal from `torvoctl band` on the training speeds' files only; the forests
from bench_diagnosis (RowClassifier::fit and predict). Prints figures, asserts nothing."""

import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

CLASSES = ["healthy", "inner race", "outer race", "ball"]


class Refused(Exception):
    """The tool refused the settings (exit status 1): the chain cannot run with them."""


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode == 1:
        raise Refused(r.stderr.strip())
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args[:2]), r.stderr.strip()))
    return r.stdout


class Tool:
    def __init__(self, build, work):
        self.binary = os.path.join(build, "torvoctl")
        self.forest = os.path.join(build, "bench", "diagnosis", "bench_diagnosis")
        self.work = work
        # No settings file of this machine leaks in: a missing file means the defaults.
        self.env = dict(os.environ, TORVO_ANALYSIS_CONF=os.path.join(work, "none.conf"))
        self.cache = {}

    def settings_file(self, s):
        name = "fs%d_hp%d_%d-%d.conf" % (s["sample_rate_hz"], s["highpass_hz"],
                                         s["band_low_hz"], s["band_high_hz"])
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write("".join("%s = %d\n" % kv for kv in sorted(s.items())))
        return path

    def features(self, conf, files):
        """{file: 30 floats} as the service would store them under conf (None: the defaults)."""
        def one(path):
            extra = ["--settings", conf] if conf else []
            report = json.loads(run([self.binary, "inspect", "--json",
                                     path] + extra, env=self.env, cwd=self.work))
            return [float(v) for axis in report["axes"] for v in axis["text"].split(",")]

        todo = [f for f in files if (conf, f) not in self.cache]
        with ThreadPoolExecutor(os.cpu_count() or 4) as pool:
            for f, row in zip(todo, pool.map(one, todo)):
                self.cache[(conf, f)] = row
        return {f: self.cache[(conf, f)] for f in files}

    def band(self, files, rate):
        report = json.loads(run([self.binary, "band", "--json", "--rate", str(rate)] + files,
                                env=self.env))
        return report["axes"][0]["settings"]

    def fold(self, train, test):
        """train/test: [(label, row)]; returns [(true, predicted)] of test."""
        lines = ["%s %d %s" % (side, label, " ".join(repr(v) for v in row))
                 for side, rows in (("train", train), ("test", test)) for label, row in rows]
        out = run([self.forest], input="\n".join(lines) + "\n", cwd=self.work)
        return [tuple(map(int, line.split())) for line in out.splitlines()]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--data", required=True)
    a = p.parse_args()
    manifest = os.path.join(a.data, "manifest.csv")
    if not os.path.exists(manifest):
        print("diagnosis: skipped, no bearing recordings at %s (set BEARINGS_DEV)" % a.data)
        return
    with open(manifest) as f:
        segments = [dict(r) for r in csv.DictReader(f)]
    rate = int(segments[0]["sample_rate_hz"])
    files = [os.path.join(a.data, s["file"]) for s in segments]
    label = {f: 1 + CLASSES.index(s["class"]) for f, s in zip(files, segments)}
    speed = {f: int(s["nominal_speed_rpm"]) for f, s in zip(files, segments)}
    speeds = sorted(set(speed.values()))

    with tempfile.TemporaryDirectory() as work:
        tool = Tool(os.path.abspath(a.build), work)
        fixed = [
            ("defaults (fs=2000: the rate misread)", None),
            ("defaults at the true rate", tool.settings_file(
                {"sample_rate_hz": rate, "highpass_hz": 200, "band_low_hz": 500,
                 "band_high_hz": 900})),
        ]
        results = {}  # variant -> [(speed, true, predicted)]
        refused = {}  # variant -> the tool's reason
        bands = []
        for held in speeds:
            train_files = [f for f in files if speed[f] != held]
            test_files = [f for f in files if speed[f] == held]
            proposed = tool.band(train_files, rate)
            bands.append((held, proposed))
            variants = fixed + [("band proposal (training speeds)",
                                 tool.settings_file(proposed))]
            for name, conf in variants:
                if name in refused:
                    continue
                try:
                    rows = tool.features(conf, files)
                except Refused as e:
                    refused[name] = str(e)
                    continue
                pairs = tool.fold([(label[f], rows[f]) for f in train_files],
                                  [(label[f], rows[f]) for f in test_files])
                results.setdefault(name, []).extend((held, t, pr) for t, pr in pairs)

    print("Bearing recordings: %d one-second segments at %d Hz, %d classes, leave one speed out"
          % (len(files), rate, len(CLASSES)))
    for held, s in bands:
        print("  band proposed without %4d rpm: %d-%d Hz (high-pass %d Hz)"
              % (held, s["band_low_hz"], s["band_high_hz"], s["highpass_hz"]))
    for name, why in refused.items():
        print("  %s: refused, %s" % (name, why))
    header = "%-38s %-9s" % ("settings", "held out") + "".join("%12s" % c for c in CLASSES) + \
        "%10s%10s" % ("accuracy", "balanced")
    print(header)
    for name, rows in results.items():
        for held in speeds + [None]:
            picked = [(t, pr) for s, t, pr in rows if held is None or s == held]
            recalls = []
            cells = ""
            for c in range(1, len(CLASSES) + 1):
                of = [pr for t, pr in picked if t == c]
                recall = sum(pr == c for pr in of) / len(of) if of else float("nan")
                recalls.append(recall)
                cells += "%12.3f" % recall
            accuracy = sum(t == pr for t, pr in picked) / len(picked)
            print("%-38s %-9s%s%10.3f%10.3f" % (name if held == speeds[0] else "",
                                                 "all" if held is None else "%d rpm" % held,
                                                 cells, accuracy, sum(recalls) / len(recalls)))


if __name__ == "__main__":
    main()
