"""End-to-end rig: runs the real service binary inside private mount and network namespaces.

Each test script calls `enter_namespace()` first. Outside a namespace it re-executes itself
under `unshare --mount --net`; inside, a scratch folder is bound over /home (so
/home/pi/... belongs to the test), loopback is brought up, and a copy of the binary lives in
a scratch application directory, so its log directory is the test's too.
"""

import array
import contextlib
import os
import queue
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77
NS_ENV = "TORVO_E2E_IN_NS"
HOME = "/home"
PI = "/home/pi"
STREAM = "/home/pi/TorvoZEL/stream"
DATA_DIR = "/home/pi/TorvoZEL/stream/SAC"
DB_PATH = DATA_DIR + "/RamdomForestFeatureValue.db"
COMMAND_PORT = 2026
# Seconds an idle connection worker stays for the next connection before it ends; threads and
# descriptors come back to a baseline only that long after a burst.
WORKER_IDLE_LIFE = 60.0
ALARM_PORT = 5999
BINARY = os.environ.get("TORVO_BINARY", "")
SANITIZER_MARKERS = ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                     "runtime error:")
# Cross builds run the binary under an emulator (CMAKE_CROSSCOMPILING_EMULATOR).
EMULATOR = os.environ.get("TORVO_EMULATOR", "").split()
# Deadlines stretch under an emulator, which runs the service many times slower.
TIMEOUT_SCALE = float(os.environ.get("TORVO_TIMEOUT_SCALE", "10" if EMULATOR else "1"))


