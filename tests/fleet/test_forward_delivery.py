"""torvo-forward against a real mosquitto: the rows of a feature database written by the
service's own writer arrive once each, in id order, as the table holds them; a kill -9 of the
forwarder mid-batch loses nothing; a restored backup or another database file is said in the
log and its rows are sent again from the first."""

import os
import shutil
import sqlite3
import subprocess
import unittest

import fleet_rig as fr


def box_db(name):
    return os.path.join(fr.folder(name), fr.FEATURES + ".db")


class DeliveryTest(unittest.TestCase):
    def test_rows_arrive_once_in_order_as_stored(self):
        db = box_db("box-order")
        fr.make_rows(db, 3000, 3)
        with fr.Broker("broker-order"), fr.Subscriber() as sub, \
                fr.Forwarder("fwd-order", db, batch_rows=128, in_flight=4,
                             rows_per_second=100000) as fwd:
            for stream, name in fr.STREAM_TABLES.items():
                sub.wait_ids(stream, [r[0] for r in fr.table(db, name)[1]])
            # The service goes on storing rows meanwhile.
            fr.make_rows(db, 500, 3)
            for stream, name in fr.STREAM_TABLES.items():
                columns, rows = fr.table(db, name)
                sub.wait_ids(stream, [r[0] for r in rows])
                self.assertEqual(sub.ids(stream), [r[0] for r in rows], stream)
                sent = []
                for batch in sub.batches(stream):
                    self.assertEqual((batch["schema"], batch["box"], batch["site"],
                                      batch["stream"]), (1, "box-1", "plant-a", stream))
                    self.assertEqual(batch["columns"], columns)
                    self.assertLessEqual(len(batch["rows"]), 128)
                    self.assertEqual((batch["first_id"], batch["last_id"]),
                                     (batch["rows"][0][0], batch["rows"][-1][0]))
                    sent += batch["rows"]
                # Numbers as numbers of the same kind, texts as texts, NULL as null.
                typed = [[(type(v), v) for v in row] for row in rows]
                self.assertEqual([[(type(v), v) for v in row] for row in sent], typed, stream)
            last = {s: fr.max_id(db, t) for s, t in fr.STREAM_TABLES.items()}
            fr.wait_until(lambda: fwd.acked() == last, 30, message=lambda: str(fwd.acked()))
            self.assertEqual(fwd.stop(), 0)
            states = [s["state"] for s in sub.statuses()]
            self.assertEqual(states[0], "online")
            fr.wait_until(lambda: sub.statuses()[-1]["state"] == "offline", 10,
                          message="the offline status")
        # Retained: a subscriber that comes later still learns the box is offline.
        with fr.Broker("broker-order"):
            late = subprocess.run(["mosquitto_sub", "-V", "mqttv5", "-h", "127.0.0.1", "-C", "1",
                                   "-W", "10", "-t", "torvo/v1/plant-a/box-1/status"],
                                  capture_output=True, text=True)
            self.assertIn('"state":"offline"', late.stdout)

    def test_texts_and_numbers_no_writer_would_store_stay_exact_json(self):
        db = box_db("box-hostile")
        fr.make_rows(db, 2, 1)
        con = sqlite3.connect(db)
        # Bytes that are no UTF-8, quotes, control characters; a whole number beyond 2^53; an
        # infinite REAL, which JSON cannot hold.
        con.execute("INSERT INTO %s (StartTime, EndTime, target, Label, x, y, z) VALUES "
                    "(CAST(? AS TEXT), ?, ?, ?, '', '', '')" % fr.FEATURES,
                    (b'pump-\xff\xc3(', '"q"\\', 'a\n\x1b\x7f\u00e9\U0001f600', 2 ** 62 + 1))
        con.execute("UPDATE %s SET pred_x = 1e999, pred_y = NULL WHERE id = 1" % fr.ALARMS)
        con.commit()
        con.close()
        with fr.Broker("broker-hostile"), fr.Subscriber() as sub, \
                fr.Forwarder("fwd-hostile", db):
            sub.wait_ids("features", [1, 2, 3])
            sub.wait_ids("alarms", [1, 2])
            row = sub.batches("features")[-1]["rows"][-1]
            self.assertEqual(row[1:5], ["pump-\ufffd\ufffd(", '"q"\\',
                                        'a\n\x1b\x7f\u00e9\U0001f600', 2 ** 62 + 1])
            columns = sub.batches("alarms")[0]["columns"]
            alarm = sub.batches("alarms")[0]["rows"][0]
            self.assertEqual((alarm[columns.index("pred_x")], alarm[columns.index("pred_y")],
                              alarm[columns.index("pred_z")]), (None, None, 1.0 / 3.0))

    def test_kill9_mid_batch_resends_and_loses_nothing(self):
        db = box_db("box-kill")
        fr.make_rows(db, 5000, 1)
        with fr.Broker("broker-kill"), fr.Subscriber() as sub:
            fwd = fr.Forwarder("fwd-kill", db, batch_rows=50, in_flight=4,
                               rows_per_second=2000).start()
            fr.wait_until(lambda: len(sub.ids("features")) >= 1000, 60, message="1000 rows")
            fwd.kill9()
            # The broker says it for the forwarder that could not: its last will.
            fr.wait_until(lambda: sub.statuses()[-1]["state"] == "offline", 30,
                          message="the last will")
            acked = fwd.acked()
            # The cursor never passes a row the broker did not take (and pass on).
            for stream in fr.STREAM_TABLES:
                sub.wait_ids(stream, range(1, acked.get(stream, 0) + 1), timeout=20)
            self.assertLess(acked["features"], 5000)
            fwd.start()
            try:
                for stream in fr.STREAM_TABLES:
                    sub.wait_ids(stream, range(1, 5001))
                    ids = sub.ids(stream)
                    first_seen = list(dict.fromkeys(ids))
                    self.assertEqual(first_seen, list(range(1, 5001)), stream)
                    # What was in flight at the kill comes again, nothing more.
                    self.assertLessEqual(len(ids) - 5000, 4 * 50, stream)
            finally:
                fwd.stop()

    def test_restored_backup_is_said_and_sent_again(self):
        db = box_db("box-backup")
        fr.make_rows(db, 600, 2)
        backup = os.path.join(fr.folder("box-backup"), "backup.db")
        with sqlite3.connect(db) as live, sqlite3.connect(backup) as copy:
            live.backup(copy)
        fr.make_rows(db, 400, 2)
        with fr.Broker("broker-backup"), fr.Subscriber() as sub, \
                fr.Forwarder("fwd-backup", db, rows_per_second=100000) as fwd:
            fr.wait_until(lambda: fwd.acked().get("features") == 1000, 30,
                          message=lambda: str(fwd.acked()))
            # The keeper restores last week's copy while the forwarder runs.
            shutil.copy(backup, db + ".new")
            fr.replace_database(db, db + ".new")
            fwd.wait_text("its ids went backwards: RamdomForestFeatureValue now ends at id 600, "
                          "below id 1000 the broker already acknowledged")
            fwd.wait_text("AlarmReport now ends at id 300, below id 500")
            fr.wait_until(lambda: all(sub.ids("features").count(i) == 2 for i in range(1, 601)),
                          30, message="the backup's rows once more")
            fr.make_rows(db, 10, 2)
            fr.wait_until(lambda: fwd.acked().get("features") == 610, 30,
                          message=lambda: str(fwd.acked()))
            self.assertEqual(fwd.text().count("went backwards"), 2, fwd.text())

    def test_another_database_file_is_said_and_sent_from_the_first_row(self):
        db = box_db("box-other")
        fr.make_rows(db, 500, 0)
        other = os.path.join(fr.folder("box-other"), "other.db")
        fr.make_rows(other, 700, 0)
        con = sqlite3.connect(other)
        con.execute("UPDATE %s SET created_at = '2026-11-30 08:00:00'" % fr.FEATURES)
        con.commit()
        con.close()
        with fr.Broker("broker-other"), fr.Subscriber() as sub, \
                fr.Forwarder("fwd-other", db, rows_per_second=100000) as fwd:
            fr.wait_until(lambda: fwd.acked().get("features") == 500, 30,
                          message=lambda: str(fwd.acked()))
            fr.replace_database(db, other)
            fwd.wait_text("is another file now")
            fwd.wait_text("row 500 of RamdomForestFeatureValue was stored at 2026-11-30 08:00:00")
            fr.wait_until(lambda: fwd.acked().get("features") == 700, 30,
                          message=lambda: str(fwd.acked()))
            created = [r[-1] for b in sub.batches("features") for r in b["rows"]]
            self.assertEqual(created.count("2026-11-30 08:00:00"), 700)


if __name__ == "__main__":
    fr.main()
