"""Output levels for systemd's journal: a "<N>" before every line when standard error is the
journal stream JOURNAL_STREAM names, the same bytes as ever without it."""

import os
import re
import socket
import subprocess
import unittest

import rig

PREFIX = re.compile(r"^<(\d)>")
BLOCK = "=== Signal Feature Analysis Results ==="


def run_one_file(journal):
    """Analyses one data file and asks for a missing one; returns (stdout, stderr)."""
    rig.reset_home()
    svc = rig.Service()
    open(svc.stderr_path, "ab").close()
    st = os.stat(svc.stderr_path)
    env = {"JOURNAL_STREAM": "%d:%d" % (st.st_dev, st.st_ino)} if journal else {}
    os.environ.pop("JOURNAL_STREAM", None)
    os.environ.update(env)
    try:
        with svc.start():
            rig.write_vibration_file("tone.bin", rig.tone(4000, 700.0))
            rig.send_command(rig.analysis_command("tone.bin"), linger=0)
            rig.wait_rows(1)
            rig.send_command(rig.analysis_command("missing.bin"), linger=0)
            svc.wait_stderr(r"Data file not analysed:")
            # The block is written before the row is stored; the row's last words follow it.
            rig.wait_until(lambda: svc.stdout().count("Envelope_TotalEnergy") == 3,
                           message="three feature blocks")
            return svc.stdout(), svc.stderr()
    finally:
        os.environ.pop("JOURNAL_STREAM", None)


def levels(text):
    """{line without its prefix: level} of the lines that carry one."""
    found = {}
    for line in text.splitlines():
        m = PREFIX.match(line)
        if m:
            found.setdefault(line[m.end():], int(m.group(1)))
    return found


class JournalLevelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plain = run_one_file(journal=False)
        cls.journal = run_one_file(journal=True)

    def test_plain_output_carries_no_prefix(self):
        for text in self.plain:
            self.assertEqual([l for l in text.splitlines() if PREFIX.match(l)], [])

    def test_journal_output_without_prefixes_is_the_plain_output(self):
        # Timings differ from run to run; everything else is the same text.
        def normal(text):
            text = re.sub(r"use_time: \d+ ms", "use_time: N ms", text)
            return re.sub(r"/app-\w+/", "/app-X/", text)  # each run's own settings path
        for plain, journal in zip(self.plain, self.journal):
            stripped = "".join(PREFIX.sub("", l) for l in journal.splitlines(True))
            self.assertEqual(normal(stripped), normal(plain))

    def test_every_qt_message_has_a_level(self):
        lines = self.journal[1].splitlines()
        self.assertTrue(lines)
        self.assertEqual([l for l in lines if not PREFIX.match(l)], [])

    def test_output_to_a_file_beside_the_journal_carries_no_prefix(self):
        # JOURNAL_STREAM names standard error; standard output went to a file of its own.
        self.assertIn(BLOCK, self.journal[0])
        self.assertEqual([l for l in self.journal[0].splitlines() if PREFIX.match(l)], [])

    def test_levels_of_named_lines(self):
        err = levels(self.journal[1])
        # (where, line start, level); standard output's lines in the packet-socket test
        cases = [
            (err, "=== 振动数据信息 ===", 7),
            (err, "daily_logger is null?", 6),
            (err, "Data file not analysed:", 4),
        ]
        for where, start, level in cases:
            with self.subTest(line=start):
                got = {lvl for line, lvl in where.items() if line.startswith(start)
                       and (start or line == "")}
                self.assertEqual(got, {level})