def enter_namespace():
    """Re-executes the calling script inside fresh mount and network namespaces (or skips)."""
    if os.environ.get(NS_ENV) == "1":
        _prepare_namespace()
        return
    if shutil.which("unshare") is None:
        print("SKIP: unshare not available")
        sys.exit(SKIP)
    probe = subprocess.run(["unshare", "--mount", "--net", "--fork", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        print("SKIP: mount and network namespaces are not available here")
        sys.exit(SKIP)
    env = dict(os.environ, **{NS_ENV: "1"})
    rc = subprocess.call(["unshare", "--mount", "--net", "--fork", "--propagation", "private",
                          sys.executable] + sys.argv, env=env)
    sys.exit(rc)


_scratch = None


def _prepare_namespace():
    global _scratch
    _scratch = tempfile.mkdtemp(prefix="torvo-e2e-", dir="/tmp")
    home = os.path.join(_scratch, "home")
    os.makedirs(home)
    subprocess.run(["mount", "--bind", home, HOME], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def scratch_dir():
    return _scratch


_shared = None


def shared_copy(path):
    """A copy of `path` (mode 0755) in a scratch folder that every user can read, for what runs
    as another user: the checkout, build included, may lie where only its owner can look."""
    global _shared
    if _shared is None:
        _shared = tempfile.mkdtemp(prefix="torvo-shared-", dir="/tmp")
        os.chmod(_shared, 0o755)
    copy = os.path.join(_shared, os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    return copy


def wait_until(predicate, timeout=20.0, interval=0.02, message="condition"):
    """Polls `predicate` until it returns a true value; fails after `timeout` seconds. A
    callable `message` is asked at the failure, so that it can tell what was seen last."""
    deadline = time.monotonic() + timeout * TIMEOUT_SCALE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " +
                                 (message() if callable(message) else message))
        time.sleep(interval)


class Service:
    """One run of the service binary, from a copy in its own application directory.

    `appdir` holds the binary (and thus log/); `workdir` is the working directory where the
    model files go. Both default to fresh folders in the scratch area and survive restarts.
    """

    def __init__(self, appdir=None, workdir=None, make_data_dir=True):
        base = _scratch or tempfile.mkdtemp(prefix="torvo-e2e-")
        self.appdir = appdir or tempfile.mkdtemp(prefix="app-", dir=base)
        self.workdir = workdir or tempfile.mkdtemp(prefix="work-", dir=base)
        self.binary = os.path.join(self.appdir, "TorvoCalculation")
        if not os.path.exists(self.binary):
            shutil.copy2(BINARY, self.binary)
        if make_data_dir:
            os.makedirs(DATA_DIR, exist_ok=True)
        self.proc = None
        self._stdout_mark = self._stderr_mark = 0
        self.preexec = None  # run in the child before the binary starts (limits, say)
        # Never the installed /etc file: a test's settings lie beside its binary (none: defaults).
        self.settings_path = os.path.join(self.appdir, "analysis.conf")
        self.stdout_path = os.path.join(self.appdir, "stdout.txt")
        self.stderr_path = os.path.join(self.appdir, "stderr.txt")
        self._out = self._err = None

    # --- lifecycle -------------------------------------------------------------------------
    def start(self, wait_port=True, timeout=60.0):
        self._out = open(self.stdout_path, "ab")
        self._err = open(self.stderr_path, "ab")
        self._stdout_mark = os.path.getsize(self.stdout_path)
        self._stderr_mark = os.path.getsize(self.stderr_path)
        env = dict(os.environ, TORVO_ANALYSIS_CONF=self.settings_path)
        self.proc = subprocess.Popen(EMULATOR + [self.binary], cwd=self.workdir,
                                     stdout=self._out, stderr=self._err, env=env,
                                     stdin=subprocess.DEVNULL, preexec_fn=self.preexec)
        if wait_port:
            try:
                wait_until(lambda: self._alive_or_raise() and port_open(COMMAND_PORT), timeout,
                           message="the command port to open")
            except BaseException:
                self.stop()  # a failed start must not leave the service running
                raise
        return self

    def _alive_or_raise(self):
        if self.proc.poll() is not None:
            raise AssertionError("service exited with %s; stderr:\n%s" %
                                 (self.proc.returncode, self.stderr()[-4000:]))
        return True

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=15):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self._out, self._err):
            if f:
                f.close()
        self._out = self._err = None
        # Under a sanitizer build the service reports and carries on; a report is a failure.
        err = self.stderr(since_start=True)
        for marker in SANITIZER_MARKERS:
            if marker in err:
                i = err.index(marker)
                raise AssertionError("sanitizer report from the service:\n" + err[i:i + 6000])

    def kill9(self):
        self.stop(9)

    def __enter__(self):
        if self.proc is None or self.proc.poll() is not None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def write_settings(self, text):
        """Writes the analysis settings file the next start reads."""
        with open(self.settings_path, "w") as f:
            f.write(text)

    # --- what it wrote -------------------------------------------------------------------
    @property
    def pid(self):
        return self.proc.pid

    def stdout(self, since_start=False):
        return _read_text(self.stdout_path, self._stdout_mark if since_start else 0)

    def stderr(self, since_start=False):
        return _read_text(self.stderr_path, self._stderr_mark if since_start else 0)

    def log_dir(self):
        return os.path.join(self.appdir, "log")

    def log_path(self, date=None):
        date = date or time.strftime("%Y-%m-%d")
        return os.path.join(self.log_dir(), "TorvoCalculation_%s.txt" % date)

    def log(self):
        return _read_text(self.log_path(), 0)

    def wait_log(self, pattern, count=1, timeout=30.0):
        """Waits until the service log holds `count` lines matching the regex `pattern`."""
        rx = re.compile(pattern)
        return wait_until(lambda: self._alive_or_raise() and
                          len(rx.findall(self.log())) >= count and rx.findall(self.log()),
                          timeout, message="log /%s/ x%d" % (pattern, count))

    def wait_stderr(self, pattern, count=1, timeout=30.0):
        rx = re.compile(pattern)
        return wait_until(lambda: len(rx.findall(self.stderr())) >= count and
                          rx.findall(self.stderr()), timeout,
                          message="stderr /%s/ x%d" % (pattern, count))

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.pid))

    def worker_threads(self):
        """Threads of the connection workers (busy or idle), by the name they carry."""
        count = 0
        for tid in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (self.pid, tid)) as f:
                    count += f.read().strip() == "connection"
            except OSError:
                pass
        return count

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def sockets(self):
        """Descriptors that are sockets: unlike an idle worker's wake-up descriptor, each is a
        connection, a listener or the alarm link."""
        count = 0
        for fd in os.listdir("/proc/%d/fd" % self.pid):
            try:
                count += os.readlink("/proc/%d/fd/%s" % (self.pid, fd)).startswith("socket:")
            except OSError:  # closed meanwhile
                pass
        return count

    def rss_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def _read_text(path, offset):
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def port_open(port, host="127.0.0.1"):
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


