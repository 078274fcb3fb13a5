"""A hostile or careless peer against the real binary: names that lead out of the data
directory or folders swapped meanwhile, files that are not regular, too large or changing, one
file named by many commands, endless payloads, a task limit and forged log lines. Nothing
outside is read or deleted, the database stays whole, a file that was not read gives no row and
no report, and the service's resources come back."""

import json
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

import port_peers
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


def hard_links():
    path = rig.write_class_file("measured.bin", 1, seed=7)
    os.link(path, data_path("measured-again.bin"))
    return ["measured.bin", "measured-again.bin"]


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
    ("8 one measurement under two hard links", hard_links,
     "has 2 hard links|already being analysed"),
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

    def test_last_descriptor_closes_a_connection_not_the_service(self):
        with port_peers.squeezed_service() as svc:
            rig.wait_until(table_exists, message="the feature table")
            with port_peers.LockedDatabase() as lock:
                # Each command holds descriptors while its row waits for the writer.
                held = port_peers.open_with_commands("held", 61, "held")
                rig.wait_until(lambda: not svc.alive() or "few descriptors left" in svc.stderr()
                               or svc.stderr().count('x  "') +
                               svc.stderr().count("Data file not analysed") >= 61, timeout=60,
                               message="an outcome for each of 61 commands, or a hold")
                late = port_peers.open_crowd(40, b"")
                rig.wait_until(lambda: not svc.alive() or re.search(
                    "few descriptors left|no descriptor for the connection|accept error",
                    svc.stderr()), message="a connection held back or closed")
                lock.release()
                port_peers.close_all(held + late)
                port_peers.send_file_command("after.bin", "after")
                rig.wait_until(lambda: port_peers.rows_with_target("after") or
                               not svc.alive(), timeout=60, message="the command after the lock")
                self.assertTrue(svc.alive(), svc.stderr()[-300:])
            self.assertTrue(port_peers.rows_with_target("after"))
            self.assertTrue(rig.integrity_ok())

    def test_accepting_resumes_once_commands_free_their_descriptors(self):
        with port_peers.squeezed_service() as svc:
            rig.wait_until(table_exists, message="the feature table")
            with port_peers.LockedDatabase() as lock:
                held = port_peers.open_with_commands("held", 30, "held")
                rig.wait_until(lambda: svc.stderr().count('x  "') >= 30, timeout=60,
                               message="30 analyses waiting for the writer")
                silent = []
                while "few descriptors left" not in svc.stderr() and len(silent) < 200:
                    silent += port_peers.open_crowd(1, b"")
                    time.sleep(0.01)
                self.assertIn("few descriptors left", svc.stderr())
                lock.release()
            # No connection ends: only the descriptors of the finished commands come back.
            try:
                rig.wait_until(lambda: len(port_peers.rows_with_target("held")) == 30,
                               timeout=60, message="the 30 held rows")
                port_peers.send_file_command("after.bin", "after")
                rig.wait_until(lambda: port_peers.rows_with_target("after"), timeout=30,
                               message="a command taken up while every connection stays open")
            finally:
                port_peers.close_all(held + silent)
            self.assertTrue(svc.alive())

    def test_peers_sending_no_command_give_way_to_one_that_does(self):
        # Descriptors enough for the crowd: the workers, not the descriptors, run out.
        with port_peers.squeezed_service(8192) as svc:
            rig.wait_until(table_exists, message="the feature table")
            crowd = port_peers.open_crowd(2048)
            rig.wait_until(lambda: svc.worker_threads() >= 2048, timeout=120,
                           message="a worker for every peer of the crowd")
            rig.write_class_file("through.bin", 1, seed=5, n=200)
            analyse("through.bin", "through")
            port_peers.keep_nudging_until(crowd, lambda: port_peers.rows_with_target("through"),
                                          timeout=30)
            self.assertTrue(svc.alive())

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


class HostileClassTableTest(unittest.TestCase):
    """A class table and labels written by hand, without the checks the tool's table holds."""

    def setUp(self):
        rig.reset_home()

    def trained(self, relabel, classes, after=()):
        """Stores and labels (by signal class 1..3) training files, runs `relabel` statements,
        writes the class table without its checks, runs `after` and trains; returns the
        running service and the class tests' helpers."""
        import test_classes
        svc = rig.Service()
        svc.start()
        svc.predicting = False
        test_classes.analyse(svc, test_classes.training_files(8))
        test_classes.label_rows({1: 1, 2: 2, 3: 3})
        for statement in relabel:
            rig.sql(statement)
        rig.sql("CREATE TABLE LabelClass (label, name, alarm)")
        rig.sql("INSERT INTO LabelClass VALUES " + ", ".join(["(?, ?, ?)"] * len(classes)),
                [v for c in classes for v in c])
        for statement in after:
            rig.sql(statement)
        svc.log_size_before_training = len(svc.log())
        test_classes.retrain(svc)
        svc.predicting = True
        return svc, test_classes

    def test_levels_outside_0_to_3_are_never_reported(self):
        # Half of class 2's rows go to a class of level -2, the rest to one of level 7.
        svc, tc = self.trained(
            ["UPDATE RamdomForestFeatureValue SET Label=5 WHERE Label=2 AND id % 2 = 0"],
            [(1, "healthy", 0), (2, "seven", 7), (3, "severe", 3), (5, "minus", -2)])
        try:
            reports = tc.analyse(svc, tc.fresh_files(3))
            self.assertEqual(len(reports), 9)
            self.assertLessEqual(set(reports.values()), {"0", "3"}, reports)
            log = svc.log()
            self.assertIn("Warning: class skipped: label 2: alarm 7 is not 0 to 3", log)
            self.assertIn("Warning: class skipped: label 5: alarm -2 is not 0 to 3", log)
        finally:
            svc.stop()

    def test_labels_that_are_no_labels_take_no_part(self):
        # Class 3's rows under labels that read as 0 or 2 if taken as 32-bit numbers.
        svc, tc = self.trained(
            ["UPDATE RamdomForestFeatureValue SET Label = CASE id % 3 WHEN 0 THEN 4294967296"
             " WHEN 1 THEN 2.5 ELSE 'three' END WHERE Label=3"],
            [(1, "healthy", 0), (2, "early", 1), (3, "severe", 3)])
        try:
            log = svc.log()
            self.assertIn("Warning: 8 rows take no part: their Label is not a whole number in "
                          "-2147483648 to 2147483647", log)
            record = tc.latest_record()
            self.assertEqual((record["model"], record["labelled_rows"]), ("classes", 16))
            self.assertEqual([c["rows"] for c in json.loads(record["classes"])], [8, 8, 0])
        finally:
            svc.stop()

    def test_a_huge_table_costs_the_log_a_few_lines(self):
        # 20,000 classes without rows and a name of 1 MiB: about 4.6 MB of log if each said so.
        svc, tc = self.trained(
            [], [(1, "healthy", 0), (2, "early", 1), (3, "severe", 3)],
            ["WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 20009)"
             " INSERT INTO LabelClass SELECT i, printf('unused %0150d', i), 1 FROM n",
             "INSERT INTO LabelClass VALUES (9, printf('%.1048576c', 'n'), 2)"])
        try:
            added = svc.log()[svc.log_size_before_training:]
            self.assertLess(len(added.encode()), 64 * 1024)
            self.assertIn("Classes without labelled rows: 20000 of 20003", added)
            self.assertIn("Warning: class skipped: label 9: a name of 1048576 characters, more "
                          "than 200", added)
            self.assertEqual(tc.latest_record()["model"], "classes")
        finally:
            svc.stop()

if __name__ == "__main__":
    rig.main()
