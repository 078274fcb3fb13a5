"""What the service writes per analysed file, by its own counters (/proc/PID/io): one peer,
prediction on, an alarm listener, standard output and error on /dev/null; this tree against
the commit before its write savings."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_store  # noqa: E402
from bench_store import rig  # noqa: E402

FIELDS = ("write_bytes", "wchar", "syscw", "cancelled_write_bytes")


def io_counters(pid):
    found = {}
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            key, value = line.split(":")
            found[key] = int(value)
    return found


def per_file(binary, files, groups):
    """{counter: delta per file} over `files` files sent one after another."""
    svc = bench_store.start_with_model(binary)
    try:
        names = rig.write_noise_files("w_g%d" % groups, files, groups)
        os.sync()
        before = io_counters(svc.pid)
        _, stuck = rig.run_peers([names], per_file_timeout=40.0, interval=0.0005)
        after = io_counters(svc.pid)
    finally:
        svc.stop()
    done = files - len(stuck)
    return {k: (after[k] - before[k]) / max(done, 1) for k in FIELDS}, len(stuck)


def main():
    rig.enter_namespace()
    files = int(os.environ.get("TORVO_BENCH_WRITE_FILES", "2000"))
    binaries = [("this tree", os.environ["TORVO_BINARY"])]
    if os.environ.get("TORVO_BASE_BINARY"):
        binaries.append(("base " + os.environ.get("BASE_COMMIT", ""),
                         os.environ["TORVO_BASE_BINARY"]))
    sink = bench_store.AlarmSink()
    results = []
    try:
        for label, binary in binaries:
            results.append((label, per_file(binary, files, 20000)))
    finally:
        sink.close()
        rig.reset_home()
    print("1 peer, %d files of 20,000 groups, prediction on, output on /dev/null; per file:"
          % files)
    print("%-22s %14s %12s %10s %16s %9s" % ("service", "write_bytes KiB", "wchar KiB",
                                             "syscw", "cancelled KiB", "failures"))
    for label, (r, failures) in results:
        print("%-22s %14.1f %12.1f %10.1f %16.1f %9d" % (
            label, r["write_bytes"] / 1024, r["wchar"] / 1024, r["syscw"],
            r["cancelled_write_bytes"] / 1024, failures))


if __name__ == "__main__":
    main()
