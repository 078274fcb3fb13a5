"""What the service writes reaches the disk before it counts as written: every commit of a row
syncs the database's journal (synchronous=FULL in WAL mode; NORMAL would sync only at
checkpoints), and every model save syncs each file's bytes and then the model folder. The real
binary runs with a preloaded library that logs each fsync and fdatasync with its file."""

import os
import re
import sqlite3
import unittest

import rig

SHIM = os.environ.get("TORVO_SYNC_COUNT", "")
WAL = rig.DB_PATH + "-wal"


class DurabilityTest(unittest.TestCase):
    def setUp(self):
        if not SHIM:
            raise unittest.SkipTest("TORVO_SYNC_COUNT names no sync-counting library")
        rig.reset_home()
        self.log = os.path.join(rig.scratch_dir(), "syncs.txt")
        self.saved = {k: os.environ.get(k) for k in ("LD_PRELOAD", "TORVO_SYNC_LOG",
                                                     "ASAN_OPTIONS")}
        os.environ["LD_PRELOAD"] = SHIM
        os.environ["TORVO_SYNC_LOG"] = self.log
        # Under the address sanitizer the counting library comes before its runtime.
        asan = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"

    def tearDown(self):
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value

    def syncs(self):
        """[(call, path)] logged since the log was last cleared."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [tuple(line.rstrip("\n").split(" ", 1)) for line in f if " " in line]

    def clear(self):
        open(self.log, "w").close()

    def test_each_commit_and_each_model_save_reaches_the_disk(self):
        with rig.Service() as svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH) and rig.sql(
                "SELECT name FROM sqlite_master WHERE name='RamdomForestFeatureValue'"),
                message="the feature table")
            rig.insert_labelled_rows(30, "seed", seed=3)
            # A reader's snapshot from before the commits keeps the idle checkpoint from
            # copying (and so syncing) anything: the journal's syncs are the commits' own.
            pin = sqlite3.connect(rig.DB_PATH, isolation_level=None)
            pin.execute("BEGIN")
            pin.execute("SELECT COUNT(*) FROM RamdomForestFeatureValue").fetchall()
            try:
                # One commit at a time. The journal is synced before readers can see the row,
                # so the sync is logged by the time the row is read.
                for commit in range(1, 4):
                    with self.subTest(commit=commit):
                        self.clear()
                        name = "c%d.bin" % commit
                        rig.write_class_file(name, 1 + commit % 3, seed=40 + commit)
                        rig.send_command(rig.analysis_command(name, "durable"), linger=0)
                        rig.wait_rows(30 + commit)
                        self.assertIn(WAL, [p for _, p in self.syncs()])
            finally:
                pin.execute("ROLLBACK")
                pin.close()

            # The start-up training may have run on the rows above already: wait for the one
            # this command starts.
            self.clear()
            ended = len(re.findall(r"Training \d+ ended", svc.log()))
            rig.send_command(rig.train_command())
            svc.wait_log(r"Training \d+ ended", count=ended + 1, timeout=300)
            folder = os.path.realpath(svc.workdir)
            models = sorted(n for n in os.listdir(folder) if n.endswith(".dat"))
            self.assertTrue(models, os.listdir(folder))
            synced = [p for _, p in self.syncs()]
            files = [p for p in synced if os.path.dirname(p) == folder]
            # Each file's bytes before it took its name, then the folder holding the names.
            self.assertGreaterEqual(len(files), len(models), synced)
            self.assertIn(folder, synced)
            self.assertGreater(synced.index(folder), min(synced.index(p) for p in files))


if __name__ == "__main__":
    rig.main()
