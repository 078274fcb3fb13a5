"""Output levels for systemd's journal: a "<N>" before every line when standard error is the
journal stream JOURNAL_STREAM names, the same bytes as ever without it."""

import os
import re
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
            return re.sub(r"use_time: \d+ ms", "use_time: N ms", text)
        for plain, journal in zip(self.plain, self.journal):
            stripped = "".join(PREFIX.sub("", l) for l in journal.splitlines(True))
            self.assertEqual(normal(stripped), normal(plain))

    def test_every_qt_message_has_a_level(self):
        lines = self.journal[1].splitlines()
        self.assertTrue(lines)
        self.assertEqual([l for l in lines if not PREFIX.match(l)], [])

    def test_levels_of_named_lines(self):
        out, err = levels(self.journal[0]), levels(self.journal[1])
        # (where, line start, level)
        cases = [
            (out, BLOCK, 7),
            (out, "Envelope_RMS:", 7),
            (out, "", 7),  # the blank line that opens a block
            (err, "=== 振动数据信息 ===", 7),
            (err, "daily_logger is null?", 6),
            (err, "Data file not analysed:", 4),
        ]
        for where, start, level in cases:
            with self.subTest(line=start):
                got = {lvl for line, lvl in where.items() if line.startswith(start)
                       and (start or line == "")}
                self.assertEqual(got, {level})


if __name__ == "__main__":
    rig.main()
