"""Capacity of the command port, measured from outside the process with peers as processes of
their own: open loop with 64 commands in flight, closed loop with 16 peers, one peer's command to
file deleted against the in-process split of one analysis, and connections opened and closed by
one process; this tree's service against the commit before its worker pool, in the same run.
Prediction is on and the alarm listener keeps up."""

import collections
import multiprocessing
import os
import re
import select
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "store"))
import rig  # noqa: E402
import bench_store  # noqa: E402

GROUPS = 20000
# Long enough for the rate to settle: a round of a second or so is mostly its ramp.
OPEN_FILES_PER_PEER = 400


def _open_peer(names, in_flight, start, results):
    """Keeps `in_flight` commands outstanding: a new one whenever one of its files is gone."""
    start.wait()
    pending = list(names)
    outstanding = []
    while pending or outstanding:
        while pending and len(outstanding) < in_flight:
            name = pending.pop(0)
            rig.send_command(rig.analysis_command(name, name), linger=0)
            outstanding.append(os.path.join(rig.DATA_DIR, name))
        outstanding = [p for p in outstanding if os.path.exists(p)]
        time.sleep(0.001)
    results.put(0)


def open_loop(svc, peers, in_flight, files_per_peer, samples=0):
    """(files/s, cores busy, KiB per file, stack samples taken meanwhile)."""
    names = rig.write_noise_files("open%d" % peers, peers * files_per_peer, GROUPS)
    os.sync()
    ctx = multiprocessing.get_context("fork")
    start, results = ctx.Event(), ctx.Queue()
    procs = [ctx.Process(target=_open_peer, args=(names[k::peers], in_flight, start, results))
             for k in range(peers)]
    for p in procs:
        p.start()
    cpu0, io0 = svc.cpu_seconds(), svc.write_bytes()
    t0 = time.monotonic()
    start.set()
    stacks = []
    for i in range(samples):
        time.sleep(0.5)
        stacks.append(stack_sample(svc.pid))
    for _ in procs:
        results.get()
    elapsed = time.monotonic() - t0
    cpu, io = svc.cpu_seconds() - cpu0, svc.write_bytes() - io0
    for p in procs:
        p.join()
    return len(names) / elapsed, cpu / elapsed, io / len(names) / 1024, stacks


def stack_sample(pid):
    out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
                          "-ex", "thread apply all bt 25"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    threads = []
    for block in re.split(r"\nThread \d+ ", out)[1:]:
        frames = re.findall(r"^#\d+\s+(?:0x[0-9a-f]+ in )?([^\s(]+)", block, re.M)
        threads.append(frames)
    return threads


OWN = re.compile(r"(FeatureWriter|FeatureStore|MTcp|WorkerPool|RamdomForest|Random|Feature|"
                 r"DataFile|Vibration|TcpClient|TcpServer|Dft|fftwf_|TrainingScheduler|Training|"
                 r"Retrain|sqlite3|__nptl|spdlog|main$)")


def where(frames):
    """The innermost frame and the first two of the service's own code (or that the thread
    sits idle in its event loop)."""
    top = frames[0] if frames else "?"
    own = [f for f in frames if OWN.search(f)]
    if not own and any("QEventLoop::exec" in f for f in frames):
        return "%s <- event loop, idle" % top
    # What it waits on: the two frames above the innermost one outside the C library.
    on = [f for f in frames[1:] if not re.match(r"(__|syscall|futex|pthread_)", f)][:2]
    return "%s <- %s | %s" % (top, " <- ".join(on), " <- ".join(own[:2]))


def connection_rate(count=1000, window=100):
    """One process opens `count` connections (at most `window` at a time), ends each at once
    and waits for the service to close its side; connections per second."""
    t0 = time.monotonic()
    opened, open_socks = 0, {}
    poller = select.poll()
    while opened < count or open_socks:
        while opened < count and len(open_socks) < window:
            s = socket.create_connection(("127.0.0.1", rig.COMMAND_PORT), timeout=10)
            s.shutdown(socket.SHUT_WR)
            open_socks[s.fileno()] = s
            poller.register(s, select.POLLIN)
            opened += 1
        for fd, _ in poller.poll(1000):
            s = open_socks.pop(fd)
            poller.unregister(fd)
            s.close()
    return count / (time.monotonic() - t0)


