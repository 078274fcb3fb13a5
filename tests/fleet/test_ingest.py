"""torvo-ingest against a real broker and a real PostgreSQL: every batch stored once, whatever
is replayed, killed or stopped on the way. Counts in PostgreSQL are checked against the boxes'
SQLite tables."""

import os
import signal
import sqlite3
import subprocess
import unittest

import ingest_rig
from ingest_rig import Box, Broker, Ingest, Postgres, wait_until

pg = broker = None


def setUpModule():
    global pg, broker
    pg = Postgres()
    broker = Broker()
    # The session and its subscription exist from here on: what boxes publish while no ingest
    # runs waits in it.
    first = Ingest().start()
    first.stop()


def tearDownModule():
    for part in (broker, pg):
        if part:
            part.stop()


def arrived(box, stream):
    table = "ramdomforestfeaturevalue" if stream == "features" else "alarmreport"
    return pg.count(table, box.name)


def wait_arrived(boxes, timeout=120):
    def complete():
        return all(arrived(b, s) == b.count(s) for b in boxes for s in ("features", "alarms"))
    wait_until(complete, timeout, interval=0.2, message=lambda: "every row in PostgreSQL; "
               "there are %s" % [(b.name, s, arrived(b, s), b.count(s))
                                 for b in boxes for s in ("features", "alarms")])