# --- commands ------------------------------------------------------------------------------
def analysis_command(sac_file, target="t1", start_ids="s1", end_ids="e1", source="dc_sacdata"):
    import json
    return json.dumps({"source": source, "sacFile": sac_file, "target": target,
                       "startIds": start_ids, "endIds": end_ids}, ensure_ascii=False)


def train_command():
    return '{"source":"ZEL_train"}'


def send_command(payload, segments=None, gap=0.05, port=COMMAND_PORT, linger=0.2,
                 keep_open=False):
    """Sends `payload` (str or bytes) on a fresh connection, optionally split into `segments`
    pieces (list of byte lengths) with `gap` seconds between them. Returns the socket when
    `keep_open`, else closes it after `linger` seconds (the service sends nothing back)."""
    data = payload.encode("utf-8") if isinstance(payload, str) else payload
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    if segments:
        pos = 0
        for n in segments:
            s.sendall(data[pos:pos + n])
            pos += n
            time.sleep(gap)
        if pos < len(data):
            s.sendall(data[pos:])
    else:
        s.sendall(data)
    if keep_open:
        return s
    time.sleep(linger)
    s.close()
    return None


class AlarmListener:
    """Listens on 127.0.0.1:5999 and collects the bytes of each accepted connection."""

    def __init__(self, port=ALARM_PORT, accept=True, read=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(128)
        self.reports = []
        self.accept = accept
        self.read = read
        self._lock = threading.Lock()
        self._held = []
        self._stop = False
        if accept:
            self._thread = threading.Thread(target=self._run, daemon=True)
            self._thread.start()

    def _run(self):
        self.sock.settimeout(0.2)
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if not self.read:
                self._held.append(conn)
                continue
            threading.Thread(target=self._collect, args=(conn,), daemon=True).start()

    def _collect(self, conn):
        chunks = []
        conn.settimeout(10)
        try:
            while True:
                b = conn.recv(65536)
                if not b:
                    break
                chunks.append(b)
        except OSError:
            pass
        conn.close()
        with self._lock:
            self.reports.append(b"".join(chunks))

    def get(self):
        with self._lock:
            return list(self.reports)

    def wait(self, count, timeout=30.0):
        return wait_until(lambda: len(self.get()) >= count and self.get(), timeout,
                          message="%d alarm reports" % count)

    def close(self):
        self._stop = True
        if self.accept:
            self._thread.join()
        self.sock.close()
        for c in self._held:
            c.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- feature table and data files -------------------------------------------------------------
def read_rows(db_path=DB_PATH):
    """All rows of the feature table as dicts, in id order ([] when there is no table)."""
    if not os.path.exists(db_path):
        return []
    con = sqlite3.connect(db_path, timeout=10)
    con.row_factory = sqlite3.Row
    try:
        return [dict(r) for r in con.execute(
            "SELECT * FROM RamdomForestFeatureValue ORDER BY id")]
    except sqlite3.OperationalError:
        return []
    finally:
        con.close()


def sql(statement, params=(), db_path=DB_PATH):
    con = sqlite3.connect(db_path, timeout=10)
    try:
        cur = con.execute(statement, params)
        rows = cur.fetchall()
        con.commit()
        return rows
    finally:
        con.close()


def integrity_ok(db_path=DB_PATH):
    return sql("PRAGMA integrity_check", db_path=db_path) == [("ok",)]


def insert_labelled_rows(count, target, seed=0, spread=0.5):
    """Inserts `count` rows labelled 1, 2, 3 in turn (StartTime "0", "1", ...), whose feature
    texts cluster by label (each value within about `spread` of its class's), as a keeper's
    labelling of earlier analyses leaves them."""
    import random
    rnd = random.Random(seed)

    def text(cls):
        return ",".join("%g" % (cls * (k + 1) + rnd.gauss(0, spread)) for k in range(10))

    rows = []
    for i in range(count):
        cls = 1 + i % 3
        rows.append((str(i), str(i), target, cls, text(cls), text(cls), text(cls)))
    con = sqlite3.connect(DB_PATH, timeout=10)
    with con:
        con.executemany("INSERT INTO RamdomForestFeatureValue(StartTime,EndTime,target,Label,"
                        "x,y,z) VALUES(?,?,?,?,?,?,?)", rows)
    con.close()


def write_vibration_file(name, x, y=None, z=None, directory=DATA_DIR):
    """Writes X, Y, Z sample triples as little-endian float32 groups; returns the path."""
    y = x if y is None else y
    z = x if z is None else z
    n = min(len(x), len(y), len(z))
    buf = array.array("f")
    for i in range(n):
        buf.extend((x[i], y[i], z[i]))
    if sys.byteorder != "little":
        buf.byteswap()
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(buf.tobytes())
    return path


def tone(n, freq, fs=2000.0, amp=1.0, phase=0.0):
    import math
    return [amp * math.sin(2 * math.pi * freq * i / fs + phase) for i in range(n)]


def main():
    """Entry point for a test script: enter the namespaces, then run its unittest cases."""
    enter_namespace()
    global BINARY
    BINARY = os.environ.get("TORVO_BINARY", BINARY)
    if not BINARY or not os.path.exists(BINARY):
        print("TORVO_BINARY is not set to the service binary")
        sys.exit(2)
    prog = unittest.main(module="__main__", exit=False, verbosity=2)
    for folder in (_scratch, _shared):
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if prog.result.wasSuccessful() else 1)


