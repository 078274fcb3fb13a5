"""torvo-ingest's throughput: a backlog of one box's batches waits in the broker's session,
then torvo-ingest drains it into PostgreSQL. Prints messages and rows per second and the
ingest's CPU per row, for several batch sizes, and the catch-up of a day offline (1,440
rows, one file a minute). Real mosquitto and PostgreSQL (fsync on) in private namespaces."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "fleet"))
import ingest_rig  # noqa: E402
from ingest_rig import Box, Broker, Ingest, Postgres, wait_until  # noqa: E402

CLOCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def drain(pg, name, rows, size):
    box = Box(name, rows=rows)
    box.publish_all(size=size)  # waits in the session: no ingest runs
    messages = len(box.batches("features", size)) + len(box.batches("alarms", size))
    total = box.count("features") + box.count("alarms")
    ingest = Ingest()
    start = time.monotonic()
    ingest.start(wait_subscribed=False)
    peak = [0]

    def stored():
        peak[0] = max(peak[0], rss_kib(ingest.proc.pid))
        return pg.count("ramdomforestfeaturevalue", name) + pg.count("alarmreport", name) == total
    wait_until(stored, 900, interval=0.2, message="the backlog in PostgreSQL")
    elapsed = time.monotonic() - start
    cpu = cpu_seconds(ingest.proc.pid)
    ingest.stop()
    return messages, total, elapsed, cpu, peak[0]


def main():
    pg = Postgres(fsync=True)
    broker = Broker()
    Ingest().start().stop()  # the session exists from here on
    print("%-28s %8s %8s %9s %10s %10s %12s %12s" % ("case", "messages", "rows", "seconds",
                                                        "msgs/s", "rows/s", "CPU us/row",
                                                        "peak RSS MiB"))
    row = "%-28s %8d %8d %9.2f %10.0f %10.0f %12.1f %12.1f"
    try:
        for size in (50, 200, 1000):
            m, r, s, cpu, peak = drain(pg, "bench-%d" % size, 50000, size)
            print(row % ("backlog, %d rows/batch" % size, m, r, s, m / s, r / s,
                         cpu / r * 1e6, peak / 1024))
        url = "postgresql://%s@127.0.0.1:%d/torvo" % (ingest_rig.DB_USER, ingest_rig.PG_PORT)
        start = time.monotonic()
        subprocess.run([ingest_rig.TORVOCTL, "rows", "--db", url, "--box", "bench-1000",
                        "--latest", "1"], check=True, stdout=subprocess.DEVNULL)
        print("%-28s %8s %8d %9.2f" % ("torvoctl rows, one box", "", 55000,
                                       time.monotonic() - start))
        m, r, s, cpu, peak = drain(pg, "bench-day", 1440, 200)
        print(row % ("a day offline (1,440 files)", m, r, s, m / s, r / s, cpu / r * 1e6,
                     peak / 1024))
        # A million rows waiting: what the ingest holds stays one message, whatever waits.
        m, r, s, cpu, peak = drain(pg, "bench-million", int(os.environ.get(
            "TORVO_BENCH_BACKLOG", "1000000")), 500)
        print(row % ("%d rows waiting" % r, m, r, s, m / s, r / s, cpu / r * 1e6,
                     peak / 1024))
    finally:
        broker.stop()
        pg.stop()
        shutil.rmtree(ingest_rig.rig.scratch_dir(), ignore_errors=True)


if __name__ == "__main__":
    ingest_rig.rig.enter_namespace()
    main()
