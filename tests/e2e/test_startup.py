"""Start-up, daily log file and nightly compression, against the real binary."""

import os
import re
import socket
import subprocess
import time
import unittest

import rig

LINE = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[thread \d+\]\[debug\]"
                  r"\[(?P<func>[^,\]]+),(?P<line>\d+)\] : (?P<msg>.*)$")


def version():
    """The version --version prints, which the first log line must name."""
    out = subprocess.run(rig.EMULATOR + [rig.BINARY, "--version"], capture_output=True, text=True,
                         timeout=30 * rig.TIMEOUT_SCALE, check=True).stdout
    m = re.fullmatch(r"TorvoCalculation (\d+\.\d+\.\d+\S*)\n", out)
    assert m, out
    return m.group(1)


class StartupTest(unittest.TestCase):
    def test_version_is_the_projects(self):
        cmake = open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")).read()
        self.assertEqual(version(),
                         re.search(r"project\(TorvoCalculation VERSION (\S+)", cmake).group(1))

    def test_run_as_root_is_warned_about(self):
        if os.geteuid() != 0:
            self.skipTest("not root")
        svc = rig.Service()
        with svc.start():
            self.assertIn("Running as root: port 2026 answers with root's rights", svc.stderr())

    def test_log_file_format_and_debug_line(self):
        svc = rig.Service()
        self.assertFalse(os.path.exists(svc.log_dir()))
        with svc.start(wait_port=False):
            svc.wait_log(r"算法模块开始运行")
            lines = svc.log().splitlines()
            parsed = [LINE.match(l) for l in lines]
            self.assertTrue(all(parsed), lines)
            funcs = {(m.group("func"), m.group("msg")) for m in parsed}
            self.assertIn(("initSpdlog", "initSpdlog DEBUG!"), funcs)
            self.assertIn(("RamdomForestCalculate", "算法模块开始运行"), funcs)
            self.assertRegex(parsed[0].group("msg"),
                             r"^TorvoCalculation %s starting, process %d$"
                             % (re.escape(version()), svc.proc.pid))
            self.assertEqual(parsed[1].group("msg"), "initSpdlog DEBUG!")
            self.assertIn("daily_logger is null?  false", svc.stderr())

    def test_restart_appends_to_the_same_day_file(self):
        svc = rig.Service()
        with svc.start(wait_port=False):
            svc.wait_log(r"算法模块开始运行")
        first = svc.log()
        with svc.start(wait_port=False):
            svc.wait_log(r"算法模块开始运行", count=2)
        second = svc.log()
        self.assertTrue(second.startswith(first))
        self.assertEqual(second.count("initSpdlog DEBUG!"), 2)

    def test_unwritable_log_directory_runs_without_logger(self):
        svc = rig.Service()
        # A plain file where the log directory belongs: root cannot create the folder either.
        with open(svc.log_dir(), "w") as f:
            f.write("not a directory")
        with svc.start(wait_port=False):
            svc.wait_stderr(r"daily_logger is null\?  true")
            self.assertTrue(svc.alive())
            rig.wait_until(lambda: rig.port_open(rig.COMMAND_PORT), message="command port")

    def test_taken_port_exits_with_status_1(self):
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", rig.COMMAND_PORT))
        blocker.listen(8)
        svc = rig.Service()
        try:
            svc.start(wait_port=False)
            try:
                rig.wait_until(lambda: svc.proc.poll() is not None, timeout=60,
                               message="the service to exit")
            finally:
                svc.stop()
            self.assertEqual(svc.proc.returncode, 1)
            self.assertIn("bool MTcpServer::startServer(quint16) listen error 2026",
                          svc.stderr())
            self.assertIn("TorvoCalculation: command port 2026 cannot be bound, exiting",
                          svc.stderr())
            self.assertIn("Command port 2026 cannot be bound, exiting", svc.log())
        finally:
            blocker.close()
        # What the supervisor's next try finds once the port is free.
        with svc.start():
            self.assertTrue(svc.alive())


if __name__ == "__main__":
    rig.main()