def output_records(journal):
    """Analyses one data file with standard output and error on a packet socket, where every
    write(2) arrives as one record; returns the records."""
    rig.reset_home()
    svc = rig.Service()
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    st = os.fstat(theirs.fileno())
    env = dict(os.environ, TORVO_ANALYSIS_CONF=svc.settings_path)
    env.pop("JOURNAL_STREAM", None)
    if journal:
        env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
    records = []
    svc.proc = subprocess.Popen([svc.binary], cwd=svc.workdir, stdout=theirs, stderr=theirs,
                                stdin=subprocess.DEVNULL, env=env)
    theirs.close()
    ours.settimeout(0.05)

    def drain():
        try:
            while True:
                records.append(ours.recv(1 << 20).decode("utf-8", "replace"))
        except socket.timeout:
            pass
        return records

    try:
        rig.wait_until(lambda: drain() is not None and rig.port_open(rig.COMMAND_PORT),
                       message="the command port to open")
        rig.write_vibration_file("tone.bin", rig.tone(4000, 700.0))
        rig.send_command(rig.analysis_command("tone.bin"), linger=0)
        rig.wait_until(lambda: sum(r.count("Envelope_TotalEnergy") for r in drain()) == 3,
                       message="three feature blocks")
    finally:
        svc.stop()
        ours.close()
    return records


class FeatureBlockWriteTest(unittest.TestCase):
    def test_a_files_blocks_are_one_write_each(self):
        # (case, JOURNAL_STREAM set, how the write starts)
        cases = [("plain", False, "\n" + BLOCK + "\n", ""),
                 ("journal", True, "<7>\n<7>" + BLOCK + "\n", "<7>")]
        for name, journal, start, prefix in cases:
            with self.subTest(case=name):
                records = output_records(journal)
                blocks = [r for r in records if "Envelope_" in r]
                self.assertEqual(len(blocks), 1, blocks)
                self.assertTrue(blocks[0].startswith(start), blocks[0][:80])
                self.assertEqual(blocks[0].count(BLOCK), 3)
                self.assertEqual(blocks[0].count("\n"), 36)
                # Every line of the blocks, the blank ones too, at debug level in the journal.
                self.assertEqual([l for l in blocks[0].splitlines() if not l.startswith(prefix)],
                                 [])
                # The data file's summary and its first 40 groups, likewise.
                infos = [r for r in records if "组数据" in r and "第" in r]
                self.assertEqual(len(infos), 1, infos)
                self.assertTrue(infos[0].startswith(prefix + "=== 振动数据信息 ===\n"),
                                infos[0][:80])
                self.assertEqual(infos[0].count(prefix + "\"  第"), 40)
                self.assertTrue(infos[0].endswith(prefix + "  ... (还有 3960 组数据未显示)\n"),
                                infos[0][-80:])


def start_as_under_systemd(svc, blocked_port=False):
    """Starts the service with standard error as its journal stream and waits until it has
    exited or serves; returns its exit status (None while it serves)."""
    open(svc.stderr_path, "ab").close()
    st = os.stat(svc.stderr_path)
    os.environ["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
    blocker = None
    if blocked_port:
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", rig.COMMAND_PORT))
        blocker.listen(8)
    try:
        svc.start(wait_port=False)
        # A taken port answers too: then only the exit counts.
        rig.wait_until(lambda: svc.proc.poll() is not None
                       or (not blocked_port and rig.port_open(rig.COMMAND_PORT)),
                       timeout=60, message="the service to exit or serve")
        return svc.proc.poll()
    finally:
        svc.stop()
        os.environ.pop("JOURNAL_STREAM", None)
        if blocker:
            blocker.close()


class JournalStartupTest(unittest.TestCase):
    """Why a start failed, and the settings in use, reach a journal that keeps info and above."""

    def test_start_up_lines_pass_log_level_max_info(self):
        rig.reset_home()
        # (case, settings file, port taken, exit status, line start, level)
        cases = [
            ("port taken", None, True, 1, "TorvoCalculation: command port 2026 cannot be bound", 3),
            ("port taken", None, True, 1, "bool MTcpServer::startServer(quint16) listen error", 3),
            ("settings refused", "highpass_hz = 2OO\n", False, 78, "TorvoCalculation: ", 3),
            ("settings in use", None, False, None, "Analysis settings fs=2000;hp=200;band=500-900", 6),
        ]
        for name, text, blocked, status, start, level in cases:
            with self.subTest(name, line=start):
                svc = rig.Service()
                if text is not None:
                    svc.write_settings(text)
                self.assertEqual(start_as_under_systemd(svc, blocked), status)
                got = {lvl for line, lvl in levels(svc.stderr()).items() if line.startswith(start)}
                self.assertEqual(got, {level}, svc.stderr())


if __name__ == "__main__":
    rig.main()
