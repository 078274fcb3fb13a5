"""Peers that press the command port: connections kept open with a command each while the
database is locked, and crowds of connections sending documents that are no command."""

import os
import socket
import sqlite3
import time

import rig


def nofile_limit(count):
    """A preexec for the service: at most `count` descriptors."""
    import resource

    def apply():
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))
    return apply


def squeezed_service(count=255):
    """A service that may open at most `count` descriptors."""
    svc = rig.Service()
    svc.preexec = nofile_limit(count)
    return svc


def send_file_command(name, target):
    rig.write_class_file(name, 1, seed=7, n=200)
    rig.send_command(rig.analysis_command(name, target), linger=0)


class LockedDatabase:
    """Holds a write lock on the feature database, so that every row waits for the writer."""

    def __enter__(self):
        self.con = sqlite3.connect(rig.DB_PATH, timeout=5, isolation_level=None)
        self.con.execute("BEGIN EXCLUSIVE")
        return self

    def release(self):
        if self.con:
            self.con.execute("ROLLBACK")
            self.con.close()
            self.con = None

    def __exit__(self, *exc):
        self.release()


def open_with_commands(prefix, count, target):
    """`count` connections, left open, each sending an analysis command of a file of its own
    once all are connected (so that the commands' descriptors come after the connections')."""
    socks = open_crowd(count, b"")
    for i, s in enumerate(socks):
        name = "%s%d.bin" % (prefix, i)
        rig.write_class_file(name, 1, seed=i, n=200)
        try:
            s.sendall(rig.analysis_command(name, target).encode())
        except OSError:  # closed by the service: the caller looks at what was stored
            pass
    return socks


def open_crowd(count, payload=b"{}"):
    """`count` connections that each send `payload` once; those refused are left out."""
    socks = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", rig.COMMAND_PORT), timeout=10)
            s.sendall(payload)
            socks.append(s)
        except OSError:
            pass
    return socks


def nudge(socks, payload=b"{}"):
    """Sends `payload` again on each connection still open; returns those still open."""
    alive = []
    for s in socks:
        try:
            s.sendall(payload)
            alive.append(s)
        except OSError:
            s.close()
    return alive


def close_all(socks):
    for s in socks:
        s.close()


def rows_with_target(target):
    return [r for r in rig.read_rows() if r["target"] == target]


def keep_nudging_until(socks, predicate, timeout, every=2.0):
    """Waits for `predicate` while the crowd keeps its connections in use."""
    state = {"socks": socks, "last": time.monotonic()}

    def check():
        if time.monotonic() - state["last"] >= every:
            state["socks"] = nudge(state["socks"])
            state["last"] = time.monotonic()
        return predicate()
    try:
        return rig.wait_until(check, timeout=timeout, interval=0.05,
                              message="a command served while the crowd holds on")
    finally:
        close_all(state["socks"])


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))
