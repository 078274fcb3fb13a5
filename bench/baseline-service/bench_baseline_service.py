"""The run-to-failure bearings through the real service, in time order, each against its own
healthy start: per bearing whether the baseline alarmed, its first sustained alarm before the
end and its early episodes, the two simple references beside it from the same stored rows;
then the baseline's size and 1,000 targets learning at once.

usage: bench_baseline_service.py DATA_DIR [--bearing NAME ...] [--every K]
"""

import argparse
import os
import subprocess
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import rig  # noqa: E402

# The chain the detector's own bench uses: the default cut-offs' shares of the rate, at 25.6 kHz.
SETTINGS = ("sample_rate_hz = 25600\nhighpass_hz = 2560\nband_low_hz = 6400\n"
            "band_high_hz = 11520\nbaseline_files = 50\n")
BASELINE_FILES, PERSISTENCE = 50, 3
SECONDS_PER_SNAPSHOT = 10.0
# The chi-square 0.99 quantile of 20 degrees of freedom.
CHI2_20_099 = 37.5662


def sustained(above, k=PERSISTENCE):
    on, state, run, off = [], False, 0, 0
    for a in above:
        run, off = (run + 1, 0) if a else (0, off + 1)
        if not state and run >= k:
            state = True
        elif state and off >= k:
            state = False
        on.append(state)
    return on


def judge(in_force):
    n = len(in_force)
    starts = [i for i in range(n) if in_force[i] and (i == 0 or not in_force[i - 1])]
    final = starts[-1] if starts and in_force[-1] else None
    return {"alarmed": bool(starts), "first": starts[0] if starts else None, "final": final,
            "episodes": len(starts), "early": sum(1 for s in starts if 2 * s < n)}


def describe(name, j, n):
    if not j["alarmed"]:
        return "%-16s no alarm; episodes 0, early 0" % name
    before = n - j["first"]
    final = "%.1f %%" % (100.0 * (n - j["final"]) / n) if j["final"] is not None else "none"
    return ("%-16s first %7.1f min %5.1f %% before the end, in force at the end from %s, "
            "episodes %d, early %d" % (name, before * SECONDS_PER_SNAPSHOT / 60.0,
                                       100.0 * before / n, final, j["episodes"], j["early"]))


def references(rows):
    """The 2x median RMS and chi-square T2 references from the stored rows (x, y axes)."""
    feats = np.array([[float(v) for v in (r["x"] + "," + r["y"]).split(",")] for r in rows])
    rms = feats[:, 0]
    twice = sustained(list(rms > 2.0 * np.median(rms[:BASELINE_FILES])))
    logs = np.log(np.maximum(feats + np.where(np.arange(20) % 10 == 4, 3.0, 0.0), 1e-12))
    base = logs[:BASELINE_FILES]
    mean, cov = base.mean(axis=0), np.cov(base, rowvar=False)
    try:
        prec = np.linalg.inv(cov)
        d = logs - mean
        t2 = sustained(list(np.einsum("ij,jk,ik->i", d, prec, d) > CHI2_20_099))
    except np.linalg.LinAlgError:
        t2 = [False] * len(rows)
    return twice, t2


def send_in_order(names, target):
    for name in names:
        rig.send_command(rig.analysis_command(name, target, name, name), linger=0)
        path = os.path.join(rig.DATA_DIR, name)
        rig.wait_until(lambda: not os.path.exists(path), timeout=120, interval=0.001,
                       message="the file " + name)


