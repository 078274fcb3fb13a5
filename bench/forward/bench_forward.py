"""torvo-forward's figures, measured from outside the process against a real mosquitto on
loopback, in the fleet rig's namespaces. `--quick` leaves out the million-row backlog."""

import functools
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fleet"))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
import fleet_rig as fr  # noqa: E402
import rig  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
print = functools.partial(print, flush=True)  # noqa: A001 (rows as they are measured)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kib(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                values[line.split(":")[0]] = int(line.split()[1])
    return values["VmRSS"], values["VmHWM"]


def drain(name, db, **settings):
    """Starts a forwarder on `db` (cursor at 0) and waits until every row is acknowledged:
    (seconds, rows, messages, cpu seconds, rss KiB, peak rss KiB)."""
    last = {s: fr.max_id(db, t) for s, t in fr.STREAM_TABLES.items()}
    rows = sum(last.values())
    fwd = fr.Forwarder(name, db, **settings)
    t0 = time.monotonic()
    fwd.start()
    try:
        fr.wait_until(lambda: fwd.acked() == last, 3600, interval=0.01,
                      message=lambda: str(fwd.acked()))
        elapsed = time.monotonic() - t0
        cpu = cpu_seconds(fwd.proc.pid)
        rss, peak = memory_kib(fwd.proc.pid)
    finally:
        fwd.stop()
    batch = int(settings.get("batch_rows", 100))
    messages = sum(-(-n // batch) for n in last.values())
    return elapsed, rows, messages, cpu, rss, peak


def grow(db, rows):
    """Copies the service's rows (and their alarms) of `db` until the feature table holds
    `rows`: a backlog of a size the writer, one synced commit per group, would take long to
    write."""
    import sqlite3
    con = sqlite3.connect(db)
    features = "StartTime, EndTime, target, Label, x, y, z, created_at"
    alarms = ("row_id, created_at, target, startIds, endIds, typealarm, delivered, model, "
              "pred_x, pred_y, pred_z, class, score")
    while True:
        have = con.execute("SELECT count(*) FROM %s" % fr.FEATURES).fetchone()[0]
        if have >= rows:
            break
        take = min(have, rows - have)
        con.execute("INSERT INTO %s (%s) SELECT %s FROM %s ORDER BY id LIMIT ?" %
                    (fr.FEATURES, features, features, fr.FEATURES), (take,))
        con.execute("INSERT INTO %s (%s) SELECT %s FROM %s WHERE row_id <= ? ORDER BY id" %
                    (fr.ALARMS, alarms, alarms, fr.ALARMS), (take,))
        con.commit()
    con.close()


def box_db(name, rows, alarm_every):
    db = os.path.join(fr.folder(name), fr.FEATURES + ".db")
    fr.make_rows(db, min(rows, 10000), alarm_every)
    grow(db, rows)
    return db


def service_rate(fwd_settings, db):
    """Analyses per second of the real service, 4 peers, 256 files of 20,000 groups; with
    `fwd_settings`, while a forwarder drains the service's own database from its first row."""
    import bench_service
    fwd = None
    if fwd_settings is not None:
        service_rate.runs += 1
        fwd = fr.Forwarder("svc-fwd-%d" % service_rate.runs, db, **fwd_settings).start()
        fr.wait_until(lambda: sum(fwd.acked().values()) > 0, 60, message="a first batch")
    try:
        return bench_service.throughput(4, 64, 20000)
    finally:
        if fwd is not None:
            still = sum(fwd.acked().values()) < fr.max_id(db, fr.FEATURES)
            fwd.stop()
            assert still, "the backlog ran out during the measurement"


service_rate.runs = 0


class Listener:
    """mosquitto_sub on the fleet's topics, what it gets thrown away."""

    def __enter__(self):
        self.proc = subprocess.Popen(["mosquitto_sub", "-V", "mqttv5", "-p", str(fr.PORT), "-q",
                                      "1", "-t", "torvo/v1/#"], stdout=subprocess.DEVNULL)

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)


def main():
    quick = "--quick" in sys.argv
    rig.enter_namespace()
    print("cores: %d" % os.cpu_count())
    # A batch that no one subscribes to is no acknowledgement: a listener takes them.
    with fr.Broker("bench-broker"), Listener():
        print("%-46s %9s %9s %9s %10s %9s" % ("box -> local broker", "s", "rows/s", "msgs/s",
                                               "us CPU/row", "peak KiB"))
        db = box_db("box-100k", 100000, 1)
        for batch, in_flight in ((100, 4), (500, 8)):
            name = "drain-%d-%d" % (batch, in_flight)
            t, rows, msgs, cpu, _, peak = drain(name, db, batch_rows=batch, in_flight=in_flight,
                                                rows_per_second=1000000)
            print("%-46s %9.2f %9.0f %9.0f %10.1f %9d" % (
                "  %d rows, batch %d, in flight %d, unpaced" % (rows, batch, in_flight), t,
                rows / t, msgs / t, 1e6 * cpu / rows, peak))
        day = box_db("box-day", 1440, 1)
        t, rows, msgs, cpu, _, peak = drain("drain-day", day, poll_ms=None, retry_max_s=None)
        print("%-46s %9.2f %9.0f %9.0f %10.1f %9d" % (
            "  a day offline, %d rows, shipped settings" % rows, t, rows / t, msgs / t,
            1e6 * cpu / rows, peak))
        if not quick:
            big = box_db("box-1m", 1000000, 10)
            fwd = fr.Forwarder("paced-1m", big, poll_ms=None, retry_max_s=None).start()
            try:
                fr.wait_until(lambda: sum(fwd.acked().values()) >= 20000, 120,
                              message="20,000 rows of the million")
                rss, peak = memory_kib(fwd.proc.pid)
            finally:
                fwd.stop()
            print("%-46s %9s %9s %9s %10s %9d" % (
                "  1,000,000 rows waiting, shipped pace: RSS", "", "", "", "", rss))
            t, rows, msgs, cpu, rss, peak = drain("drain-1m", big, batch_rows=500, in_flight=8,
                                                  rows_per_second=1000000)
            print("%-46s %9.2f %9.0f %9.0f %10.1f %9d" % (
                "  %d rows, batch 500, in flight 8, unpaced" % rows, t, rows / t, msgs / t,
                1e6 * cpu / rows, peak))

        # The service beside a forwarder draining a backlog of its own database.
        rig.BINARY = os.environ["TORVO_BINARY"]
        rig.reset_home()
        fr.make_rows(rig.DB_PATH, 10000, 1)
        grow(rig.DB_PATH, 300000)
        svc = rig.Service()
        # Interleaved rounds, the best of each: the machine's other load moves every figure.
        cases = (("  no forwarder", None), ("  forwarder draining, shipped pace", {}),
                 ("  forwarder draining, 50,000 rows/s",
                  {"rows_per_second": 50000, "batch_rows": 500, "in_flight": 8}))
        best = [0.0] * len(cases)
        with svc:
            for _ in range(3 if quick else 5):
                for k, (_, settings) in enumerate(cases):
                    best[k] = max(best[k], service_rate(settings, rig.DB_PATH))
        print("%-46s %9s" % ("service, 4 peers, 20,000-group files, best", "files/s"))
        for k, (label, _) in enumerate(cases):
            print("%-46s %9.1f%s" % (label, best[k], "" if k == 0 else
                                     "  (%+.1f %%)" % (100 * (best[k] / best[0] - 1))))
        rig.reset_home()


if __name__ == "__main__":
    main()