class IngestTest(unittest.TestCase):
    def setUp(self):
        self.ingest = Ingest()

    def tearDown(self):
        self.ingest.stop()

    def test_three_boxes_arrive_once_through_replays(self):
        boxes = [Box("box-%d" % i, rows=10000) for i in range(3)]
        self.ingest.start()
        for b in boxes:
            b.publish_all()
        wait_arrived(boxes)
        # Everything once more, and a batch of other bounds over the same rows: a replay after
        # an outage, a batch the broker delivered twice.
        for b in boxes:
            b.publish_all()
            b.publish("features", b.batches("features", size=333))
        marker = Box("box-marker", rows=10)
        marker.publish_all()
        wait_arrived([marker])
        for b in boxes:
            for stream in ("features", "alarms"):
                self.assertEqual(arrived(b, stream), b.count(stream), (b.name, stream))
        self.assertEqual(pg.value("SELECT count(*) FROM (SELECT box, id FROM alarmreport "
                                  "GROUP BY box, id HAVING count(*) > 1) d"), 0)
        # The rows are the box's values, not only as many.
        self.assertEqual(pg.psql("SELECT id, starttime, target, label, x FROM "
                                 "ramdomforestfeaturevalue WHERE box = 'box-1' AND id = 4321"),
                         "4321|1700259260|box-1-m1|1|%s\n" % boxes[1].feature_text(4321))
        self.assertEqual(pg.psql("SELECT pred_x, pred_y, pred_z IS NULL, typealarm FROM "
                                 "alarmreport WHERE box = 'box-2' AND row_id = 4320"),
                         "0.5|1.25|t|1\n")
        self.assertEqual(pg.psql("SELECT stream, first_id, last_id, rows_stored FROM box_streams "
                                 "WHERE box = 'box-0' ORDER BY stream"),
                         "alarms|1|1000|1000\nfeatures|1|10000|10000\n")
        self.assertEqual(pg.value("SELECT count(*) FROM rejected_messages WHERE topic ~ "
                                  "'/box-[0-9]/'"), 0)

    def test_columns_added_on_the_box_travel_too(self):
        box = Box("box-newer", rows=30, extra_alarm_columns=("novelty REAL",
                                                              "decided_by TEXT"))
        db = sqlite3.connect(box.path)
        db.execute("UPDATE AlarmReport SET novelty = 2.5, decided_by = 'baseline'")
        db.commit()
        db.close()
        self.ingest.start()
        box.publish_all()
        wait_arrived([box])
        self.assertEqual(pg.psql("SELECT novelty, decided_by FROM alarmreport WHERE box = "
                                 "'box-newer' AND row_id = 30"), "2.5|baseline\n")

    def test_killed_between_insert_and_acknowledgement(self):
        for stage in ("inserted", "committed"):
            with self.subTest(stage=stage):
                box = Box("box-kill-" + stage, rows=500)
                held = os.path.join(self.ingest.dir, stage)
                self.ingest.start(hold="%s:%s" % (stage, held))
                box.publish("features", box.batches("features", size=100))
                wait_until(lambda: os.path.exists(held), 30, message="the ingest to hold")
                self.ingest.stop(signal.SIGKILL)
                self.assertEqual(arrived(box, "features"), 0 if stage == "inserted" else 100)
                # Unacknowledged, the batch is in the session still: the broker sends it again.
                self.ingest.start()
                box.publish("alarms", box.batches("alarms"))
                wait_arrived([box])
                self.ingest.stop()

    def test_database_stopped_then_started(self):
        box = Box("box-outage", rows=2000)
        self.ingest.start()
        pg.stop()
        try:
            box.publish_all()
            self.ingest.wait_stderr("central database unavailable")
        finally:
            pg.start()
        wait_arrived([box], timeout=180)
        self.assertIn("central database connected", self.ingest.stderr())

    def test_ingest_away_while_boxes_publish(self):
        box = Box("box-away", rows=1000)
        box.publish_all()
        self.ingest.start()
        wait_arrived([box])

    def test_a_message_it_cannot_store_is_kept_aside(self):
        box = Box("box-odd", rows=20)
        self.ingest.start()
        ingest_rig.publish(box.topic("features"), ["{not json", '{"schema":2,"box":"box-odd"}'])
        box.publish_all()
        wait_arrived([box])
        self.assertEqual(pg.psql("SELECT topic, reason LIKE 'not JSON%' FROM rejected_messages "
                                 "WHERE topic LIKE '%box-odd%' ORDER BY received_at"),
                         "torvo/v1/plant-a/box-odd/features|t\n"
                         "torvo/v1/plant-a/box-odd/features|f\n")

    def test_a_replaced_database_is_said_not_skipped(self):
        old = Box("box-restored", rows=100)
        self.ingest.start()
        old.publish_all()
        wait_arrived([old])
        # Another database under the same box id: the same ids, other rows.
        new = Box("box-restored", rows=100, file="box-restored-new")
        db = sqlite3.connect(new.path)
        db.execute("UPDATE RamdomForestFeatureValue SET created_at = '2027-01-05 08:00:00' "
                   "WHERE id > 50")
        db.commit()
        db.close()
        new.publish("features", new.batches("features", size=100))
        old.publish("features", old.batches("features", size=100))  # a plain replay after it
        wait_until(lambda: pg.value("SELECT count(*) FROM rejected_messages WHERE topic LIKE "
                                    "'%box-restored%'") == 1, 30, message="the batch kept aside")
        self.ingest.wait_stderr("50 of the ids 1..100 of box box-restored's features hold other "
                                "rows than stored under them")
        self.assertEqual(pg.value("SELECT count(*) FROM ramdomforestfeaturevalue WHERE box = "
                                  "'box-restored' AND created_at LIKE '2027-%'"), 0)

    def test_status_and_its_retained_last_state(self):
        box = Box("box-state", rows=0)
        box.publish_status("offline", "2027-01-01T10:00:00Z")
        self.ingest.start()
        wait_until(lambda: pg.psql("SELECT state FROM boxes WHERE box = 'box-state'") ==
                   "offline\n", 30, message="the retained state")
        box.publish_status("online", "2027-01-01T11:00:00Z")
        wait_until(lambda: pg.psql("SELECT state FROM boxes WHERE box = 'box-state'") ==
                   "online\n", 30, message="the new state")

    def test_two_ingests_share_the_messages(self):
        boxes = [Box("shared-%d" % i, rows=3000) for i in range(2)]
        second = Ingest(client_id="ingest-second")
        held = os.path.join(second.dir, "held")
        self.ingest.start()
        # The second one stops at its first commit: it was handed a share of the messages.
        second.start(hold="committed:" + held)
        try:
            for b in boxes:
                b.publish_all(size=100)
            wait_until(lambda: os.path.exists(held), 30, message="a batch for the second")
            second.stop(signal.SIGKILL)
            second.start()
            wait_arrived(boxes)
            self.assertEqual(pg.psql("SELECT stream, rows_stored FROM box_streams WHERE box = "
                                     "'shared-1' ORDER BY stream"),
                             "alarms|300\nfeatures|3000\n")
        finally:
            second.stop()
            # The second session leaves the group: what it would be sent must not wait for it.
            subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(ingest_rig.MQTT_PORT),
                            "-V", "mqttv5", "-i", "ingest-second", "-t", "none", "-W", "1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_the_tool_on_the_central_database(self):
        boxes = [Box("tool-a", rows=300), Box("tool-b", rows=120, alarm_every=7)]
        self.ingest.start()
        for b in boxes:
            b.publish_all()
            b.publish_status("online", "2027-01-02T10:00:00Z")
        wait_arrived(boxes)
        wait_until(lambda: pg.value("SELECT count(*) FROM boxes WHERE box LIKE 'tool-%' AND "
                                    "state = 'online'") == 2, 30, message="both boxes online")
        url = "postgresql://%s@127.0.0.1:%d/torvo" % (ingest_rig.DB_USER, ingest_rig.PG_PORT)
        # On one box's rows the centre answers as the box's own file does.
        for args in (["rows"], ["rows", "--target", "tool-b-m1", "--latest", "5"], ["alarms"],
                     ["export"], ["trend", "--target", "tool-b-m2", "--feature",
                                  "Envelope_Peak"]):
            with self.subTest(args=args):
                central = tool(*args, "--db", url, "--box", "tool-b")
                here = tool(*args, "--db", boxes[1].path)
                self.assertEqual(central.returncode, 0, central.stderr)
                self.assertEqual(central.stdout, here.stdout)
                self.assertIn("tool-b-m", central.stdout)
        status = tool("status", "--db", url, "--box=tool-a")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn("tool-a (site plant-a): online since 2027-01-02T10:00:00Z", status.stdout)
        self.assertIn("Rows: 300", status.stdout)
        self.assertIn("  features: 300 rows, ids 1..300, 0 missing", status.stdout)
        fleet = tool("fleet", "--db", url)
        self.assertEqual(fleet.returncode, 0, fleet.stderr)
        self.assertIn("  alarms: 17 rows, ids 1..17, 0 missing", fleet.stdout)
        self.assertIn("tool-a (site plant-a): online", fleet.stdout)
        # What cannot work there says so; several boxes need a choice.
        for args, code, line in (
                (["label", "--id", "1", "--set", "2"], 2,
                 "torvoctl: label cannot work on the central database yet: run it on the box\n"),
                (["rows"], 1, "torvoctl: name a box with --box: the central database holds"),
                (["rows", "--box", "nobody-here"], 1, "torvoctl: no box 'nobody-here'"),
                (["status", "--box", "tool-a", "--json"], 2,
                 "torvoctl: status on the central database takes --db and --box alone")):
            with self.subTest(args=args):
                out = tool(*args, "--db", url)
                self.assertEqual(out.returncode, code)
                self.assertTrue(out.stderr.startswith(line), out.stderr)
                self.assertEqual(out.stderr.count("\n"), 1)


def tool(*args):
    return subprocess.run([ingest_rig.TORVOCTL] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)


if __name__ == "__main__":
    ingest_rig.main()
