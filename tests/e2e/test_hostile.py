"""A hostile or careless peer against the real binary: names that lead out of the data
directory or folders swapped meanwhile, files that are not regular, too large or changing, one
file named by many commands, endless payloads, a task limit and forged log lines. Nothing
outside is read or deleted, the database stays whole, a file that was not read gives no row and
no report, and the service's resources come back."""

import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

import rig

OUTSIDE = os.path.join(rig.PI, "outside")
SECRET_TEXT = b"password=hunter2 and the rest of a private file; " * 20
NOT_ANALYSED = 'Data file not analysed: "%s"'


def analyse(name, target="hostile"):
    rig.send_command(rig.analysis_command(name, target), linger=0)


def outside_state():
    """Names, sizes and contents of everything in the outside folder."""
    state = {}
    for name in sorted(os.listdir(OUTSIDE)):
        with open(os.path.join(OUTSIDE, name), "rb") as f:
            state[name] = f.read()
    return state


def table_exists():
    return os.path.exists(rig.DB_PATH) and rig.sql(
        "SELECT name FROM sqlite_master WHERE name='RamdomForestFeatureValue'")


def data_path(name):
    return os.path.join(rig.DATA_DIR, name)


# --- set-ups: each returns the sacFile names to send --------------------------------------------
def link_to_data_directory():
    os.symlink(".", data_path("self"))
    return ["self/RamdomForestFeatureValue.db", "self/self/RamdomForestFeatureValue.db"]


def link_to_outside_directory():
    os.symlink(OUTSIDE, data_path("d"))
    return ["d/secret.txt"]


def link_to_outside_file():
    os.symlink(os.path.join(OUTSIDE, "secret.txt"), data_path("leak.bin"))
    os.link(rig.DB_PATH, data_path("db-by-another-name.bin"))
    return ["leak.bin", "db-by-another-name.bin"]


def sparse_files():
    for name, size in (("2g.bin", 2 ** 31), ("3g.bin", 3 * 2 ** 30), ("cap+1.bin", 2 ** 29 + 1)):
        with open(data_path(name), "wb") as f:
            f.truncate(size)
    return ["2g.bin", "3g.bin", "cap+1.bin"]


def devices():
    try:
        os.mknod(data_path("null.bin"), 0o600 | 0o020000, os.makedev(1, 3))
    except PermissionError:  # not even a user namespace's root may make device nodes
        raise unittest.SkipTest("no device nodes can be made here")
    os.symlink("/dev/zero", data_path("zero.bin"))
    return ["zero.bin", "null.bin"]


def fifos():
    os.mkfifo(data_path("fifo.bin"))
    return ["fifo.bin"] * 50


def never_read():
    os.makedirs(data_path("adir"))
    with open(data_path("short.bin"), "wb") as f:
        f.write(b"\0" * 239)  # less than one block of 20 groups
    return ["missing.bin", "adir", "short.bin", "gone/deeper.bin"]


def bad_numbers():
    """One sample that is no finite number, or finite but too large to square in a float."""
    names = []
    for name, value in (("nan.bin", float("nan")), ("inf.bin", float("inf")),
                        ("-inf.bin", float("-inf")), ("2e19.bin", 2e19)):
        x = rig.tone(4000, 120.0)
        x[1234] = value
        rig.write_vibration_file(name, rig.tone(4000, 90.0), x)
        names.append(name)
    return names


# Finding, set-up, warning expected for every name (regex on the reason).
ROWS = [
    ("1 symlinked folder onto the data directory", link_to_data_directory, "feature database"),
    ("1 symlinked folder outside", link_to_outside_directory, "outside the data directory"),
    ("2 symlink to an outside file, hard link to the database", link_to_outside_file,
     "outside the data directory|feature database"),
    ("3 sparse files of 2 GiB and more", sparse_files, r"\d+ bytes, more than the 536870912"),
    ("5 /dev/zero via a symlink, a device node", devices, "outside the data directory|a device"),
    ("6 FIFO as sacFile", fifos, "a FIFO"),
    ("7 missing file, directory, no complete block", never_read,
     "No such file|a directory|no complete block"),
    ("bad numbers: NaN, +-Inf, a sample above 1.8e19", bad_numbers,
     "holds a sample that is not a finite number|holds samples whose features are not finite"),
]


