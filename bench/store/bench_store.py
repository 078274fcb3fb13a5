"""The feature table under load, measured from outside the process: files/s, cores busy, bytes
written per analysed file, 1-peer latency against the feature extraction it contains, and
failures of a 64-peer burst; this tree's service against the commit before its single writer."""

import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import rig  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


class QuietService(rig.Service):
    """The service with standard output and error on /dev/null, as the write counter must see
    only what the service itself keeps (database and daily log)."""

    def start(self, wait_port=True, timeout=60.0):
        self.proc = subprocess.Popen([self.binary], cwd=self.workdir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        rig.wait_until(lambda: self._alive_or_raise() and rig.port_open(rig.COMMAND_PORT),
                       timeout, message="the command port to open")
        return self

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def write_bytes(self):
        with open("/proc/%d/io" % self.pid) as f:
            for line in f:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1])
        return 0


class AlarmSink:
    """Accepts and drains alarm reports in a few processes of their own (a Python thread per
    report would hold the service back at these rates)."""

    def __init__(self, procs=4):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", rig.ALARM_PORT))
        self.sock.listen(1024)
        self.pids = []
        for _ in range(procs):
            pid = os.fork()
            if pid == 0:
                while True:
                    conn, _ = self.sock.accept()
                    while conn.recv(4096):
                        pass
                    conn.close()
            self.pids.append(pid)

    def close(self):
        for pid in self.pids:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        self.sock.close()


def start_with_model(binary):
    """A fresh home and service, trained on a few labelled rows so prediction is on."""
    rig.reset_home()
    rig.BINARY = binary
    svc = QuietService()
    svc.start()
    for i in range(6):
        rig.write_class_file("seed%d.bin" % i, 1 + i % 3, seed=i)
        rig.send_command(rig.analysis_command("seed%d.bin" % i, "seed"), linger=0)
    rig.wait_rows(6, timeout=60)
    rig.sql("UPDATE RamdomForestFeatureValue SET Label = 1 + (id % 3)")
    rig.send_command(rig.train_command(), linger=0)
    rig.wait_until(lambda: os.path.exists(os.path.join(svc.workdir, "rf_model.dat")),
                   timeout=120, message="the model")
    svc.wait_log(r"Begin Train RamdomForestModel")
    return svc


def run(svc, peers, files_per_peer, groups, interval=0.002):
    """One closed-loop round: (files/s, cores busy, bytes written per file, failures)."""
    names = rig.write_noise_files("p%d_g%d" % (peers, groups), peers * files_per_peer, groups)
    # The files just written would otherwise still be on their way to the disk during the
    # round, and every commit's sync would wait behind them.
    os.sync()
    cpu0, io0 = svc.cpu_seconds(), svc.write_bytes()
    elapsed, stuck = rig.run_peers([names[k::peers] for k in range(peers)],
                                   per_file_timeout=40.0, interval=interval)
    cpu, io = svc.cpu_seconds() - cpu0, svc.write_bytes() - io0
    stored = {r[0] for r in rig.sql("SELECT target FROM RamdomForestFeatureValue")}
    failures = len([n for n in names if n not in stored])
    for n in stuck:  # kept after a failed insert: out of the way of the next round
        os.remove(os.path.join(rig.DATA_DIR, n))
    done = len(names) - failures
    return done / elapsed, cpu / elapsed, io / max(done, 1), failures


def feature_split_ms(groups):
    """The three extract_features calls of one analysis, from the in-process split."""
    out = subprocess.run([os.environ["TORVO_SPLIT"]], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    print(out.rstrip())
    for line in out.splitlines():
        cols = line.split()
        if cols and cols[0] == str(groups):
            return float(cols[2])
    return float("nan")


def main():
    rig.enter_namespace()
    binaries = [("this tree", os.environ["TORVO_BINARY"]),
                ("base " + os.environ.get("BASE_COMMIT", ""), os.environ["TORVO_BASE_BINARY"])]
    print("cores: %d; closed-loop peers, one process each; prediction on" % os.cpu_count())
    sink = AlarmSink()
    results = {}
    try:
        for label, binary in binaries:
            svc = start_with_model(binary)
            try:
                r = results[label] = {}
                r["1"] = run(svc, 1, 40, 20000, interval=0.0005)
                r["16"] = run(svc, 16, 40, 20000)
                r["64"] = run(svc, 64, 60, 400)
            finally:
                svc.stop()
    finally:
        sink.close()
        rig.reset_home()

    print("%-22s %-22s %10s %11s %13s %9s" % ("service", "round", "files/s", "cores busy",
                                              "KiB/file", "failures"))
    rounds = (("1", "1 peer, 20,000 groups"), ("16", "16 peers, 20,000 groups"),
              ("64", "64 peers, 400 groups"))
    for label, _ in binaries:
        for key, name in rounds:
            rate, cores, per_file, failures = results[label][key]
            print("%-22s %-22s %10.1f %11.2f %13.1f %9d" % (label, name, rate, cores,
                                                              per_file / 1024, failures))
    new, base = results[binaries[0][0]], results[binaries[1][0]]
    print("16 peers, files/s this tree / base: %.2f" % (new["16"][0] / base["16"][0]))
    print("64 peers, files/s this tree / base: %.2f" % (new["64"][0] / base["64"][0]))
    features = feature_split_ms(20000)
    for label, _ in binaries:
        latency = 1000.0 / results[label]["1"][0]
        print("%s: 1 peer, command to file deleted %.2f ms = %.2f x the three extract_features "
              "calls (%.2f ms)" % (label, latency, latency / features, features))


if __name__ == "__main__":
    main()