def bearing(data, name, every):
    rig.reset_home()
    svc = rig.Service()
    svc.write_settings(SETTINGS)
    subprocess.run([sys.executable, os.path.join(data, "make.py"), rig.DATA_DIR, "--bearing",
                    name, "--every", str(every)], check=True, stdout=subprocess.DEVNULL)
    names = sorted("%s/%s" % (name, f) for f in os.listdir(os.path.join(rig.DATA_DIR, name)))
    t0 = time.monotonic()
    with svc.start():
        send_in_order(names, name)
    elapsed = time.monotonic() - t0
    rows = [r for r in rig.read_rows() if r["target"] == name]
    level = {row_id: lv for row_id, lv in
             rig.sql("SELECT row_id, novelty_level FROM AlarmReport WHERE target=?", (name,))}
    levels = [level.get(r["id"]) or 0 for r in rows]
    size = rig.sql("SELECT length(model) FROM Baseline WHERE target=?", (name,))[0][0]
    n = len(rows)
    twice, t2 = references(rows)
    results = {"alarm (level 2)": judge([lv >= 2 for lv in levels]),
               "alert (level 1)": judge([lv >= 1 for lv in levels]),
               "rms > 2x median": judge(twice), "chi-square T2": judge(t2)}
    print("%s: %d files through the service in %.1f s (%.1f ms a file); baseline %d bytes" %
          (name, n, elapsed, 1000.0 * elapsed / max(n, 1), size))
    for what, j in results.items():
        print("  " + describe(what, j, n))
    return n, results


def summary(all_results):
    print("all bearings:")
    for what in ("alarm (level 2)", "alert (level 1)", "rms > 2x median", "chi-square T2"):
        leads, finals, alarmed, early = [], [], 0, 0
        for n, results in all_results:
            j = results[what]
            early += j["early"]
            if j["alarmed"]:
                alarmed += 1
                leads.append(100.0 * (n - j["first"]) / n)
            finals.append(100.0 * (n - j["final"]) / n if j["final"] is not None else 0.0)
        print("  %-16s alarmed %d of %d, median lead %5.1f %% of the life (in force at the end "
              "from %5.1f %%), early episodes %d" %
              (what, alarmed, len(all_results), np.median(leads) if leads else 0.0,
               np.median(finals), early))


def many_targets(targets=1000, files=10, peers=8):
    """`targets` targets learning at once, `files` each (baseline_files = files): the service's
    memory and the files' rate while they count and learn."""
    rig.reset_home()
    svc = rig.Service()
    svc.write_settings("baseline_files = %d\n" % files)
    rng = np.random.default_rng(3)
    with svc.start():
        rss0 = svc.rss_kib()
        t0 = time.monotonic()

        def peer(k):
            for f in range(files):
                for t in range(k, targets, peers):
                    name = "m%04d_%02d.bin" % (t, f)
                    data = (0.1 * rng.standard_normal((2000, 3))).astype("<f4")
                    with open(os.path.join(rig.DATA_DIR, name), "wb") as out:
                        out.write(data.tobytes())
                    send_in_order([name], "m%04d" % t)

        threads = [threading.Thread(target=peer, args=(k,)) for k in range(peers)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        elapsed = time.monotonic() - t0
        rss1 = svc.rss_kib()
        learned = rig.sql("SELECT COUNT(*), SUM(length(model)) FROM Baseline WHERE "
                          "state='learned'")[0]
    print("%d targets learning at once (%d files each, %d peers): %.1f files/s, %d learned, "
          "service RSS %d -> %d KiB, baselines %d bytes in all" %
          (targets, files, peers, targets * files / elapsed, learned[0], rss0, rss1,
           learned[1] or 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("--bearing", action="append")
    ap.add_argument("--every", type=int, default=1)
    ap.add_argument("--targets", type=int, default=1000)
    a = ap.parse_args()
    names = a.bearing or sorted(f[:-4] for f in os.listdir(a.data) if f.endswith(".i16"))
    print("analysis settings %s; persistence %d; each bearing's baseline from its own first %d "
          "files" % (SETTINGS.strip().replace("\n", "; "), PERSISTENCE, BASELINE_FILES))
    summary([bearing(a.data, name, a.every) for name in names])
    if a.targets > 0:
        many_targets(a.targets)


if __name__ == "__main__":
    rig.enter_namespace()
    rig.BINARY = os.environ["TORVO_BINARY"]
    main()
