"""Makes the pictures of docs/ with the real service and tool, from the synthetic machine classes
of the end-to-end tests, inside private namespaces (nothing of the host's /home is touched)."""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import rig  # noqa: E402

DAYS = 30


def tool(*args):
    command = [os.environ["TORVOCTL_BINARY"]] + list(args)
    print("$ torvoctl " + " ".join(args))
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def main():
    rig.enter_namespace()
    rig.BINARY = os.environ["TORVO_BINARY"]
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs")
    rig.reset_home()
    svc = rig.Service().start()
    try:
        # A pump that wears over a month, two files a day: class 1, then 2, then 3.
        n = 0
        for day in range(DAYS):
            cls = 1 if day < 12 else 2 if day < 22 else 3
            for half in range(2):
                name = "pump_%02d_%d.bin" % (day, half)
                rig.write_class_file(name, cls, seed=1000 + 10 * day + half)
                start = "2026-11-%02d %02d:00:00" % (1 + day, 8 + 8 * half)
                rig.send_command(rig.analysis_command(name, "pump-7", start, start), linger=0)
                n += 1
                # One at a time, so the rows (and the pictures) come out the same on every run.
                rig.wait_rows(n, timeout=60)
        # The keeper labelled most rows; a few stay unlabelled (0).
        for row in rig.read_rows():
            day = int(row["StartTime"][8:10]) - 1
            cls = 1 if day < 12 else 2 if day < 22 else 3
            rig.sql("UPDATE RamdomForestFeatureValue SET Label=? WHERE id=?",
                    (0 if row["id"] % 5 == 0 else cls, row["id"]))
        rig.send_command(rig.train_command())
        rig.wait_until(lambda: "[train] train done" in svc.stdout(), timeout=300,
                       message="training")
        probe = os.path.join(rig.scratch_dir(), "pump-7-latest.bin")
        rig.write_vibration_file(probe, rig.class_signal(3, 4000, 77), rig.class_signal(3, 4000, 78),
                                 rig.class_signal(3, 4000, 79), directory="/")
        tool("inspect", probe, "--model-dir", svc.workdir, "--png", os.path.join(out, "torvoctl-inspect.png"))
        tool("evaluate", "--png", os.path.join(out, "torvoctl-evaluate.png"))
        tool("trend", "--target", "pump-7", "--time", "StartTime", "--png",
             os.path.join(out, "torvoctl-trend.png"))
    finally:
        svc.stop()


if __name__ == "__main__":
    main()
