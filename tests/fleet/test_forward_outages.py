"""torvo-forward through outages: the broker killed mid-burst and started again, the network
cut (nftables drops the packets) while rows keep coming, and a broker that takes every message
and acknowledges none (the in-flight bound holds, the cursor stays, memory stays flat)."""

import os
import socket
import subprocess
import threading
import unittest

import fleet_rig as fr

SILENT_PORT = 1884


def box_db(name):
    return os.path.join(fr.folder(name), fr.FEATURES + ".db")


class SilentBroker:
    """Completes MQTT 5 CONNECT and answers PINGREQ, never acknowledges a PUBLISH; counts the
    batches of each connection (a status is neither counted nor acknowledged). With
    `withhold_first`, it acknowledges every batch but the first of each connection."""

    def __init__(self, port=SILENT_PORT, withhold_first=False):
        self.withhold_first = withhold_first
        self.server = socket.create_server(("127.0.0.1", port))
        self.publishes = []  # per connection, in the order accepted
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.publishes.append(0)
                index = len(self.publishes) - 1
            threading.Thread(target=self._serve, args=(conn, index), daemon=True).start()

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _serve(self, conn, index):
        with conn:
            try:
                while True:
                    kind = self._read(conn, 1)[0] >> 4
                    length, shift = 0, 0
                    while True:
                        byte = self._read(conn, 1)[0]
                        length |= (byte & 0x7F) << shift
                        shift += 7
                        if byte < 0x80:
                            break
                    body = self._read(conn, length)
                    if kind == 1:  # CONNECT: accepted, no properties
                        conn.sendall(bytes([0x20, 3, 0, 0, 0]))
                    elif kind == 3:
                        topic_end = 2 + int.from_bytes(body[:2], "big")
                        if body[2:topic_end].endswith(b"/status"):
                            continue
                        with self.lock:
                            self.publishes[index] += 1
                            nth = self.publishes[index]
                        if self.withhold_first and nth != 1:
                            conn.sendall(bytes([0x40, 2]) + body[topic_end:topic_end + 2])
                    elif kind == 12:  # PINGREQ
                        conn.sendall(bytes([0xD0, 0]))
                    elif kind == 14:
                        return
            except (EOFError, OSError):
                return

    def counts(self):
        with self.lock:
            return list(self.publishes)

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        self.server.close()


