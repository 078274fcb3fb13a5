"""Training never blocks serving: start-up serves while it trains, retrains are merged."""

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


class TrainingTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def test_start_up_with_thousands_of_labelled_rows_serves_before_its_training_ends(self):
        first = create_table()
        labelled_rows(START_UP_ROWS)
        with rig.AlarmListener() as alarms:
            with rig.Service(appdir=first.appdir, workdir=first.workdir) as svc:
                rig.write_class_file("first.bin", 2, seed=1)
                rig.send_command(rig.analysis_command("first.bin", "first"), linger=0)
                rig.wait_until(lambda: "first" in {r["target"] for r in rig.read_rows()},
                               timeout=60, message="the first command's row")
                # Prediction is on from the start; no model files yet, so type 0.
                self.assertIn(b'"typealarm":"0"', alarms.wait(1)[0])
                svc.wait_log(r"Training 1 ended", timeout=600)
                log = svc.log()
                self.assertLess(log.index("报警类型:"), log.index("Training 1 ended"))
                rig.wait_until(lambda: "[train] train done" in svc.stdout(), timeout=60,
                               message="the training's report")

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
