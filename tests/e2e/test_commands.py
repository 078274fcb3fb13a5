"""The command port against the real binary: a flood of connections, bad input, framing."""

import re
import resource
import select
import socket
import time
import unittest

import rig

FLOOD = 1000


def raise_descriptor_limit(wanted):
    """Raises this process's soft descriptor limit (the service inherits it); returns the old
    soft limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft == resource.RLIM_INFINITY or soft >= target:
        return soft
    resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return soft


def set_soft_limit(soft):
    resource.setrlimit(resource.RLIMIT_NOFILE,
                       (soft, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))


class LimitedService(rig.Service):
    """The service started with the soft descriptor limit `soft_limit`, or with at least
    `at_least` descriptors (as far as the hard limit allows); this process keeps its own."""

    def __init__(self, soft_limit=None, at_least=None):
        super().__init__()
        self.soft_limit = soft_limit
        self.at_least = at_least

    def start(self, *args, **kwargs):
        saved = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        try:
            if self.soft_limit is not None:
                # Hard limit too: the service raises its soft limit to the hard one.
                limit = self.soft_limit
                self.preexec = lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                          (limit, limit))
            if self.at_least is not None:
                raise_descriptor_limit(self.at_least)
            return super().start(*args, **kwargs)
        finally:
            set_soft_limit(saved)


def idle_counts(svc):
    """Thread and descriptor counts of the idle service after it has run one command."""
    rig.send_command(rig.analysis_command("warm-up.bin"), linger=0)
    wait_handled(svc, "warm-up.bin")
    return settled_counts(svc)


def open_flood(count):
    """Starts `count` connections at once without waiting for any of them."""
    socks = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", rig.COMMAND_PORT))
        socks.append(s)
    return socks


class Blanks:
    """Sends one blank on every connection of `socks` once it is established. Should the
    kernel's cap on listen queues be small, a connection whose handshake was dropped is taken
    up when its data is retransmitted; a silent one would never reach the service."""

    def __init__(self, socks):
        self.socks = {s.fileno(): s for s in socks}
        self.sent = set()
        self.poller = select.poll()
        for s in socks:
            self.poller.register(s, select.POLLOUT)

    def pump(self):
        for fd, ev in self.poller.poll(0):
            if fd in self.sent or not ev & select.POLLOUT:
                continue
            s = self.socks[fd]
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                s.send(b" ")
                self.sent.add(fd)
                self.poller.unregister(fd)
        return len(self.sent)

    def until(self, predicate, timeout, message):
        rig.wait_until(lambda: self.pump() >= 0 and predicate(), timeout, message=message)


def connected(sock, timeout=60.0):
    """Waits until the non-blocking `sock` has connected."""
    poller = select.poll()
    poller.register(sock, select.POLLOUT)
    rig.wait_until(lambda: poller.poll(0) and
                   sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0, timeout,
                   message="the connection to be established")
    sock.setblocking(True)
    return sock


def close_all(socks):
    for s in socks:
        s.close()


def counts(svc):
    return svc.threads(), svc.fds()


def settled_counts(svc, timeout=30.0):
    """Thread and descriptor counts once they stop changing for half a second."""
    last = [counts(svc)]

    def steady():
        time.sleep(0.5)
        now = counts(svc)
        same = now == last[0]
        last[0] = now
        return same and now
    return rig.wait_until(steady, timeout, interval=0, message="steady thread and fd counts")


def handled(svc, name):
    """How often the service has logged the command for the data file `name`."""
    return len(re.findall(r"\] : SacFile:%s$" % re.escape(name), svc.log(), re.M))


def wait_handled(svc, name, count=1, timeout=60.0):
    rig.wait_until(lambda: svc._alive_or_raise() and handled(svc, name) >= count, timeout,
                   message="command for %s handled %d time(s)" % (name, count))


def parse_errors(svc):
    return svc.stderr(since_start=True).count("JSON解析错误:")


class CommandPortTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()

    def back_to(self, svc, base, timeout=60.0 + rig.WORKER_IDLE_LIFE):
        rig.wait_until(lambda: svc._alive_or_raise() and
                       counts(svc)[0] <= base[0] and counts(svc)[1] <= base[1], timeout,
                       message="threads and descriptors back to %s (now %s)" %
                       (base, counts(svc)))

    def test_flood_of_connections_leaves_nothing_behind(self):
        with LimitedService(at_least=4 * FLOOD + 512) as svc:
            base = idle_counts(svc)
            own = raise_descriptor_limit(FLOOD + 256)
            try:
                flood = open_flood(FLOOD)
                try:
                    blanks = Blanks(flood)
                    # Idle workers of the baseline take some of them.
                    blanks.until(lambda: blanks.pump() == FLOOD and
                                 svc.worker_threads() >= FLOOD, 120,
                                 "a thread for every one of %d connections" % FLOOD)
                    peak = counts(svc)
                    rig.send_command(rig.analysis_command("during-flood.bin"), linger=0)
                    wait_handled(svc, "during-flood.bin")
                finally:
                    close_all(flood)
                rig.send_command(rig.analysis_command("after-flood.bin"), linger=0)
            finally:
                set_soft_limit(own)
            wait_handled(svc, "after-flood.bin")
            print("flood: baseline threads/fds %s, with %d connections open %s" %
                  (base, FLOOD, peak))
            self.back_to(svc, base)

    def test_flood_beyond_the_descriptor_limit_is_held_back_not_fatal(self):
        # The default soft limit of a system service: fewer descriptors than 1,000
        # connections need (each holds its socket and its thread's wake-up descriptor).
        with LimitedService(soft_limit=1024) as svc:
            base = idle_counts(svc)
            own = raise_descriptor_limit(FLOOD + 256)
            try:
                flood = open_flood(FLOOD)
                try:
                    Blanks(flood).until(
                        lambda: "few descriptors left, accepting held at" in svc.stderr(), 120,
                        "the service to hold connections back")
                    self.assertTrue(svc.alive())
                    # Sent during the flood; it waits in the listen queue until room is made.
                    late = open_flood(1)
                finally:
                    close_all(flood)
                try:
                    connected(late[0]).sendall(rig.analysis_command("held-back.bin").encode())
                    wait_handled(svc, "held-back.bin")
                finally:
                    close_all(late)
            finally:
                set_soft_limit(own)
            self.back_to(svc, base)

    def test_bad_input_costs_nothing(self):
        with rig.Service() as svc:
            base = idle_counts(svc)
            cases = [
                b"not json at all",
                b"[1,2]",
                b"\0\0\0",
                b"\xff\xfe\x80{\"source\":\"dc_sacdata\"}",
                b"{" * 5000,
                b'{"source":7,"sacFile":"typed.bin"}',
                b'{"source":"DC_SACDATA","sacFile":"other-case.bin"}',
                rig.analysis_command("delimited.bin").encode() + b"#$$#",
            ]
            for payload in cases:
                rig.send_command(payload, linger=0)
            # Half a command, then the peer goes away.
            half = rig.send_command(rig.analysis_command("half.bin")[:30], keep_open=True)
            half.close()
            # A field of the wrong type is an empty text; the command still runs.
            rig.send_command('{"source":"dc_sacdata","sacFile":"numbers.bin","startIds":1}',
                             linger=0)
            # One byte per segment: executed once, when the last byte arrives.
            bytewise = rig.analysis_command("bytewise.bin").encode()
            rig.send_command(bytewise, segments=[1] * len(bytewise), gap=0.005, linger=0)

            wait_handled(svc, "numbers.bin")
            wait_handled(svc, "bytewise.bin")
            for name in ("typed.bin", "other-case.bin", "delimited.bin", "half.bin"):
                self.assertEqual(handled(svc, name), 0, name)
            self.assertEqual(handled(svc, "bytewise.bin"), 1)
            self.assertEqual(svc.stderr(since_start=True).count("JSON数据不是对象格式"), 1)
            self.assertIn("缓存过长，清空缓存", svc.stderr(since_start=True))

            rig.send_command(rig.analysis_command("still-serving.bin"), linger=0)
            wait_handled(svc, "still-serving.bin")
            self.back_to(svc, base)

    def test_commands_on_one_connection_run_once_each(self):
        with rig.Service() as svc:
            conn = socket.create_connection(("127.0.0.1", rig.COMMAND_PORT), timeout=10)
            try:
                conn.sendall(rig.analysis_command("first.bin").encode())
                wait_handled(svc, "first.bin")
                # White space after an executed command does not run it again.
                errors = parse_errors(svc)
                conn.sendall(b"\n")
                rig.wait_until(lambda: parse_errors(svc) > errors,
                               message="the newline to be parsed")
                # A further command on the same connection runs too.
                conn.sendall(rig.analysis_command("second.bin").encode())
                wait_handled(svc, "second.bin")
                conn.sendall(b"\r\n")
                rig.wait_until(lambda: parse_errors(svc) > errors + 1,
                               message="the second white space to be parsed")
            finally:
                conn.close()
            self.assertEqual(handled(svc, "first.bin"), 1)
            self.assertEqual(handled(svc, "second.bin"), 1)
            self.assertEqual(svc.stdout().count("服务器已收到"), 0)


if __name__ == "__main__":
    rig.main()