def reset_home():
    """Empties the test's /home/pi and recreates the data directory."""
    shutil.rmtree(PI, ignore_errors=True)
    os.makedirs(DATA_DIR)


def wait_rows(count, timeout=30.0):
    return wait_until(lambda: len(read_rows()) >= count and read_rows(), timeout,
                      message="%d stored rows" % count)


def class_signal(cls, n=4000, seed=0, fs=2000.0):
    """One axis of a synthetic machine of class `cls` (1..3): background noise plus impulses
    that ring a 700 Hz resonance; the classes differ in impulse strength and rate."""
    import numpy as np
    rng = np.random.default_rng(seed)
    t = np.arange(n) / fs
    sig = 0.05 * rng.standard_normal(n)
    amp, rate = {1: (0.3, 10.0), 2: (2.0, 20.0), 3: (8.0, 40.0)}[cls]
    ring = np.exp(-t[:200] * 150.0) * np.sin(2 * np.pi * 700.0 * t[:200])
    period = int(fs / rate)
    start = int(rng.integers(0, period))
    for k in range(start, n - 200, period):
        sig[k:k + 200] += amp * (0.8 + 0.4 * rng.random()) * ring
    return sig.astype(np.float32).tolist()


def write_class_file(name, cls, seed, n=4000):
    return write_vibration_file(name, class_signal(cls, n, seed), class_signal(cls, n, seed + 1),
                                class_signal(cls, n, seed + 2))


