"""The fleet end to end: one box's backlog from its SQLite file through torvo-forward, a local
mosquitto and torvo-ingest into PostgreSQL (fsync on), timed from the forwarder's start to the
last row committed at the centre. Prints rows and messages per second and each program's CPU
per row, unpaced and at the forwarder's default pacing, and the catch-up of a box that was
offline for a day (1,440 rows, one file a minute, and their alarms) at the defaults."""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fleet"))
sys.path.insert(0, os.path.join(HERE, "..", "ingest"))
import fleet_rig as fr  # noqa: E402
import ingest_rig as ir  # noqa: E402
from bench_ingest import cpu_seconds  # noqa: E402

ROWS = int(os.environ.get("TORVO_BENCH_FLEET_ROWS", "50000"))


def chain(pg, ingest, name, rows, alarm_every, **settings):
    """(seconds, rows, messages, forwarder CPU s, ingest CPU s) for `rows` waiting on a box."""
    db = os.path.join(fr.folder(name), fr.FEATURES + ".db")
    fr.make_rows(db, rows, alarm_every)
    total = sum(len(fr.table(db, t)[1]) for t in fr.STREAM_TABLES.values())
    cpu_before = cpu_seconds(ingest.proc.pid)
    fwd = fr.Forwarder("fwd-" + name, db, box=name, poll_ms=None, retry_max_s=None, **settings)
    start = time.monotonic()
    fwd.start()

    def stored():
        return sum(pg.count(t, name) for t in ("ramdomforestfeaturevalue", "alarmreport"))
    fr.wait_until(lambda: stored() == total, 900, interval=0.05, message="the rows at the centre")
    seconds = time.monotonic() - start
    cpu = cpu_seconds(fwd.proc.pid), cpu_seconds(ingest.proc.pid) - cpu_before
    batch = int(settings.get("batch_rows", 100))
    messages = sum(-(-len(fr.table(db, t)[1]) // batch) for t in fr.STREAM_TABLES.values())
    fwd.stop()
    return seconds, total, messages, cpu[0], cpu[1]


def main():
    pg = ir.Postgres(fsync=True)
    broker = fr.Broker("broker")
    broker.start()
    # One ingest throughout: a session that left the shared group would still be dealt its share.
    ingest = ir.Ingest(port=fr.PORT).start()
    print("%-36s %8s %8s %9s %10s %10s %14s %14s" % (
        "case", "rows", "messages", "seconds", "rows/s", "msgs/s", "fwd CPU us/row",
        "ingest us/row"), flush=True)
    row = "%-36s %8d %8d %9.2f %10.0f %10.0f %14.1f %14.1f"
    try:
        for label, name, rows, every, settings in (
                ("backlog, unpaced, 100 rows/msg", "unpaced", ROWS, 2,
                 {"rows_per_second": 1000000}),
                ("backlog, unpaced, 500 rows/msg", "unpaced-500", ROWS, 2,
                 {"rows_per_second": 1000000, "batch_rows": 500, "in_flight": 8}),
                ("backlog, default pacing", "paced", 10000, 2, {}),
                ("a day offline (1,440 files), defaults", "day", 1440, 1, {})):
            s, r, m, fcpu, icpu = chain(pg, ingest, name, rows, every, **settings)
            print(row % (label, r, m, s, r / s, m / s, fcpu / r * 1e6, icpu / r * 1e6),
                  flush=True)
    finally:
        for part in (ingest, broker, pg):  # the centre's side last, as a keeper stops it
            part.stop()
        shutil.rmtree(ir.rig.scratch_dir(), ignore_errors=True)


if __name__ == "__main__":
    ir.rig.enter_namespace()
    main()