def main():
    rig.enter_namespace()
    binaries = [("this tree", os.environ["TORVO_BINARY"]),
                ("base " + os.environ.get("BASE_COMMIT", ""), os.environ["TORVO_BASE_BINARY"])]
    samples = int(os.environ.get("TORVO_STACK_SAMPLES", "4"))
    print("cores: %d; peers are processes of their own; prediction on; %d-group files"
          % (os.cpu_count(), GROUPS))
    sink = bench_store.AlarmSink()
    results, stacks = {}, []
    try:
        for label, binary in binaries:
            svc = bench_store.start_with_model(binary)
            try:
                r = results[label] = {}
                r["open"] = open_loop(svc, 8, 8, OPEN_FILES_PER_PEER)
                r["closed"] = bench_store.run(svc, 16, 40, GROUPS)
                # The peer polls without pause, so its own waiting adds next to nothing.
                r["one"] = bench_store.run(svc, 1, 300, GROUPS, interval=0)
                # gdb stops the process while it reads the stacks: a round of its own, not timed,
                # before the connection round leaves its many idle workers.
                if label == "this tree" and samples:
                    stacks = open_loop(svc, 8, 8, 60 * samples, samples)[3]
                r["conn"] = connection_rate()
                r["threads"] = svc.threads()
            finally:
                svc.stop()
    finally:
        sink.close()
        rig.reset_home()

    print("%-16s %-34s %9s %11s %9s" % ("service", "round", "files/s", "cores busy",
                                        "KiB/file"))
    for label, _ in binaries:
        r = results[label]
        print("%-16s %-34s %9.1f %11.2f %9.1f" % (label, "open loop, 8 peers x 8 in flight",
                                                  r["open"][0], r["open"][1], r["open"][2]))
        print("%-16s %-34s %9.1f %11.2f %9.1f" % (label, "closed loop, 16 peers", r["closed"][0],
                                                  r["closed"][1], r["closed"][2] / 1024))
        print("%-16s %-34s %9.1f %11.2f %9.1f" % (label, "closed loop, 1 peer", r["one"][0],
                                                  r["one"][1], r["one"][2] / 1024))
    for label, _ in binaries:
        print("%-16s 1,000 connections opened and closed by one process: %.0f connections/s; "
              "threads at the end %d" % (label, results[label]["conn"], results[label]["threads"]))
    new, base = results[binaries[0][0]], results[binaries[1][0]]
    print("open loop files/s, this tree / base: %.2f" % (new["open"][0] / base["open"][0]))

    # One peer: command sent to file deleted, against one analysis timed step by step in process.
    split = subprocess.run([os.environ["TORVO_SPLIT"]], stdout=subprocess.PIPE, text=True,
                           check=True).stdout
    print(split.rstrip())
    steps = next(line.split() for line in split.splitlines() if line.split()[:1] == [str(GROUPS)])
    features, insert = float(steps[2]), float(steps[5])
    # Read, prediction, report and delete: what is neither the features nor the commit.
    rest = sum(float(steps[k]) for k in (1, 3, 4, 6))
    for label, _ in binaries:
        latency = 1000.0 / results[label]["one"][0]
        print("%-16s 1 peer, command to file deleted %.2f ms: features %.2f, insert with its "
              "commit %.2f, read+predict+report+delete %.2f, the rest (command, hand-overs, "
              "output) %.2f; neither features nor commit: %.2f ms"
              % (label, latency, features, insert, rest, latency - features - insert - rest,
                 latency - features - insert))

    if stacks:
        print("stack samples of this tree, open loop (%d samples; threads per place):"
              % len(stacks))
        counts = collections.Counter(where(frames) for sample in stacks for frames in sample)
        for place, n in counts.most_common(14):
            print("  %5.1f  %s" % (n / len(stacks), place))


if __name__ == "__main__":
    main()
