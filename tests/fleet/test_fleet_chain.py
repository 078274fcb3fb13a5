"""The whole fleet, box to centre: three boxes' databases filled by the service's own writer,
a torvo-forward on each, one real mosquitto, torvo-ingest and a real PostgreSQL cluster. After
every outage each box's rows and alarms are in PostgreSQL once each, and no forwarder's cursor
ever stood past a row the centre did not come to hold."""

import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

import fleet_rig as fr
import ingest_rig as ir

SITE = "plant-a"
BOXES = ("box-a", "box-b", "box-c")
# box-c reaches the broker on a port of its own, so that the network to it alone can be cut.
CUT_BOX, CUT_PORT = "box-c", fr.PORT + 1
PG_TABLES = {"features": "ramdomforestfeaturevalue", "alarms": "alarmreport"}
SEP, NULL = "\x1f", "<null>"

pg = broker = ingest = None
boxes = {}


class ChainBox:
    """A box's database and its forwarder."""

    def __init__(self, name):
        self.name = name
        self.db = os.path.join(fr.folder(name), fr.FEATURES + ".db")
        self.forwarder = fr.Forwarder(
            "fwd-" + name, self.db, port=CUT_PORT if name == CUT_BOX else fr.PORT, box=name,
            site=SITE, batch_rows=100, in_flight=4, rows_per_second=1500, ack_timeout_s=2,
            keepalive_s=5)

    def add(self, count):
        fr.make_rows(self.db, count, 2)

    def count(self, stream):
        return len(fr.table(self.db, fr.STREAM_TABLES[stream])[1])


def central_ids(box, stream):
    text = pg.psql("SELECT id FROM %s WHERE box = '%s' ORDER BY id" % (PG_TABLES[stream], box))
    return [int(line) for line in text.split()]


def central_rows(box, stream, columns, ids):
    """The rows as PostgreSQL holds them, each value as psql prints it (None for NULL)."""
    out = subprocess.run(
        ["psql", "-h", "127.0.0.1", "-p", str(ir.PG_PORT), "-U", ir.DB_USER, "-d", "torvo",
         "-AtX", "-F", SEP, "-P", "null=" + NULL, "-c",
         "SELECT %s FROM %s WHERE box = '%s' AND id IN (%s) ORDER BY id" %
         (", ".join('"%s"' % c.lower() for c in columns), PG_TABLES[stream], box,
          ", ".join(str(i) for i in ids))],
        check=True, stdout=subprocess.PIPE, text=True)
    return [[None if v == NULL else v for v in line.split(SEP)]
            for line in out.stdout.split("\n") if line]


def same_value(local, central):
    if local is None or central is None:
        return local is None and central is None
    if isinstance(local, float):
        return float(central) == local
    return str(local) == central


def wait_complete(timeout=120):
    """Every row of every box in PostgreSQL: as many as each box holds, of the same ids."""
    def counts():
        return [(b.name, s, pg.count(PG_TABLES[s], b.name), b.count(s))
                for b in boxes.values() for s in PG_TABLES]
    fr.wait_until(lambda: all(c == n for _, _, c, n in counts()), timeout * ir.rig.TIMEOUT_SCALE,
                  interval=0.3, message=lambda: "every row in PostgreSQL; (box, stream, "
                  "central, box) are %s" % counts())


def wait_held(cursors, timeout=60):
    """The centre comes to hold every row up to each cursor taken, with no forwarder's help."""
    def missing():
        out = []
        for name, acked in cursors.items():
            for stream, last in acked.items():
                got = set(central_ids(name, stream))
                out += [(name, stream, i) for i in range(1, last + 1) if i not in got][:3]
        return out
    fr.wait_until(lambda: not missing(), timeout * ir.rig.TIMEOUT_SCALE, interval=0.3,
                  message=lambda: "rows behind the cursors in PostgreSQL; missing %s" % missing())


def cursors():
    return {b.name: b.forwarder.acked() for b in boxes.values()}


def mid_burst(group, rows):
    """Adds `rows` to each box of `group` while its forwarder is held; the returned test holds
    while one of them is part way through its backlog."""
    start = {b.name: b.forwarder.acked().get("features", 0) for b in group}
    forwarders(signal.SIGSTOP, group)
    try:
        for b in group:
            b.add(rows)
    finally:
        forwarders(signal.SIGCONT, group)
    end = {b.name: fr.max_id(b.db, fr.FEATURES) for b in group}
    return lambda: any(start[b.name] + 300 < b.forwarder.acked().get("features", 0) <
                       end[b.name] - 300 for b in group)


