"""The main job end to end: files analysed, rows stored, models trained, alarms reported."""

import json
import os
import re
import sqlite3
import subprocess
import threading
import time
import unittest

import rig

ZERO = "0,0,0,0,0,0,0,0,0,0"
TEN_NUMBERS = re.compile(r"^[^,]+(,[^,]+){9}$")


def report(target, start, end, typealarm):
    return json.dumps({"endIds": end, "source": "random_alarm", "startIds": start,
                       "target": target, "typealarm": str(typealarm)},
                      separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def analyse(name, target, start="s", end="e"):
    rig.send_command(rig.analysis_command(name, target, start, end), linger=0)


def label_training_rows(svc, per_class=6):
    """Analyses `per_class` files of each class with prediction off and labels their rows."""
    names = []
    for cls in (1, 2, 3):
        for i in range(per_class):
            name = "train_%d_%d.bin" % (cls, i)
            rig.write_class_file(name, cls, seed=100 * cls + 10 * i)
            analyse(name, "train-%d" % cls, "s%d%d" % (cls, i), "e%d%d" % (cls, i))
            names.append(name)
    rows = rig.wait_rows(3 * per_class, timeout=60)
    for cls in (1, 2, 3):
        rig.sql("UPDATE RamdomForestFeatureValue SET Label=? WHERE target=?",
                (cls, "train-%d" % cls))
    return rows


class PipelineTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_prediction_off_stores_and_deletes_without_report(self):
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            path = rig.write_class_file("day1/a.sac", 2, seed=1)
            analyse("day1/a.sac", "pump-1", "S1", "E1")
            rows = rig.wait_rows(1)
            self.assertEqual((rows[0]["StartTime"], rows[0]["EndTime"], rows[0]["target"],
                              rows[0]["Label"]), ("S1", "E1", "pump-1", 0))
            for axis in "xyz":
                self.assertRegex(rows[0][axis], TEN_NUMBERS)
                self.assertNotEqual(rows[0][axis], ZERO)
            rig.wait_until(lambda: not os.path.exists(path), message="file deleted")
            out = svc.stdout()
            self.assertEqual(out.count("=== Signal Feature Analysis Results ==="), 3)
            self.assertIn('x  "%s"' % rows[0]["x"], svc.stderr())
            self.assertNotIn("xlist", svc.log())
            self.assertEqual(alarms.get(), [])

    def test_training_then_classification_with_exact_reports(self):
        with rig.AlarmListener() as alarms:
            svc = rig.Service()
            with svc:
                label_training_rows(svc)
                self.assertEqual(alarms.get(), [])
                rig.send_command(rig.train_command())
                svc.wait_log(r"Begin Train RamdomForestModel")
                rig.wait_until(lambda: "[train] train done" in svc.stdout(), timeout=120,
                               message="training")
                for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
                    self.assertTrue(os.path.getsize(os.path.join(svc.workdir, f)) > 0, f)

                expected = []
                for cls in (1, 2, 3):
                    for i in range(2):
                        name = "fresh_%d_%d.bin" % (cls, i)
                        rig.write_class_file(name, cls, seed=5000 + 100 * cls + i)
                        target = "m%d" % cls
                        analyse(name, target, "S%d" % i, "E%d" % i)
                        expected.append(report(target, "S%d" % i, "E%d" % i, cls))
                        alarms.wait(len(expected), timeout=30)
                self.assertEqual(sorted(alarms.get()), sorted(expected))
                rig.wait_rows(18 + 6)
                self.assertTrue(all(r["Label"] == 0 for r in rig.read_rows()
                                    if r["target"].startswith("m")))
                log = svc.log()
                self.assertIn("xlist: 10", log)
                self.assertIn("报警类型: 3", log)
                self.assertIn("发送流式报警信息成功", log)

            # A restart with the same labelled rows serves at once with the model files of the
            # run before, and trains no more.
            n_before = len(alarms.get())
            with rig.Service(appdir=svc.appdir, workdir=svc.workdir) as again:
                rig.write_class_file("after.bin", 3, seed=9999)
                analyse("after.bin", "A", "S", "E")
                got = alarms.wait(n_before + 1)
                self.assertEqual(got[-1], report("A", "S", "E", 3))
                self.assertEqual(len(got[-1]), 82)
                again.wait_log(r"Start-up training skipped: rf_model.dat is the newest training's")
                self.assertNotIn("[train] train done", again.stdout(since_start=True))

    def test_retrain_on_empty_table_stores_without_a_report(self):
        # Without a model, "0" would claim a healthy machine: the row is kept, nothing is said.
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            rig.send_command(rig.train_command())
            svc.wait_log(r"Begin Train RamdomForestModel")
            rig.wait_until(lambda: "[train] X is nil" in svc.stdout(), message="empty input")
            path = rig.write_class_file("unmodelled.bin", 2, seed=6)
            analyse("unmodelled.bin", "t", "a", "b")
            row = rig.wait_rows(1)[0]
            self.assertNotEqual(row["x"], ZERO)
            rig.wait_until(lambda: not os.path.exists(path), message="the file deleted")
            svc.wait_log(r"No model decides this file: not reported")
            self.assertIn("x轴测试样本预测类别: -1", svc.log())
            self.assertNotIn("报警类型:", svc.log())
            self.assertEqual(alarms.get(), [])
            # The history's table comes with its first entry.
            self.assertEqual(rig.sql("SELECT count(*) FROM sqlite_master WHERE name='AlarmReport'"),
                             [(0,)])

    def test_identifiers_stored_and_reported_unchanged(self):
        idents = ["it's", "%1", "a;b", 'q"uote', "back\\slash", "振动传感器",
                  "x'); DROP TABLE RamdomForestFeatureValue;--"]
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            rig.prediction_with_a_model(svc)
            for i, ident in enumerate(idents):
                rig.write_class_file("id%d.bin" % i, 1, seed=i)
                analyse("id%d.bin" % i, ident, ident + "s", ident + "e")
            rig.wait_rows(len(idents))
            alarms.wait(len(idents))
            rows = rig.read_rows()
            self.assertEqual(sorted((r["target"], r["StartTime"], r["EndTime"]) for r in rows),
                             sorted((i, i + "s", i + "e") for i in idents))
            # Every file of one class, so one type; the model decides which.
            kinds = {json.loads(r)["typealarm"] for r in alarms.get()}
            self.assertEqual(len(kinds), 1, kinds)
            kind = kinds.pop()
            self.assertEqual(sorted(alarms.get()),
                             sorted(report(i, i + "s", i + "e", kind) for i in idents))

    def test_file_kept_when_insert_fails_then_stored_on_resend(self):
        with rig.Service() as svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            path = rig.write_class_file("locked.bin", 2, seed=3)
            con = sqlite3.connect(rig.DB_PATH, timeout=1, isolation_level=None)
            con.execute("BEGIN EXCLUSIVE")
            try:
                t0 = time.monotonic()
                analyse("locked.bin", "t")
                # The writer waits out a lock for 30 s before the row fails.
                svc.wait_stderr(r"Insert failed!", timeout=90)
                self.assertGreater(time.monotonic() - t0, 25)
                err = svc.stderr()
                self.assertLess(err.index("SQL ERROR:"), err.index("Insert failed!"))
                self.assertTrue(os.path.exists(path))
            finally:
                con.execute("ROLLBACK")
                con.close()
            analyse("locked.bin", "t")
            rig.wait_rows(1)
            rig.wait_until(lambda: not os.path.exists(path), message="file deleted")

    def test_no_listener_still_stores_and_deletes_promptly(self):
        with rig.Service() as svc:
            rig.prediction_with_a_model(svc)
            path = rig.write_class_file("n.bin", 1, seed=4)
            t0 = time.monotonic()
            analyse("n.bin", "t")
            rig.wait_rows(1)
            rig.wait_until(lambda: not os.path.exists(path), message="file deleted")
            self.assertLess(time.monotonic() - t0, 10.0)  # refused is not a 30 s wait
            self.assertIn("报警类型:", svc.log())  # a report was tried
            self.assertNotIn("发送流式报警信息成功", svc.log())

    def test_nan_and_infinite_samples(self):
        nan, inf = float("nan"), float("inf")
        with rig.Service() as svc:
            bad = rig.write_vibration_file("nan.bin", [nan] * 400, [inf] * 400,
                                           [1.0, -inf] * 200)
            analyse("nan.bin", "bad")
            rig.write_class_file("good.bin", 2, seed=8)
            analyse("good.bin", "good")
            # Refused as the keeper's tool refuses it: no row, the file kept.
            svc.wait_stderr(r'Data file not analysed: "nan.bin" "holds a sample that is not a '
                            r'finite number"')
            rows = rig.wait_rows(1)
            self.assertEqual([r["target"] for r in rows], ["good"])
            self.assertTrue(os.path.exists(bad))
            # Rows of such features from older runs still train without harm.
            rig.sql("INSERT INTO RamdomForestFeatureValue(StartTime,EndTime,target,Label,x,y,z)"
                    " VALUES('a','b','bad',2,'nan,nan,nan,nan,0,0,0,0,0,nan',"
                    "'inf,1,2,3,4,5,6,7,8,9','1,2,3,4,5,6,7,8,9,10')")
            rig.sql("UPDATE RamdomForestFeatureValue SET Label=2")
            rig.sql("INSERT INTO RamdomForestFeatureValue(StartTime,EndTime,target,Label,x,y,z)"
                    " VALUES('a','b','short',1,'1,2,abc','', 'nan,inf,1,2,3,4,5,6,7,8')")
            rig.send_command(rig.train_command())
            svc.wait_log(r"Begin Train RamdomForestModel")
            rig.wait_until(lambda: re.search(r"\[train\] (train done|train failed|invalid|X is)",
                                             svc.stdout()), timeout=60, message="training end")
            rig.write_class_file("after.bin", 1, seed=9)
            analyse("after.bin", "after")
            rig.wait_rows(3)
            self.assertTrue(svc.alive())

    def test_refused_names_touch_nothing(self):
        with rig.Service() as svc:
            rig.wait_until(lambda: os.path.exists(rig.DB_PATH), message="database")
            outside = os.path.join(rig.STREAM, "outside.bin")
            rig.write_class_file("../outside.bin", 1, seed=1)
            hostile = ["../outside.bin", "a/../../outside.bin", "RamdomForestFeatureValue.db",
                       "./RamdomForestFeatureValue.db", "RamdomForestFeatureValue.db-wal",
                       "RamdomForestFeatureValue.db-shm", "RamdomForestFeatureValue.db-journal",
                       "sub//../RamdomForestFeatureValue.db", "", "RamdomForestFeatureValue.db\u0000x"]
            for name in hostile:
                analyse(name, "hostile")
            svc.wait_stderr(r"Refused", count=len(hostile))
            # An absolute name stays inside the data directory.
            inside = rig.write_class_file("etc/passwd.bin", 1, seed=2)
            analyse("/etc/passwd.bin", "abs")
            rig.wait_rows(1)
            rig.wait_until(lambda: not os.path.exists(inside), message="inside file deleted")
            self.assertEqual([r["target"] for r in rig.read_rows()], ["abs"])
            self.assertTrue(os.path.exists(outside))
            self.assertTrue(rig.integrity_ok())

    def test_concurrent_peers_with_a_retrain_in_the_middle(self):
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            label_training_rows(svc, per_class=3)
            rig.send_command(rig.train_command())
            rig.wait_until(lambda: "[train] train done" in svc.stdout(), timeout=120,
                           message="first training")
            names = []
            for i in range(32):
                name = "peer%02d.bin" % i
                rig.write_class_file(name, 1 + i % 3, seed=700 + i)
                names.append(name)
            errors = []

            def peer(i):
                try:
                    analyse(names[i], "peer%02d" % i, "S%d" % i, "E%d" % i)
                except Exception as e:  # reported below
                    errors.append(e)

            threads = [threading.Thread(target=peer, args=(i,)) for i in range(32)]
            for i, t in enumerate(threads):
                t.start()
                if i == 16:
                    rig.send_command(rig.train_command(), linger=0)
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            rig.wait_rows(9 + 32, timeout=120)
            alarms.wait(32, timeout=120)
            rig.wait_until(lambda: "[train] train done" in svc.stdout().split(
                "[train] train done", 1)[1], timeout=120, message="second training")
            peers = [r["target"] for r in rig.read_rows() if r["target"].startswith("peer")]
            self.assertEqual(sorted(peers), sorted("peer%02d" % i for i in range(32)))
            rig.wait_until(lambda: not any(os.path.exists(os.path.join(rig.DATA_DIR, name))
                                           for name in names),
                           message="every analysed file deleted")
            got = sorted(json.loads(r)["target"] for r in alarms.get())
            self.assertEqual(got, sorted("peer%02d" % i for i in range(32)))

    def test_kill9_mid_burst_loses_nothing(self):
        svc = rig.Service()
        names = []
        for i in range(40):
            names.append("burst%02d.bin" % i)
            rig.write_class_file(names[-1], 1 + i % 3, seed=i, n=20000)
        with svc:
            for name in names:
                threading.Thread(target=analyse, args=(name, name)).start()
            rig.wait_until(lambda: len(rig.read_rows()) >= 5, timeout=60, message="some rows")
            svc.kill9()
        self.assertTrue(rig.integrity_ok())
        stored = {r["target"] for r in rig.read_rows()}
        for name in names:
            if not os.path.exists(os.path.join(rig.DATA_DIR, name)):
                self.assertIn(name, stored)
        # The restarted service serves the rest.
        with rig.Service(appdir=svc.appdir, workdir=svc.workdir):
            left = [n for n in names if os.path.exists(os.path.join(rig.DATA_DIR, n))]
            for name in left:
                analyse(name, name)
            rig.wait_until(lambda: not any(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                           for n in names), timeout=120, message="all analysed")
        self.assertTrue(rig.integrity_ok())


if __name__ == "__main__":
    rig.main()
