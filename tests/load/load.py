"""Load and soak of the real service, figures printed (not part of the test suite).

    load.py peers [seconds]     64 concurrent peers (default 120 s)
    load.py idle                1,000 idle connections while commands keep flowing
    load.py soak [count]        20,000 analyses in a row; RSS, threads, fds every 1,000
"""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import rig  # noqa: E402

GROUPS = 2000


def small_file(name, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    data = (rng.standard_normal((GROUPS, 3)) * 0.1).astype("<f4")
    path = os.path.join(rig.DATA_DIR, name)
    with open(path, "wb") as f:
        f.write(data.tobytes())
    return path


def analyse_and_wait(name, seed):
    path = small_file(name, seed)
    rig.send_command(rig.analysis_command(name, name), linger=0)
    rig.wait_until(lambda: not os.path.exists(path), timeout=120, interval=0.002)


def row_count():
    return rig.sql("SELECT COUNT(*) FROM RamdomForestFeatureValue")[0][0]


def sample(svc):
    return svc.rss_kib(), svc.threads(), svc.fds()


def with_service(fn):
    rig.enter_namespace()
    rig.BINARY = os.environ["TORVO_BINARY"]
    rig.reset_home()
    with rig.AlarmListener() as alarms, rig.Service() as svc:
        rig.send_command(rig.train_command())  # prediction on: every analysis sends a report
        svc.wait_log("Begin Train RamdomForestModel")
        fn(svc, alarms)
        assert svc.alive(), "service died"
        assert rig.integrity_ok(), "integrity check failed"


def peers(svc, alarms, count=64, seconds=120.0):
    done = [0] * count
    stop = time.monotonic() + seconds
    errors = []

    def peer(k):
        i = 0
        try:
            while time.monotonic() < stop:
                analyse_and_wait("p%02d_%06d.bin" % (k, i), k * 100000 + i)
                i += 1
                done[k] += 1
        except Exception as e:
            errors.append(repr(e))

    t0 = time.monotonic()
    threads = [threading.Thread(target=peer, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    peak_threads = 0
    while any(t.is_alive() for t in threads):
        peak_threads = max(peak_threads, svc.threads())
        time.sleep(0.5)
    elapsed = time.monotonic() - t0
    total = sum(done)
    print("peers: %d peers for %.0f s: %d analyses (%.1f/s), rows %d, reports %d, "
          "peak threads %d, errors %d" % (count, elapsed, total, total / elapsed, row_count(),
                                          len(alarms.get()), peak_threads, len(errors)))
    assert not errors, errors[:3]
    assert row_count() == total


def idle(svc, alarms, idle_count=1000, commands=200):
    # The baseline includes the feature table's writer, which starts with the first row.
    analyse_and_wait("idle_warm_up.bin", commands)
    base_threads, base_fds = svc.threads(), svc.fds()
    conns = []
    for _ in range(idle_count):
        conns.append(socket.create_connection(("127.0.0.1", rig.COMMAND_PORT)))
    rig.wait_until(lambda: svc.threads() >= base_threads + idle_count // 2, timeout=60,
                   message="idle connections accepted")
    t0 = time.monotonic()
    for i in range(commands):
        analyse_and_wait("idle_%04d.bin" % i, i)
    elapsed = time.monotonic() - t0
    held_threads, held_fds = svc.threads(), svc.fds()
    for c in conns:
        c.close()
    rig.wait_until(lambda: svc.threads() <= base_threads + 2 and svc.fds() <= base_fds + 2,
                   timeout=60 + rig.WORKER_IDLE_LIFE, message="threads and fds back to baseline")
    print("idle: %d idle connections; %d analyses meanwhile at %.1f/s; threads %d -> %d -> %d; "
          "fds %d -> %d -> %d" % (idle_count, commands, commands / elapsed, base_threads,
                                  held_threads, svc.threads(), base_fds, held_fds, svc.fds()))
    assert row_count() == commands + 1


def soak(svc, alarms, count=20000, every=1000):
    samples = []
    t0 = time.monotonic()
    for i in range(count):
        analyse_and_wait("soak_%06d.bin" % i, i)
        if (i + 1) % every == 0:
            rss, thr, fds = sample(svc)
            samples.append((i + 1, rss, thr, fds))
            print("soak: %6d analyses  rss %7d KiB  threads %3d  fds %3d  %.1f/s" %
                  (i + 1, rss, thr, fds, (i + 1) / (time.monotonic() - t0)), flush=True)
    assert row_count() == count
    warm = samples[min(2, len(samples) - 1)]
    end = samples[-1]
    growth = (end[1] - warm[1]) / warm[1]
    print("soak: rss after warm-up %d KiB, at end %d KiB (%+.1f %%); threads %d -> %d; "
          "fds %d -> %d" % (warm[1], end[1], 100 * growth, warm[2], end[2], warm[3], end[3]))


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "soak"
    arg = float(sys.argv[2]) if len(sys.argv) > 2 else None
    if mode == "peers":
        with_service(lambda s, a: peers(s, a, seconds=arg or 120.0))
    elif mode == "idle":
        with_service(idle)
    else:
        with_service(lambda s, a: soak(s, a, count=int(arg or 20000)))
