#!/usr/bin/env python3
"""Times the numpy/scipy model of the feature chain on one axis; prints "N seconds_per_call"."""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "features"))
import reference_chain  # noqa: E402


def seconds_per_call(axis, min_seconds=0.3, rounds=3):
    best = float("inf")
    reference_chain.features_of(axis)
    for _ in range(rounds):
        calls, start = 0, time.perf_counter()
        while True:
            reference_chain.features_of(axis)
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_seconds / rounds and calls >= 2:
                break
        best = min(best, elapsed / calls)
    return best


def main():
    rng = np.random.default_rng(7)
    for n in (2000, 20000, 200000, 2000000):
        t = np.arange(n) / 2000.0
        axis = ((1 + 0.5 * np.cos(2 * np.pi * 37 * t)) * np.cos(2 * np.pi * 700 * t)
                + 0.8 * np.sin(2 * np.pi * 50 * t) + rng.normal(0, 0.3, n)).astype(np.float32)
        print(n, seconds_per_call(axis), flush=True)


if __name__ == "__main__":
    main()
