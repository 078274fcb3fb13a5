"""Training never blocks serving: start-up serves while it trains, retrains are merged."""

import json
import os
import re
import threading
import unittest

import rig

REQUEST = re.compile(r"\] : Training request(ed| queued| merged)")
STARTED = re.compile(r"\] : Training (\d+) started$", re.M)
IDLE_END = re.compile(r"\] : Training \d+ ended after [\d.]+ s$", re.M)


def labelled_rows(count, seed=0):
    rig.insert_labelled_rows(count, "seed", seed, spread=0.8)


def table_exists():
    return os.path.exists(rig.DB_PATH) and rig.sql(
        "SELECT name FROM sqlite_master WHERE name='RamdomForestFeatureValue'")


def create_table():
    """Runs the service once so that it creates the feature table; returns that run."""
    with rig.Service() as svc:
        rig.wait_until(table_exists, message="the feature table")
    return svc


# A sanitizer build trains many times slower; fewer rows still make the training outlast the
# first analysis.
SANITIZED = "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ
START_UP_ROWS = 1500 if SANITIZED else 6000


HELD_GO_ON = re.compile(r"\] : Training 1 over: (\d+) files held for a model go on$", re.M)
FEATURES = "[extract_features] elapsed_time"


def junk_model_files(workdir):
    for f in ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat"):
        with open(os.path.join(workdir, f), "wb") as fh:
            fh.write(os.urandom(4096))


def alarm_entries():
    return rig.sql("SELECT row_id, target, typealarm, pred_x, pred_y, pred_z FROM AlarmReport"
                   " ORDER BY id")


def priority(preds):
    """The alarm type the service gives three axis predictions (round half up, highest 1..3)."""
    rounded = [int(p + 0.5) for p in preds]
    return max([r for r in rounded if r in (1, 2, 3)], default=0)


class TrainingTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_start_up_with_thousands_of_labelled_rows_serves_before_its_training_ends(self):
        # A first run leaves model files; the restart's training then outlasts an analysis.
        first = create_table()
        labelled_rows(60, seed=4)
        with rig.Service(appdir=first.appdir, workdir=first.workdir) as svc:
            svc.wait_log(r"Training 1 ended", timeout=300)
        labelled_rows(START_UP_ROWS)
        with rig.AlarmListener() as alarms:
            with rig.Service(appdir=first.appdir, workdir=first.workdir) as svc:
                rig.write_class_file("first.bin", 2, seed=1)
                rig.send_command(rig.analysis_command("first.bin", "first"), linger=0)
                rig.wait_until(lambda: "first" in {r["target"] for r in rig.read_rows()},
                               timeout=60, message="the first command's row")
                # The previous run's model decides until the new one is in.
                alarms.wait(1)
                svc.wait_log(r"Training 1 ended", count=2, timeout=600)
                log = svc.log()
                log = log[log.rindex("算法模块开始运行"):]  # this run's lines
                self.assertLess(log.index("报警类型:"), log.index("Training 1 ended"))
                self.assertNotIn("files held for a model", log)
                rig.wait_until(lambda: "[train] train done" in svc.stdout(), timeout=60,
                               message="the training's report")

    def test_start_up_without_a_usable_model_reports_nothing_until_the_training_ends(self):
        for case, spoil in (("no model files", lambda workdir: None),
                            ("model files that cannot be loaded", junk_model_files)):
            with self.subTest(case):
                rig.reset_home()
                first = create_table()
                labelled_rows(START_UP_ROWS, seed=7)
                spoil(first.workdir)
                names = ["held_%02d.bin" % i for i in range(12)]
                for i, name in enumerate(names):
                    rig.write_class_file(name, 1 + i % 3, seed=40 + i)
                with rig.AlarmListener() as alarms:
                    with rig.Service(appdir=first.appdir, workdir=first.workdir) as svc:
                        senders = [threading.Thread(target=rig.send_command,
                                                    args=(rig.analysis_command(n, n),),
                                                    kwargs={"linger": 0}) for n in names]
                        for t in senders:
                            t.start()
                        for t in senders:
                            t.join()
                        rig.wait_until(lambda: svc.log().count(FEATURES) >= 36 or
                                       HELD_GO_ON.search(svc.log()), timeout=120,
                                       message="the twelve files analysed")
                        # Reports first, then the log: a report before the held files go on
                        # shows in both.
                        early = alarms.get()
                        log = svc.log()
                        self.assertIsNone(HELD_GO_ON.search(log),
                                          "the training ended before the files were analysed")
                        self.assertEqual(early, [], "reported before a model could decide")
                        self.assertEqual([r for r in rig.read_rows() if r["Label"] == 0], [])
                        self.assertTrue(all(os.path.exists(os.path.join(rig.DATA_DIR, n))
                                            for n in names))

                        svc.wait_log(r"Training 1 ended", timeout=600)
                        self.assertEqual(HELD_GO_ON.search(svc.log()).group(1), "12")
                        reports = alarms.wait(12, timeout=60)
                        rig.wait_until(lambda: len(alarm_entries()) >= 12, timeout=60,
                                       message="twelve alarm history entries")
                        entries = alarm_entries()
                        self.assertEqual(len(entries), 12)
                        self.assertEqual(sorted(e[1] for e in entries), names)
                        self.assertEqual([e[0] for e in entries], sorted(e[0] for e in entries))
                        typealarm = {}
                        for row_id, target, kind, *preds in entries:
                            self.assertNotIn(-1.0, preds, target)  # a failed prediction
                            self.assertEqual(kind, priority(preds), target)
                            typealarm[target] = str(kind)
                        self.assertEqual(sorted(reports), sorted(
                            json.dumps({"endIds": "e1", "source": "random_alarm",
                                        "startIds": "s1", "target": n,
                                        "typealarm": typealarm[n]},
                                       separators=(",", ":")).encode() for n in names))
                        rig.wait_until(lambda: not any(
                            os.path.exists(os.path.join(rig.DATA_DIR, n)) for n in names),
                            message="the held files deleted once stored")

    def test_restart_trains_only_when_the_labels_or_the_model_file_changed(self):
        first = create_table()
        labelled_rows(60, seed=5)
        model = os.path.join(first.workdir, "rf_model.dat")

        def change_a_label():
            rig.sql("UPDATE RamdomForestFeatureValue SET Label=3 WHERE id=(SELECT min(id) FROM"
                    " RamdomForestFeatureValue WHERE Label=1)")

        def change_the_model_file():
            with open(model, "ab") as f:
                f.write(b"\0")

        def forget_the_fingerprint():  # as a record made before fingerprints were kept
            rig.sql("UPDATE ModelTraining SET labels=''")

        runs = [
            ("first start", None, "no model record"),
            ("nothing changed", None, None),
            ("a label changed", change_a_label,
             "labelled rows or classes changed since the newest training"),
            ("nothing changed since that training", None, None),
            ("the model file changed", change_the_model_file,
             "rf_model.dat is not the file the newest model record names"),
            ("a record without a fingerprint", forget_the_fingerprint,
             "the newest model record keeps no fingerprint of its labels"),
        ]
        for number, (case, change, reason) in enumerate(runs, start=1):
            with self.subTest(case):
                if change:
                    change()
                with rig.AlarmListener() as alarms:
                    with rig.Service(appdir=first.appdir, workdir=first.workdir) as svc:
                        line = svc.wait_log(r"\] : Start-up training", count=number)
                        log = svc.log()
                        log = log[log.rindex("算法模块开始运行"):]
                        if reason is None:
                            self.assertIn("Start-up training skipped: rf_model.dat is the newest "
                                          "training's and no labelled row or class changed "
                                          "since", log)
                            # The files on disk decide at once.
                            rig.write_class_file("after.bin", 2, seed=number)
                            rig.send_command(rig.analysis_command("after.bin", "after"),
                                             linger=0)
                            alarms.wait(1)
                            self.assertIn("x轴测试样本预测类别", svc.log())
                            self.assertNotIn("Training requested",
                                             svc.log()[svc.log().rindex("算法模块开始运行"):])
                        else:
                            self.assertIn("Start-up training: " + reason, log)
                            rig.wait_until(lambda: "Training 1 ended" in svc.log()[
                                svc.log().rindex("算法模块开始运行"):], timeout=300,
                                message="the start-up training")

    def test_twenty_retrains_at_once_lead_to_at_most_two_trainings(self):
        first = create_table()
        labelled_rows(1500, seed=2)
        with rig.Service(appdir=first.appdir, workdir=first.workdir) as svc:
            svc.wait_log(r"Training 1 ended", timeout=300)  # the start-up one
            base = len(STARTED.findall(svc.log()))
            requests = len(REQUEST.findall(svc.log()))
            gate = threading.Barrier(20)

            def peer():
                gate.wait()
                rig.send_command(rig.train_command(), linger=0)

            peers = [threading.Thread(target=peer) for _ in range(20)]
            for t in peers:
                t.start()
            for t in peers:
                t.join()
            rig.wait_until(lambda: len(REQUEST.findall(svc.log())) >= requests + 20,
                           timeout=60, message="20 training requests")

            def idle_after_last_request():
                log = svc.log()
                last = [m.end() for m in REQUEST.finditer(log)][-1]
                return IDLE_END.search(log, last)

            rig.wait_until(idle_after_last_request, timeout=600, message="trainings to end")
            started = len(STARTED.findall(svc.log())) - base
            self.assertGreaterEqual(started, 1)
            self.assertLessEqual(started, 2)
            self.assertEqual(svc.log().count("收到 ZEL 信号"), 20)
            # The service answered meanwhile and still does.
            rig.write_class_file("after.bin", 1, seed=3)
            rig.send_command(rig.analysis_command("after.bin", "after"), linger=0)
            rig.wait_until(lambda: "after" in {r["target"] for r in rig.read_rows()},
                           message="a row after the retrains")


if __name__ == "__main__":
    rig.main()
