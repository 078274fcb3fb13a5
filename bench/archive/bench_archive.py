"""Seconds per file from command to the file leaving the data directory, one closed-loop peer
(a separate process, one target per file), without a model: with no archive folder (every file
deleted, as before) and keeping every file (a move, a sync of the archive folder and a record
per file, the most the archive costs; the default keeps alarms and every 60th file)."""

import os
import statistics

import rig

ARCHIVE = os.path.join(rig.STREAM, "archive")


def round_trip(settings, folder, files, groups, runs):
    """Median seconds per file over `runs` runs, and the archive's files after the last."""
    per_file = []
    kept = 0
    for run in range(runs):
        rig.reset_home()
        if folder:
            os.makedirs(ARCHIVE)
        svc = rig.Service()
        svc.write_settings(settings)
        with svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            names = rig.write_noise_files("a%d" % run, files, groups, seed=run)
            os.sync()
            elapsed, stuck = rig.run_peers([names], per_file_timeout=40.0, interval=0.0005)
            if stuck:
                raise AssertionError("files left: %d" % len(stuck))
            per_file.append(elapsed / files)
        kept = len(os.listdir(ARCHIVE)) if folder else 0
    return statistics.median(per_file), kept


def main():
    rig.enter_namespace()
    rig.BINARY = os.environ["TORVO_BINARY"]
    files = int(os.environ.get("TORVO_BENCH_ARCHIVE_FILES", "300"))
    groups = int(os.environ.get("TORVO_BENCH_ARCHIVE_GROUPS", "20000"))
    runs = int(os.environ.get("TORVO_BENCH_ARCHIVE_RUNS", "3"))
    cases = [("no archive folder", "", False), ("every file kept", "archive_every = 1\n", True)]
    print("1 peer, %d files of %d groups (%.0f KiB), no model, median of %d runs:"
          % (files, groups, groups * 12 / 1024, runs))
    print("%-20s %14s %11s" % ("archive", "ms per file", "files kept"))
    try:
        for label, settings, folder in cases:
            seconds, kept = round_trip(settings, folder, files, groups, runs)
            print("%-20s %14.2f %11d" % (label, seconds * 1000, kept))
    finally:
        rig.reset_home()


if __name__ == "__main__":
    main()
