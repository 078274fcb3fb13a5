"""The feature table under load and under a keeper's hands: every file stored once, none lost."""

import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

import rig

# Holds a labelling transaction open until told (a line on its input, or its end), as a keeper
# at the sqlite3 prompt would.
HOLDER = r"""
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
con.execute("BEGIN IMMEDIATE")
con.execute("UPDATE RamdomForestFeatureValue SET Label = 2 WHERE target LIKE 'label%'")
print("held", flush=True)
sys.stdin.readline()
con.execute("COMMIT")
print("committed", flush=True)
"""
# What the service prints once a file's features are made, just before their row is stored.
ANALYSED = r"(?m)^x "


CREATE = ("CREATE TABLE RamdomForestFeatureValue(id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, Label INTEGER "
          "NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at TEXT DEFAULT "
          "CURRENT_TIMESTAMP)")


def analyse(name, target=None):
    rig.send_command(rig.analysis_command(name, target or name), linger=0)


def targets():
    return [r["target"] for r in rig.read_rows()]


def prediction_on(svc):
    # Every analysis is decided and sends a report.
    rig.prediction_with_a_model(svc)


class StoreLoadTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def serve_one(self, name):
        path = rig.write_class_file(name, 1, seed=len(name), n=400)
        analyse(name)
        rig.wait_until(lambda: not os.path.exists(path), message="%s deleted" % name)

    def test_burst_of_64_peers_stores_every_file_once(self):
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            prediction_on(svc)
            names = rig.write_noise_files("burst", 6400, 400)
            _, stuck = rig.run_peers([names[k::64] for k in range(64)])
            self.assertEqual(stuck, [])
            self.assertNotIn("Insert failed!", svc.stderr())
            self.assertEqual(sorted(targets()), sorted(names))
            self.assertEqual(len(alarms.wait(len(names), timeout=120)), len(names))
            self.assertTrue(rig.integrity_ok())

    def test_identifiers_that_are_not_texts_store_empty_texts(self):
        cases = [  # (name, command fields besides source and sacFile, expected columns)
            ("numeric startIds", {"target": "t1", "startIds": 12345, "endIds": "e"},
             {"target": "t1", "StartTime": "", "EndTime": "e"}),
            ("no target", {"startIds": "s", "endIds": "e"},
             {"target": "", "StartTime": "s", "EndTime": "e"}),
            ("null and object", {"target": None, "startIds": "s", "endIds": {"a": 1}},
             {"target": "", "StartTime": "s", "EndTime": ""}),
        ]
        with rig.Service() as svc:
            for i, (case, fields, expected) in enumerate(cases):
                name = "odd%d.bin" % i
                path = rig.write_class_file(name, 1, seed=i, n=400)
                rig.send_command(json.dumps(dict(fields, source="dc_sacdata", sacFile=name)),
                                 linger=0)
                rig.wait_until(lambda: not os.path.exists(path), message=case)
                row = rig.read_rows()[-1]
                self.assertEqual({k: row[k] for k in expected}, expected, case)
                kinds = rig.sql("SELECT typeof(target), typeof(StartTime), typeof(EndTime) "
                                "FROM RamdomForestFeatureValue WHERE id = ?", (row["id"],))
                self.assertEqual(kinds, [("text", "text", "text")], case)
            self.assertNotIn("Insert failed!", svc.stderr())

    def test_database_changed_while_running_takes_the_next_row_in_the_file_now_there(self):
        for change in ("deleted", "moved away", "replaced"):
            rig.reset_home()
            with rig.Service() as svc:
                self.serve_one("before.bin")
                other = os.path.join(rig.DATA_DIR, "other.db")
                expected = ["after.bin"]
                if change == "replaced":
                    rig.sql(CREATE, db_path=other)
                    rig.sql("INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, "
                            "Label, x, y, z) VALUES ('s', 'e', 'theirs', 0, '', '', '')",
                            db_path=other)
                    os.rename(other, rig.DB_PATH)
                    expected = ["theirs", "after.bin"]
                else:
                    for suffix in ("", "-wal", "-shm"):
                        if os.path.exists(rig.DB_PATH + suffix):
                            if change == "deleted":
                                os.remove(rig.DB_PATH + suffix)
                            else:
                                os.rename(rig.DB_PATH + suffix, other + suffix)
                self.serve_one("after.bin")
                self.assertEqual(targets(), expected, change)
                if change == "moved away":
                    self.assertEqual(targets_in(other), ["before.bin"])
                self.assertTrue(rig.integrity_ok(), change)
                self.assertNotIn("Insert failed!", svc.stderr(), change)

    def test_labelling_transaction_held_open_during_a_burst(self):
        with rig.Service() as svc:
            labelled = rig.write_noise_files("label", 16, 400)
            rig.run_peers([labelled])
            peers, before_hold = 16, 5
            names = rig.write_noise_files("busy", peers * 100, 4000, seed=2)
            # Each peer stores its first files, then waits until the hold is on: the hold meets
            # the burst however the processes are scheduled.
            gate = rig.peer_gate()
            result = {}
            burst = threading.Thread(target=lambda: result.update(stuck=rig.run_peers(
                [names[k::peers] for k in range(peers)], gate=(before_hold, gate))[1]))
            burst.start()
            holder = None
            try:
                stored_before = 16 + peers * before_hold
                rig.wait_rows(stored_before, timeout=60)
                analysed = len(re.findall(ANALYSED, svc.stderr()))
                holder = subprocess.Popen([sys.executable, "-c", HOLDER, rig.DB_PATH],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                self.assertEqual(holder.stdout.readline().strip(), "held")
                gate.set()
                # Every peer's next row is made and waits for the lock; the hold lasts a while
                # beyond, so the writer meets the lock more than once.
                svc.wait_stderr(ANALYSED, count=analysed + peers, timeout=60)
                time.sleep(1.0)
                self.assertEqual(len(rig.read_rows()), stored_before,
                                 "a row was committed through the hold")
                self.assertEqual(svc.stderr().count("Insert failed!"), 0,
                                 "a row failed at the lock instead of waiting for it")
                holder.stdin.write("commit\n")
                holder.stdin.flush()
                self.assertEqual(holder.stdout.readline().strip(), "committed")
            finally:
                gate.set()
                if holder:
                    holder.stdin.close()
                    holder.wait()
                    holder.stdout.close()
                burst.join()
            self.assertEqual(result["stuck"], [])
            self.assertNotIn("Insert failed!", svc.stderr())
            self.assertEqual(sorted(targets()), sorted(labelled + names))
            self.assertEqual(rig.sql("SELECT COUNT(*) FROM RamdomForestFeatureValue "
                                     "WHERE Label = 2"), [(16,)])

    def test_disk_full_refuses_a_parallel_batch_then_stores_it_on_resend(self):
        with rig.Service() as svc:
            self.serve_one("before.bin")
            # A fresh, small disk over the data directory: the database there is new.
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", rig.DATA_DIR],
                           check=True)
            try:
                self.serve_one("first-on-tmpfs.bin")
                names = [os.path.basename(rig.write_class_file("full%d.bin" % i, 1, seed=i,
                                                                n=400)) for i in range(4)]
                filler = os.path.join(rig.DATA_DIR, "filler")
                fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
                try:
                    while os.write(fd, b"\0" * 4096) > 0:
                        pass
                except OSError:
                    pass
                os.close(fd)
                send_all = lambda: [t.start() or t for t in
                                    [threading.Thread(target=analyse, args=(n,)) for n in names]]
                for t in send_all():
                    t.join()
                svc.wait_stderr(r"Insert failed!", count=len(names), timeout=60)
                self.assertTrue(all(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                    for n in names))
                os.remove(filler)
                for t in send_all():
                    t.join()
                rig.wait_until(lambda: not any(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                               for n in names), message="stored on resend")
                self.assertEqual(sorted(targets()), sorted(["first-on-tmpfs.bin"] + names))
                self.assertTrue(rig.integrity_ok())
                self.assertEqual(svc.stderr().count("Insert failed!"), len(names))
                self.assertTrue(svc.alive())
            finally:
                subprocess.run(["umount", "-l", rig.DATA_DIR])


def targets_in(db_path):
    return [r["target"] for r in rig.read_rows(db_path)]


if __name__ == "__main__":
    rig.main()