def forwarders(sig, group=None):
    for b in group or boxes.values():
        os.kill(b.forwarder.proc.pid, sig)


class ChainTest(unittest.TestCase):
    """The cases run in order on the one fleet, each on top of what the last left."""

    def check_every_row_once(self):
        wait_complete()
        for b in boxes.values():
            for stream, name in fr.STREAM_TABLES.items():
                local = [r[0] for r in fr.table(b.db, name)[1]]
                self.assertEqual(central_ids(b.name, stream), local, (b.name, stream))
            self.assertEqual(pg.psql("SELECT stream, rows_stored FROM box_streams WHERE box = "
                                     "'%s' ORDER BY stream" % b.name),
                             "alarms|%d\nfeatures|%d\n" % (b.count("alarms"),
                                                           b.count("features")))
        # Everything a forwarder acknowledged, and nothing it did not, is settled once it is
        # idle: its cursor ends at its table's last id.
        for b in boxes.values():
            last = {s: fr.max_id(b.db, t) for s, t in fr.STREAM_TABLES.items()}
            fr.wait_until(lambda: b.forwarder.acked() == last, 30,
                          message=lambda: "%s's cursor at %s" % (b.name, b.forwarder.acked()))

    def test_1_three_boxes_arrive_once_each(self):
        for b in boxes.values():
            b.forwarder.start()
        self.check_every_row_once()
        self.assertEqual(sum(b.count("features") for b in boxes.values()), 10000)
        # The values as the boxes hold them, not only as many.
        pick = random.Random(31)
        for b in boxes.values():
            for stream, name in fr.STREAM_TABLES.items():
                columns, rows = fr.table(b.db, name)
                sample = pick.sample(rows, 20)
                central = central_rows(b.name, stream, columns, sorted(r[0] for r in sample))
                for local, there in zip(sorted(sample), central):
                    self.assertTrue(all(same_value(v, c) for v, c in zip(local, there)),
                                    (b.name, stream, local, there))
        fr.wait_until(lambda: self.fleet().count(": online") == 3, 30,
                      message=lambda: "three boxes online:\n" + self.fleet())
        for name in BOXES:
            self.assertIn("%s (site %s): online" % (name, SITE), self.fleet())

    def fleet(self):
        url = "postgresql://%s@127.0.0.1:%d/torvo" % (ir.DB_USER, ir.PG_PORT)
        out = subprocess.run([ir.TORVOCTL, "fleet", "--db", url], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def test_2_broker_stopped_mid_burst_and_restarted(self):
        refused = {b.name: b.forwarder.text().count("connecting again") for b in boxes.values()}
        fr.wait_until(mid_burst(list(boxes.values()), 3000), 60, message="a burst under way")
        # Stopped with batches on their way that it never read, later than some it acknowledged.
        # A stop, as a restart of its unit makes: what the broker acknowledged but had not saved
        # yet when it crashed (kill -9) would be lost to the centre, a loss no cursor of the box
        # can see (see the README's fleet limits).
        broker.freeze()
        fr.wait_until(lambda: broker.backlog() > 0, 30, message="batches in flight")
        broker.proc.send_signal(signal.SIGTERM)
        broker.proc.send_signal(signal.SIGCONT)
        broker.stop()
        for b in boxes.values():
            b.forwarder.wait_text("connecting again", count=refused[b.name] + 1)
        # The forwarders held still, what the broker acknowledged before it died reaches the
        # centre from the broker's saved sessions alone.
        taken = cursors()
        forwarders(signal.SIGSTOP)
        try:
            broker.start()
            wait_held(taken)
        finally:
            forwarders(signal.SIGCONT)
        self.check_every_row_once()

    def test_3_network_to_one_box_cut_while_rows_keep_coming(self):
        cut = boxes[CUT_BOX]
        timed_out = cut.forwarder.text().count("within 2 s; connecting again")
        subprocess.run(["nft", "add", "table", "inet", "chaincut"], check=True)
        subprocess.run(["nft", "add", "chain", "inet", "chaincut", "out",
                        "{ type filter hook output priority 0 ; }"], check=True)
        try:
            subprocess.run(["nft", "add", "rule", "inet", "chaincut", "out", "tcp", "dport",
                            str(CUT_PORT), "drop"], check=True)
            cut_at = time.monotonic()
            for b in boxes.values():
                b.add(600)  # the service goes on analysing on every box
            cut.forwarder.wait_text("within 2 s; connecting again", count=timed_out + 1)
            taken = cursors()
            # The other boxes go on arriving meanwhile.
            wait_held({n: {s: fr.max_id(boxes[n].db, t) for s, t in fr.STREAM_TABLES.items()}
                       for n in BOXES if n != CUT_BOX})
            wait_held({CUT_BOX: taken[CUT_BOX]})
            # Long enough for the forwarder's reconnects to meet the cut too.
            fr.wait_until(lambda: time.monotonic() - cut_at > 12, 30, message="the cut's end")
            self.assertEqual(cut.forwarder.acked(), taken[CUT_BOX])
            cut.add(300)
        finally:
            subprocess.run(["nft", "delete", "table", "inet", "chaincut"], check=True)
        self.check_every_row_once()

    def test_4_forwarder_killed_mid_batch(self):
        victim = boxes["box-a"]
        fr.wait_until(mid_burst([victim], 3000), 60, message="a burst under way")
        victim.forwarder.kill9()
        taken = victim.forwarder.acked()
        wait_held({victim.name: taken})
        victim.add(200)
        victim.forwarder.start()
        self.check_every_row_once()

    def test_5_ingest_killed_between_commit_and_acknowledgement(self):
        held = os.path.join(ingest.dir, "held")
        ingest.stop()
        ingest.start(hold="committed:" + held)
        for b in boxes.values():
            b.add(500)
        fr.wait_until(lambda: os.path.exists(held), 30, message="the ingest to hold")
        ingest.stop(signal.SIGKILL)
        ingest.start()
        self.check_every_row_once()

    def test_6_database_stopped_while_boxes_publish(self):
        pg.stop()
        try:
            for b in boxes.values():
                b.add(600)
            ingest.wait_stderr("central database unavailable")
            # The broker takes every batch meanwhile: each cursor reaches its box's last row.
            for b in boxes.values():
                last = {s: fr.max_id(b.db, t) for s, t in fr.STREAM_TABLES.items()}
                fr.wait_until(lambda: b.forwarder.acked() == last, 60,
                              message=lambda: "%s's cursor at %s" % (b.name, b.forwarder.acked()))
        finally:
            pg.start()
        self.check_every_row_once()
        self.assertIn("central database connected", ingest.stderr())


def setUpModule():
    global pg, broker, ingest
    pg = ir.Postgres()
    broker = fr.Broker("broker", extra="listener %d 127.0.0.1\n"
                       # mosquitto acknowledges before it saves; saved at every change, a kill
                       # can lose only what it took in its last turn, not a second's worth.
                       "autosave_on_changes true\n" % CUT_PORT)
    broker.start()
    ingest = ir.Ingest(port=fr.PORT)
    ingest.start()
    for name, rows in zip(BOXES, (3334, 3333, 3333)):
        boxes[name] = ChainBox(name)
        boxes[name].add(rows)


def tearDownModule():
    try:
        for b in boxes.values():
            b.forwarder.stop()
        if ingest:
            ingest.stop()
    finally:
        if broker:
            broker.stop()
        if pg:
            pg.stop()


def main():
    ir.rig.enter_namespace()
    for need in (ir.PG_BIN + "/initdb", shutil.which("mosquitto"), shutil.which("psql"),
                 shutil.which("nft"), shutil.which("runuser")):
        if not need or not os.path.exists(need):
            print("SKIP: %s is not installed" % need)
            raise SystemExit(ir.rig.SKIP)
    for path, name in ((fr.FORWARD, "TORVO_FORWARD"), (fr.FLEET_ROWS, "TORVO_FLEET_ROWS"),
                       (ir.INGEST, "TORVO_INGEST"), (ir.TORVOCTL, "TORVO_TORVOCTL")):
        if not path or not os.path.exists(path):
            print("%s is not set to the built program" % name)
            raise SystemExit(2)
    # ctest's timeout sends SIGTERM: the cluster and the broker are stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    prog = unittest.main(module="__main__", exit=False, verbosity=2, failfast=True)
    if prog.result.wasSuccessful():
        shutil.rmtree(ir.rig.scratch_dir(), ignore_errors=True)
        raise SystemExit(0)
    print("the programs' logs are kept in %s" % ir.rig.scratch_dir())
    raise SystemExit(1)


if __name__ == "__main__":
    main()