class OutageTest(unittest.TestCase):
    def test_broker_killed_mid_burst_and_restarted(self):
        db = box_db("box-broker")
        fr.make_rows(db, 6000, 2)
        broker = fr.Broker("broker-kill")
        broker.start()
        sub = fr.Subscriber()
        try:
            # The subscriber's session is in the broker's saved state before the kill.
            fr.wait_until(lambda: os.path.exists(os.path.join(broker.where, "mosquitto.db")),
                          10, message="the broker's saved state")
            with fr.Forwarder("fwd-broker", db, batch_rows=50, in_flight=8,
                              rows_per_second=3000) as fwd:
                fr.wait_until(lambda: len(sub.ids("features")) >= 1500, 60,
                              message="1500 rows before the kill")
                # Killed with batches on their way that it never acknowledged.
                broker.freeze()
                fr.wait_until(lambda: broker.backlog() > 0, 30, message="batches in flight")
                broker.kill9()
                fwd.wait_text("connecting again")
                fwd.wait_text("cannot connect to the broker 127.0.0.1:1883: Connection refused")
                acked = fwd.acked()
                self.assertLess(acked["features"], 6000)
                # Nothing is acknowledged while the broker is away.
                fwd.wait_text("Connection refused", count=1)
                self.assertEqual(fwd.acked(), acked)
                broker.start()
                fwd.wait_text("connected to the broker 127.0.0.1:1883 after")
                for stream, name in fr.STREAM_TABLES.items():
                    ids = [r[0] for r in fr.table(db, name)[1]]
                    sub.wait_ids(stream, ids)
                    self.assertEqual(list(dict.fromkeys(sub.ids(stream))), ids, stream)
                last = {s: fr.max_id(db, t) for s, t in fr.STREAM_TABLES.items()}
                fr.wait_until(lambda: fwd.acked() == last, 30, message=lambda: str(fwd.acked()))
                self.assertEqual(fwd.text().count("Connection refused"), 1, fwd.text())
        finally:
            sub.close()
            broker.stop()

    def test_network_cut_while_rows_keep_coming(self):
        db = box_db("box-cut")
        fr.make_rows(db, 3000, 2)
        cut = ["nft", "add", "rule", "inet", "fleetcut", "out", "tcp", "dport", "1883", "drop"]
        with fr.Broker("broker-cut"), fr.Subscriber() as sub, \
                fr.Forwarder("fwd-cut", db, batch_rows=50, rows_per_second=2000,
                             ack_timeout_s=2, keepalive_s=5) as fwd:
            fr.wait_until(lambda: len(sub.ids("features")) >= 500, 60, message="500 rows")
            subprocess.run(["nft", "add", "table", "inet", "fleetcut"], check=True)
            subprocess.run(["nft", "add", "chain", "inet", "fleetcut", "out", "{ type filter "
                            "hook output priority 0 ; }"], check=True)
            subprocess.run(cut, check=True)
            try:
                # Packets vanish without a word: only the missing acknowledgements tell.
                fwd.wait_text("within 2 s; connecting again")
                acked = fwd.acked()
                fr.make_rows(db, 1000, 2)  # the service goes on analysing
                self.assertEqual(fwd.acked(), acked)
            finally:
                subprocess.run(["nft", "delete", "table", "inet", "fleetcut"], check=True)
            for stream, name in fr.STREAM_TABLES.items():
                ids = [r[0] for r in fr.table(db, name)[1]]
                sub.wait_ids(stream, ids, timeout=180)
                self.assertEqual(list(dict.fromkeys(sub.ids(stream))), ids, stream)

    def test_broker_that_never_acknowledges(self):
        db = box_db("box-silent")
        fr.make_rows(db, 20000, 0)
        silent = SilentBroker()
        try:
            with fr.Forwarder("fwd-silent", db, broker_port=SILENT_PORT, batch_rows=100,
                              in_flight=3, ack_timeout_s=1, keepalive_s=5) as fwd:
                fr.wait_until(lambda: len(silent.counts()) >= 3, 60,
                              message="a third connection")
                rss_early = fwd.rss_kib()
                fr.wait_until(lambda: len(silent.counts()) >= 8, 60,
                              message="an eighth connection")
                rss_late = fwd.rss_kib()
                fwd.wait_text("the broker has not acknowledged a batch of features (rows after "
                              "id 0) within 1 s; connecting again")
                self.assertEqual(fwd.acked(), {})
        finally:
            silent.close()
        # Each connection: as many batches as may be in flight, no more.
        counts = silent.counts()
        self.assertTrue(all(n <= 3 for n in counts), counts)
        self.assertIn(3, counts)
        # The address sanitizer's quarantine keeps freed blocks: RSS says nothing under it.
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(rss_late - rss_early, 1024, (rss_early, rss_late))

    def test_later_batches_acknowledged_first_leave_the_cursor(self):
        db = box_db("box-order")
        fr.make_rows(db, 5000, 0)
        withholding = SilentBroker(SILENT_PORT + 1, withhold_first=True)
        try:
            with fr.Forwarder("fwd-order", db, broker_port=SILENT_PORT + 1, batch_rows=100,
                              in_flight=3, ack_timeout_s=1) as fwd:
                fr.wait_until(lambda: len(withholding.counts()) >= 3, 60,
                              message="a third connection")
                fwd.wait_text("(rows after id 0) within 1 s", count=2)
                # Batches 2 and 3 were acknowledged, batch 1 not: the cursor stays before it.
                self.assertEqual(fwd.acked(), {})
        finally:
            withholding.close()
        self.assertTrue(all(n > 3 for n in withholding.counts()[:2]), withholding.counts())


if __name__ == "__main__":
    fr.main()