# --- load from separate processes ---------------------------------------------------------------
def write_noise_files(prefix, count, groups, seed=1):
    """Writes `count` data files of `groups` random X, Y, Z groups; returns their names."""
    import numpy as np
    rng = np.random.default_rng(seed)
    names = []
    for i in range(count):
        data = (rng.standard_normal((groups, 3)) * 0.1).astype("<f4")
        name = "%s_%05d.bin" % (prefix, i)
        with open(os.path.join(DATA_DIR, name), "wb") as f:
            f.write(data.tobytes())
        names.append(name)
    return names


def _peer(names, start, results, per_file_timeout, interval, gate):
    start.wait()
    stuck = []
    failure = None
    try:
        for i, name in enumerate(names):
            if gate and i == gate[0] and not gate[1].wait(per_file_timeout * TIMEOUT_SCALE * 10):
                raise AssertionError("the gate was not opened")
            path = os.path.join(DATA_DIR, name)
            send_command(analysis_command(name, name), linger=0)
            deadline = time.monotonic() + per_file_timeout * TIMEOUT_SCALE
            while os.path.exists(path):
                if time.monotonic() > deadline:
                    stuck.append(name)
                    break
                time.sleep(interval)
    except Exception as e:  # a service that died refuses the next command
        failure = "%s: %s" % (type(e).__name__, e)
    results.put((stuck, failure))


def peer_gate():
    """An event for run_peers' `gate`, shared with the peers' processes."""
    import multiprocessing
    return multiprocessing.get_context("fork").Event()


def run_peers(name_lists, per_file_timeout=60.0, interval=0.002, gate=None):
    """Closed-loop peers, one process per list: each sends its files' commands one after
    another (target = file name), each on a fresh connection, and waits until the service has
    deleted the file before sending the next. All start at once. With `gate` (index, event from
    peer_gate()) each peer waits for the event before it sends the file at that index. Returns
    (seconds from the start until the last peer finished, names whose file was still there after
    `per_file_timeout`)."""
    import multiprocessing
    ctx = multiprocessing.get_context("fork")
    start = ctx.Event()
    results = ctx.Queue()
    procs = [ctx.Process(target=_peer, args=(names, start, results, per_file_timeout, interval,
                                             gate))
             for names in name_lists]
    for p in procs:
        p.start()
    t0 = time.monotonic()
    start.set()
    stuck = []
    failures = []
    # A peer that died without a word must not leave the caller waiting for good.
    longest = max(len(names) for names in name_lists) * per_file_timeout * TIMEOUT_SCALE + 60
    try:
        for _ in procs:
            peer_stuck, failure = results.get(timeout=longest)
            stuck += peer_stuck
            if failure:
                failures.append(failure)
    except queue.Empty:
        failures.append("a peer gave no result within %.0f s" % longest)
    elapsed = time.monotonic() - t0
    for p in procs:
        p.join(timeout=10)
        if p.is_alive():
            p.kill()
    if failures:
        raise AssertionError("peers failed: " + "; ".join(sorted(set(failures))))
    return elapsed, stuck


# --- a model to decide with ---------------------------------------------------------------------
MODEL_SEED_TARGET = "model-seed"


def wait_feature_table():
    """Until the service has made its feature table, which it does after opening its port."""
    wait_until(lambda: os.path.exists(DB_PATH) and sql(
        "SELECT name FROM sqlite_master WHERE name='RamdomForestFeatureValue'"),
        message="the feature table")


def prediction_with_a_model(svc):
    """Trains the per-axis model on six labelled rows, then deletes those rows: prediction is on
    and a model decides every file (without one, nothing is reported)."""
    wait_feature_table()
    done = svc.stdout().count("[train] train done")
    insert_labelled_rows(6, MODEL_SEED_TARGET)
    send_command(train_command())
    wait_until(lambda: svc.stdout().count("[train] train done") > done, timeout=120,
               message="a model trained")
    sql("DELETE FROM RamdomForestFeatureValue WHERE target=?", (MODEL_SEED_TARGET,))