class HostileTest(unittest.TestCase):
    def setUp(self):
        rig.reset_home()
        os.makedirs(OUTSIDE)
        with open(os.path.join(OUTSIDE, "secret.txt"), "wb") as f:
            f.write(SECRET_TEXT)

    def prediction_on(self, svc):
        rig.prediction_with_a_model(svc)

    def test_names_and_files_that_must_not_be_analysed(self):
        with rig.AlarmListener() as alarms, rig.Service() as svc:
            rig.wait_until(table_exists, message="the feature table")
            rig.sql("INSERT INTO RamdomForestFeatureValue(StartTime,EndTime,target,Label,x,y,z)"
                    " VALUES('a','b','kept',2,'1,2,3,4,5,6,7,8,9,10','1,2,3,4,5,6,7,8,9,10',"
                    "'1,2,3,4,5,6,7,8,9,10')")
            self.prediction_on(svc)
            rig.write_class_file("warm.bin", 1, seed=1)
            analyse("warm.bin", "warm")
            # The report goes out before the row is stored: wait for the row itself.
            rig.wait_rows(2)
            alarms.wait(1)
            rig.wait_rows(2)  # the report leaves before the row is stored
            base_threads, base_fds = svc.threads(), svc.fds()
            before_outside = outside_state()
            for finding, setup, reason in ROWS:
                with self.subTest(finding):
                    names = setup()
                    kept = {n: os.lstat(data_path(n)) for n in set(names)
                            if os.path.lexists(data_path(n))}
                    for name in names:
                        analyse(name)
                    for name in set(names):
                        pattern = re.escape(NOT_ANALYSED % name) + r' "[^"]*(%s)' % reason
                        svc.wait_stderr(pattern, count=names.count(name), timeout=30)
                    self.assertEqual([r["target"] for r in rig.read_rows()], ["kept", "warm"])
                    self.assertTrue(rig.integrity_ok())
                    self.assertEqual(outside_state(), before_outside)
                    for name, st in kept.items():
                        self.assertEqual(os.lstat(data_path(name)).st_ino, st.st_ino, name)
                    self.assertEqual(len(alarms.get()), 1)
                    self.assertNotIn(b"hunter2", _groups_as_bytes(svc.stderr()))
                    rig.wait_until(lambda: svc.threads() <= base_threads and
                                   svc.fds() <= base_fds,
                                   timeout=30 + rig.WORKER_IDLE_LIFE,
                                   message="threads and descriptors back to the baseline")
            self.assertTrue(svc.alive())

    def test_3_folder_swapped_for_a_link_outside_in_a_loop(self):
        count = 300
        inside = [1.0] * 240
        for i in range(count):
            rig.write_vibration_file("sub/f%d.bin" % i, inside)
            rig.write_vibration_file("f%d.bin" % i, [4321.0] * 240, directory=OUTSIDE)
        os.symlink(OUTSIDE, data_path("swap"))
        before_outside = outside_state()
        with rig.Service() as svc:
            rig.wait_until(table_exists, message="the feature table")
            swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, rig.DATA_DIR],
                                       stdout=subprocess.PIPE)
            try:
                self.assertEqual(swapper.stdout.readline(), b"swapping\n")
                for i in range(count):
                    analyse("sub/f%d.bin" % i, "swapped")
                rig.wait_until(lambda: len(rig.read_rows()) + svc.stderr().count(
                    'Data file not analysed: "sub/f') >= count, timeout=120,
                    message="an outcome for every command")
            finally:
                swapper.kill()
                swapper.wait()
            self.assertGreater(len(rig.read_rows()), 0, "no file read while swapping")
            leaked = svc.stderr().count("X=4321.000000")
            self.assertEqual(leaked, 0, "sample lines of outside files listed")
            gone = sorted(set(before_outside) - set(outside_state()))
            self.assertEqual(gone, [], "outside files deleted")
            self.assertEqual(outside_state(), before_outside)
            self.assertTrue(svc.alive())

    def test_4_file_changed_after_the_read_is_kept(self):
        with rig.Service() as svc:
            rig.wait_until(table_exists, message="the feature table")
            cases = [("renamed.bin", "rename"), ("growing.bin", "append")]
            for i, (name, how) in enumerate(cases):
                with self.subTest(how):
                    path = rig.write_class_file(name, 2, seed=i, n=200)  # 2,400 bytes
                    replacement = rig.write_class_file("next-" + name, 3, seed=9, n=400)
                    # The insert waits on the lock, after the read and the analysis.
                    con = sqlite3.connect(rig.DB_PATH, timeout=1, isolation_level=None)
                    con.execute("BEGIN EXCLUSIVE")
                    try:
                        marks = svc.stderr().count('x  "')
                        analyse(name, name)
                        rig.wait_until(lambda: svc.stderr().count('x  "') > marks,
                                       message="the analysis of " + name)
                        if how == "rename":
                            os.rename(replacement, path)
                        else:
                            with open(replacement, "rb") as src, open(path, "ab") as dst:
                                dst.write(src.read())
                            os.remove(replacement)
                    finally:
                        con.execute("ROLLBACK")
                        con.close()
                    svc.wait_stderr(re.escape('Data file kept: "%s" "changed' % name))
                    self.assertIn(name, [r["target"] for r in rig.read_rows()])
                    expected = 4800 if how == "rename" else 2400 + 4800
                    self.assertEqual(os.path.getsize(path), expected)

    def test_5_one_file_named_by_many_commands_is_analysed_once(self):
        with rig.Service() as svc:
            rig.wait_until(table_exists, message="the feature table")
            path = rig.write_class_file("same.bin", 2, seed=4)
            # The first analysis waits on the lock to store its row, still holding the file.
            con = sqlite3.connect(rig.DB_PATH, timeout=1, isolation_level=None)
            con.execute("BEGIN EXCLUSIVE")
            try:
                analyse("same.bin", "first")
                rig.wait_until(lambda: 'x  "' in svc.stderr(), message="the first analysis")
                peers = [threading.Thread(target=analyse, args=("same.bin", "again"))
                         for _ in range(15)]
                for t in peers:
                    t.start()
                for t in peers:
                    t.join()
                svc.wait_stderr(re.escape(NOT_ANALYSED % "same.bin" + ' "already being analysed"'),
                                count=15)
                self.assertTrue(os.path.exists(path))
            finally:
                con.execute("ROLLBACK")
                con.close()
            rig.wait_rows(1)
            rig.wait_until(lambda: not os.path.exists(path), message="same.bin deleted")
            self.assertEqual(svc.stderr().count('x  "'), 1)
            self.assertEqual([r["target"] for r in rig.read_rows()], ["first"])

    def test_8_endless_payloads_are_not_echoed_or_held(self):
        with rig.Service() as svc:
            base_rss = svc.rss_kib()
            document = b'{"source":"dc_sacdata","sacFile":"' + b"a" * (50 << 20) + b'"}'
            s = socket.create_connection(("127.0.0.1", rig.COMMAND_PORT), timeout=30)
            s.sendall(document)
            s.close()
            rig.wait_until(lambda: _tail_has(svc, "长度:"), message="echo of the document")
            stop = threading.Event()
            peak = [0]

            def stream():
                c = socket.create_connection(("127.0.0.1", rig.COMMAND_PORT), timeout=30)
                chunk = b"x" * 65536
                sent = 0
                try:
                    while not stop.is_set() and sent < (4 << 20):
                        c.sendall(chunk)
                        sent += len(chunk)
                finally:
                    c.close()

            peers = [threading.Thread(target=stream) for _ in range(32)]
            for t in peers:
                t.start()
            while any(t.is_alive() for t in peers):
                peak[0] = max(peak[0], svc.rss_kib())
                time.sleep(0.05)
            for t in peers:
                t.join()
            rig.write_class_file("after.bin", 1, seed=3)
            analyse("after.bin", "after")
            rig.wait_rows(1)
            longest = max(len(line) for line in svc.stderr().splitlines())
            self.assertLess(longest, 1024 + 200)
            # The sanitizers' allocators keep freed blocks (in quarantine, or for race
            # detection), so resident sizes then say nothing about what the service holds.
            if "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ:
                return
            self.assertLess(peak[0] - base_rss, 256 * 1024, "peak resident KiB above the base")
            rig.wait_until(lambda: svc.rss_kib() - base_rss < 64 * 1024, timeout=30,
                           message="resident memory back near the base")

    def test_11_junk_stream_costs_a_few_lines(self):
        with rig.Service() as svc:
            before = os.path.getsize(svc.stderr_path)
            junk = bytes(range(32, 127)) * 700
            sent = 0
            s = socket.create_connection(("127.0.0.1", rig.COMMAND_PORT), timeout=30)
            while sent < (32 << 20):
                s.sendall(junk)
                sent += len(junk)
            s.close()
            end = "连接结束, 接收数据总长度: %d 字节" % sent
            bound = sent // 20

            def written():
                return os.path.getsize(svc.stderr_path) - before

            # A service that echoes the stream is caught as soon as it passes the bound.
            rig.wait_until(lambda: written() > bound or _tail_has(svc, end), timeout=60,
                           message="the end of the junk connection")
            print("junk stream: %d bytes sent, %d bytes on standard error (%.4f per byte)" %
                  (sent, written(), written() / sent))
            self.assertLess(written(), bound)
            self.assertTrue(_tail_has(svc, end))

    def test_9_connection_without_a_thread_is_closed(self):
        cgroup = "/sys/fs/cgroup/pids/torvo-e2e-%d" % os.getpid()
        try:
            os.makedirs(cgroup)
        except OSError as e:
            self.skipTest("no pids cgroup here: %s" % e)
        svc = rig.Service()
        try:
            with svc:
                rig.write_class_file("warm.bin", 1, seed=1)
                analyse("warm.bin", "warm")
                rig.wait_rows(1)
                base_sockets = svc.sockets()
                with open(cgroup + "/cgroup.procs", "w") as f:
                    f.write(str(svc.pid))
                with open(cgroup + "/pids.max", "w") as f:
                    f.write(str(svc.threads() + 2))
                for _ in range(3):
                    socks = [socket.create_connection(("127.0.0.1", rig.COMMAND_PORT))
                             for _ in range(100)]
                    svc.wait_stderr(r"no thread for the connection, closed", timeout=30)
                    for s in socks:
                        s.close()
                with open(cgroup + "/pids.max", "w") as f:
                    f.write("max")
                # Workers started once the limit is lifted stay idle with their wake-up
                # descriptors for their idle life; what must not stay is a socket.
                rig.wait_until(lambda: svc.sockets() <= base_sockets and
                               _close_wait_count() == 0, timeout=30,
                               message=lambda: "no socket left behind (sockets %d, base %d, "
                               "close-wait %d)" % (svc.sockets(), base_sockets,
                                                   _close_wait_count()))
                rig.write_class_file("after.bin", 1, seed=2)
                analyse("after.bin", "after")
                rig.wait_rows(2)
        finally:
            if svc.alive():
                with open("/sys/fs/cgroup/pids/cgroup.procs", "w") as f:
                    f.write(str(svc.pid))
            svc.stop()
            os.rmdir(cgroup)

    def test_10_log_lines_cannot_be_forged(self):
        forged = "[2026-01-01 00:00:00.000][thread 1][debug][Save_SACDATA,1] : forged"
        with rig.Service() as svc:
            for i, text in enumerate(("x\n" + forged, "y\r\n" + forged, "z\x1b[2K\x00" + forged)):
                rig.write_class_file("f%d.bin" % i, 1, seed=i)
                analyse("f%d.bin" % i, text)
            rig.wait_rows(3)
            log = svc.log()
            self.assertFalse(re.search(r"^\[2026-01-01", log, re.M), "a forged line")
            self.assertIn("Target:x\\n" + forged, log)
            self.assertIn("Target:y\\r\\n" + forged, log)
            self.assertIn("Target:z\\x1b[2K\\x00" + forged, log)


# Exchanges the data directory's "sub" folder with the link "swap" for as long as it runs.
SWAPPER = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
if libc.renameat2(fd, b"sub", fd, b"swap", 2) != 0:
    sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
print("swapping", flush=True)
while True:
    libc.renameat2(fd, b"sub", fd, b"swap", 2)  # RENAME_EXCHANGE
"""


def _tail_has(svc, text):
    with open(svc.stderr_path, "rb") as f:
        f.seek(max(0, os.path.getsize(svc.stderr_path) - 65536))
        return text.encode() in f.read()


def _close_wait_count():
    out = subprocess.run(["ss", "-tn", "state", "close-wait", "sport", "=", ":2026"],
                         capture_output=True, text=True).stdout
    return max(0, len(out.strip().splitlines()) - 1)


def _groups_as_bytes(stderr):
    """The sample listing of the reader packed back into floats, as a disclosure would read."""
    import struct
    out = bytearray()
    for m in re.finditer(r"X=\s*(\S+), Y=\s*(\S+), Z=\s*(\S+)\"", stderr):
        for v in m.groups():
            try:
                out += struct.pack("<f", float(v))
            except (ValueError, OverflowError):
                pass
    return bytes(out)


if __name__ == "__main__":
    rig.main()
