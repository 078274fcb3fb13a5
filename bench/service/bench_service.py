"""Whole-service throughput and latency, measured from outside the process."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import rig  # noqa: E402


def make_files(prefix, count, groups):
    import numpy as np
    rng = np.random.default_rng(1)
    names = []
    for i in range(count):
        data = (rng.standard_normal((groups, 3)) * 0.1).astype("<f4")
        name = "%s_%04d.bin" % (prefix, i)
        with open(os.path.join(rig.DATA_DIR, name), "wb") as f:
            f.write(data.tobytes())
        names.append(name)
    return names


def stored_count():
    return len(rig.sql("SELECT id FROM RamdomForestFeatureValue"))


def throughput(peers, files_per_peer, groups):
    names = make_files("tp%d" % peers, peers * files_per_peer, groups)
    base = stored_count()
    t0 = time.monotonic()

    def peer(k):
        # Each peer sends its commands one after another, each on a fresh connection, and
        # waits for its own file to disappear (the row is stored before the delete).
        for name in names[k::peers]:
            rig.send_command(rig.analysis_command(name, "bench"), linger=0)
            path = os.path.join(rig.DATA_DIR, name)
            rig.wait_until(lambda: not os.path.exists(path), timeout=600, interval=0.002)

    threads = [threading.Thread(target=peer, args=(k,)) for k in range(peers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0
    assert stored_count() - base == len(names)
    return len(names) / elapsed


def latency(groups, repeats):
    best = None
    for i in range(repeats):
        name = make_files("lat%d_%d" % (groups, i), 1, groups)[0]
        path = os.path.join(rig.DATA_DIR, name)
        base = stored_count()
        t0 = time.monotonic()
        rig.send_command(rig.analysis_command(name, "lat"), linger=0)
        rig.wait_until(lambda: stored_count() > base, timeout=600, interval=0.001)
        dt = time.monotonic() - t0
        rig.wait_until(lambda: not os.path.exists(path), timeout=60)
        best = dt if best is None else min(best, dt)
    return best


def main():
    rig.enter_namespace()
    rig.BINARY = os.environ["TORVO_BINARY"]
    rig.reset_home()
    svc = rig.Service()
    # The figures include prediction and the alarm report: train on a few labelled rows first.
    with rig.AlarmListener() as alarms, svc:
        import random
        for i in range(6):
            rig.write_class_file("seed%d.bin" % i, 1 + i % 3, seed=i)
            rig.send_command(rig.analysis_command("seed%d.bin" % i, "seed"), linger=0)
        rig.wait_rows(6, timeout=60)
        rig.sql("UPDATE RamdomForestFeatureValue SET Label = 1 + (id % 3)")
        rig.send_command(rig.train_command(), linger=0)
        rig.wait_until(lambda: "[train] train done" in svc.stdout(), timeout=120)

        print("cores: %d" % os.cpu_count())
        print("%-34s %12s" % ("throughput, 20,000-group files", "analyses/s"))
        rates = {}
        for peers in (1, 4, 16):
            rates[peers] = throughput(peers, max(4, 64 // peers), 20000)
            print("%-34s %12.1f" % ("  %d peer(s)" % peers, rates[peers]))
        print("%-34s %12.2f" % ("  16 peers / 1 peer", rates[16] / rates[1]))
        print("%-34s %12s" % ("latency, command sent to row stored", "ms (best)"))
        for groups in (2000, 20000, 200000, 2000000):
            reps = 5 if groups <= 200000 else 2
            print("%-34s %12.1f" % ("  %d groups" % groups, 1000 * latency(groups, reps)))
        print("%-34s %12s" % ("store time during a training", "ms (best)"))
        quiet = latency(20000, 5)
        print("%-34s %12.1f" % ("  20000 groups, no training", 1000 * quiet))
        # Thousands of labelled rows keep every core of the training busy for a while.
        rig.insert_labelled_rows(6000, "busy", seed=3, spread=0.8)
        started = svc.log().count("] : Training ")
        rig.send_command(rig.train_command(), linger=0)
        rig.wait_until(lambda: svc.log().count("] : Training ") > started, timeout=60)
        busy = latency(20000, 5)
        still = "started" in svc.log().split("] : Training ")[-1]
        print("%-34s %12.1f%s" % ("  20000 groups, while it trains", 1000 * busy,
                                  "" if still else " (the training ended meanwhile)"))
        print("alarm reports received: %d" % len(alarms.get()))
        print("service RSS at end: %d KiB, threads %d" % (svc.rss_kib(), svc.threads()))
    rig.reset_home()


if __name__ == "__main__":
    main()
