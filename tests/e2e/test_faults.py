"""Faults around the service: it keeps serving and no data file goes without its row."""

import os
import random
import shutil
import socket
import sqlite3
import subprocess
import threading
import time
import unittest

import rig


def analyse(name, target="t"):
    rig.send_command(rig.analysis_command(name, target), linger=0)


def no_data_lost(names):
    """Every named file is still there or has its row (targets carry the file names)."""
    stored = {r["target"] for r in rig.read_rows()}
    return [n for n in names if not os.path.exists(os.path.join(rig.DATA_DIR, n))
            and n not in stored]


class FaultTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def serve_one(self, svc, name="probe.bin"):
        """The service still analyses and stores a file."""
        path = rig.write_class_file(name, 2, seed=11)
        analyse(name, name)
        rig.wait_until(lambda: name in {r["target"] for r in rig.read_rows()}, timeout=30,
                       message="row of " + name)
        rig.wait_until(lambda: not os.path.exists(path), message="%s deleted" % name)
        self.assertTrue(rig.integrity_ok())

    def test_data_directory_missing_at_start_then_created(self):
        shutil.rmtree(rig.PI)
        svc = rig.Service(make_data_dir=False)
        with svc:
            svc.wait_stderr(r"Create DB failed:")
            analyse("absent.bin")
            svc.wait_stderr(r"Data file not analysed:")
            os.makedirs(rig.DATA_DIR)
            # The table is created on the first insert that misses it.
            self.serve_one(svc)

    def test_data_directory_removed_while_running(self):
        with rig.Service() as svc:
            self.serve_one(svc, "first.bin")
            shutil.rmtree(rig.DATA_DIR)
            analyse("gone.bin")
            svc.wait_stderr(r"Data file not analysed:")
            os.makedirs(rig.DATA_DIR)
            self.serve_one(svc, "second.bin")

    def test_disk_full(self):
        with rig.Service() as svc:
            self.serve_one(svc, "before.bin")
            # Move the database onto a tiny tmpfs and fill it up.
            rows_before = len(rig.read_rows())
            saved = os.path.join(rig.scratch_dir(), "saved")
            shutil.copytree(rig.DATA_DIR, saved)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", rig.DATA_DIR],
                           check=True)
            try:
                for f in os.listdir(saved):
                    shutil.copy2(os.path.join(saved, f), rig.DATA_DIR)
                names = []
                for i in range(4):
                    names.append("full%d.bin" % i)
                    rig.write_class_file(names[-1], 1, seed=i, n=400)
                fd = os.open(os.path.join(rig.DATA_DIR, "filler"), os.O_WRONLY | os.O_CREAT)
                try:
                    while os.write(fd, b"\0" * 4096) > 0:
                        pass
                except OSError:
                    pass
                os.close(fd)
                for name in names:
                    analyse(name, name)
                svc.wait_stderr(r"Insert failed!", count=len(names), timeout=60)
                self.assertEqual(no_data_lost(names), [])
                self.assertTrue(all(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                    for n in names))
                os.remove(os.path.join(rig.DATA_DIR, "filler"))
                for name in names:
                    analyse(name, name)
                rig.wait_rows(rows_before + len(names), timeout=60)
                self.assertEqual(no_data_lost(names), [])
                self.assertTrue(rig.integrity_ok())
                self.assertTrue(svc.alive())
            finally:
                subprocess.run(["umount", "-l", rig.DATA_DIR])

    def test_database_replaced_by_junk_then_table_dropped(self):
        with rig.Service() as svc:
            self.serve_one(svc, "before.bin")
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(rig.DB_PATH + suffix):
                    os.remove(rig.DB_PATH + suffix)
            with open(rig.DB_PATH, "wb") as f:
                f.write(os.urandom(8192))
            path = rig.write_class_file("junk.bin", 1, seed=5)
            analyse("junk.bin")
            svc.wait_stderr(r"Insert failed!")
            self.assertTrue(os.path.exists(path))
            # A fresh database file without the table: the table comes back.
            os.remove(rig.DB_PATH)
            rig.sql("CREATE TABLE other(a)")
            self.serve_one(svc, "fresh.bin")
            rig.sql("DROP TABLE RamdomForestFeatureValue")
            self.serve_one(svc, "dropped.bin")

    def test_write_lock_held_past_the_busy_budget(self):
        """A keeper's transaction outlasts the writer's 30 s: the waiting rows fail, their
        files stay, and the service serves on."""
        names = ["held%d.bin" % i for i in range(8)]
        with rig.Service() as svc:
            self.serve_one(svc)
            for i, name in enumerate(names):
                rig.write_class_file(name, 1, seed=i)
            holder = sqlite3.connect(rig.DB_PATH, timeout=10, isolation_level=None)
            try:
                holder.execute("BEGIN IMMEDIATE")
                for name in names:
                    analyse(name, name)
                svc.wait_stderr(r"Insert failed!", count=len(names), timeout=90)
                self.assertTrue(svc.alive())
                holder.execute("COMMIT")
            finally:
                holder.close()
            self.assertTrue(all(os.path.exists(os.path.join(rig.DATA_DIR, n)) for n in names))
            self.serve_one(svc, "after.bin")

    def test_journal_deleted_during_a_burst_then_kill9(self):
        """A careless keeper deletes the -wal and -shm: every file deleted since has its row,
        also after a kill."""
        names = []
        for i in range(60):
            names.append("j%02d.bin" % i)
            rig.write_class_file(names[-1], 1 + i % 3, seed=i)
        svc = rig.Service()
        svc.start()
        self.serve_one(svc)
        senders = [threading.Thread(target=analyse, args=(n, n)) for n in names]
        for t in senders[:30]:
            t.start()
        rig.wait_rows(5, timeout=60)
        for suffix in ("-wal", "-shm"):
            if os.path.exists(rig.DB_PATH + suffix):
                os.remove(rig.DB_PATH + suffix)
        for t in senders[30:]:
            t.start()
        for t in senders:
            t.join()
        # Files only, no reads of the database, until the service is gone.
        rig.wait_until(lambda: not any(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                       for n in names), timeout=120, message="all stored")
        svc.kill9()
        self.assertTrue(rig.integrity_ok())
        self.assertEqual(no_data_lost(names), [])

    def test_corrupt_and_truncated_model_files(self):
        svc = rig.Service()
        with rig.AlarmListener() as alarms:
            for round_, (variant, content) in enumerate((("junk", os.urandom(4096)),
                                                         ("huge length", b"\xff" * 64),
                                                         ("empty", b""))):
                for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
                    with open(os.path.join(svc.workdir, f), "wb") as fh:
                        fh.write(content)
                with svc:
                    rig.send_command(rig.train_command())  # empty table: prediction on, no model
                    # The log file carries on across the restarts: count this round's line too.
                    svc.wait_log(r"Begin Train RamdomForestModel", count=round_ + 1)
                    rig.write_class_file("unmodelled-%s.bin" % variant, 1, seed=round_)
                    analyse("unmodelled-%s.bin" % variant)
                    # Stored, and no claim of a healthy machine from a model that is not there.
                    svc.wait_log(r"No model decides this file: not reported",
                                 count=2 * round_ + 1)
                    self.assertEqual(alarms.get(), [], variant)
                    self.serve_one(svc, "probe-%s.bin" % variant)
                    self.assertEqual(alarms.get(), [], variant)

    def test_alarm_listener_that_never_reads_or_never_accepts(self):
        for mode in ("never reads", "never accepts"):
            rig.reset_home()
            listener = rig.AlarmListener(accept=(mode == "never reads"), read=False)
            try:
                with rig.Service() as svc:
                    rig.prediction_with_a_model(svc)
                    t0 = time.monotonic()
                    names = []
                    for i in range(3):
                        names.append("a%d.bin" % i)
                        rig.write_class_file(names[-1], 1, seed=i)
                        analyse(names[-1], names[-1])
                    rig.wait_rows(3, timeout=100)
                    self.assertEqual(no_data_lost(names), [])
                    # Reports fit the socket buffers; nothing waits the client's 30 s.
                    self.assertLess(time.monotonic() - t0, 30, mode)
            finally:
                listener.close()

    def test_kill9_at_random_moments_then_restart_serves(self):
        svc = rig.Service()
        rnd = random.Random(20261220)
        names = []
        for round_ in range(10):
            batch = []
            for i in range(8):
                batch.append("k%02d_%d.bin" % (round_, i))
                rig.write_class_file(batch[-1], 1 + i % 3, seed=round_ * 10 + i, n=10000)
            names += batch
            svc.start()
            for name in batch:
                threading.Thread(target=analyse, args=(name, name)).start()
            time.sleep(rnd.uniform(0.0, 0.4))  # the moment of the kill, not a wait for a result
            svc.kill9()
            self.assertTrue(rig.integrity_ok())
            self.assertEqual(no_data_lost(names), [])
        with svc:
            for name in names:
                if os.path.exists(os.path.join(rig.DATA_DIR, name)):
                    analyse(name, name)
            rig.wait_until(lambda: not any(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                           for n in names), timeout=120, message="all stored")
            self.assertEqual(no_data_lost(names), [])
            self.assertTrue(rig.integrity_ok())


if __name__ == "__main__":
    rig.main()
