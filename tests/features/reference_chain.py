#!/usr/bin/env python3
"""Independent numpy/scipy model of the envelope feature chain, in double precision.

    reference_chain.py FILE...                 one JSON line per file: the ten features per axis
    reference_chain.py --envelopes DIR FILE... also writes DIR/<file name>.<axis>.f64 envelopes
    reference_chain.py --design                the table sets next to scipy's Butterworth design
    reference_chain.py --settings RATE,HP,LOW,HIGH [--envelopes DIR] FILE...
                                               the same for other settings, scipy's fourth-order
                                               designs run as second-order sections

Raw files hold 240-byte blocks of 20 little-endian float32 X, Y, Z triples; trailing bytes
after the last whole block are ignored. Importable by benchmarks (features_of, read_axes).
"""
import json
import os
import sys

import numpy as np
from scipy import signal as sps

SAMPLE_RATE = 2000

# The stored sets, as single-precision values (fourth-order designs for 2000 Hz).
HIGHPASS = (
    np.array([0.432846636, -1.73138654, 2.59707975, -1.73138654, 0.432846636], np.float32),
    np.array([1, -2.36951303, 2.31398845, -1.05466545, 0.187379494], np.float32),
)
BANDPASS = (
    np.array([0.0465829112, 0, -0.18633163, 0, 0.279497445, 0, -0.18633163, 0, 0.0465829112],
             np.float32),
    np.array([1, 3.47439551, 5.54673529, 5.71826696, 4.38885355, 2.46412349, 0.926287711,
              0.220252246, 0.0301188808], np.float32),
)


def read_axes(path):
    raw = np.fromfile(path, dtype="<f4")
    groups = (raw.size * 4 // 240) * 20
    triples = raw[: groups * 3].reshape(groups, 3)
    return [triples[:, axis].copy() for axis in range(3)]


def zero_phase(b, a, x):
    """Odd reflection by 3 * (max(len) - 1), zero-state forward and backward filtering."""
    if len(x) < 100:
        return x
    pad = 3 * (max(len(a), len(b)) - 1)
    if pad == 0:
        return sps.lfilter(b, a, x)
    head = 2 * x[0] - x[pad:0:-1]
    tail = 2 * x[-1] - x[-2:-pad - 2:-1]
    extended = np.concatenate((head, x, tail))
    forward = sps.lfilter(b, a, extended)
    backward = sps.lfilter(b, a, forward[::-1])[::-1]
    return backward[pad:pad + len(x)]


def zero_phase_sections(sos, x):
    """zero_phase for second-order sections: the same reflection (3 * the order), zero state."""
    if len(x) < 100:
        return x
    pad = 3 * 2 * len(sos)
    head = 2 * x[0] - x[pad:0:-1]
    tail = 2 * x[-1] - x[-2:-pad - 2:-1]
    extended = np.concatenate((head, x, tail))
    forward = sps.sosfilt(sos, extended)
    backward = sps.sosfilt(sos, forward[::-1])[::-1]
    return backward[pad:pad + len(x)]


def sections_chain(rate, highpass, low, high):
    """The filtering of the chain at these settings, in double through scipy's own designs."""
    high_sos = sps.butter(4, highpass, "highpass", fs=rate, output="sos")
    band_sos = sps.butter(4, [low, high], "bandpass", fs=rate, output="sos")
    return lambda x: zero_phase_sections(band_sos, zero_phase_sections(high_sos, x))


def envelope(x):
    """Magnitude of the inverse of the one-sided spectrum, positive bins at unit weight."""
    n = len(x)
    spectrum = np.fft.fft(x)
    spectrum[n // 2 + 1:] = 0
    if n % 2 == 0:
        spectrum[n // 2] *= 0.5
    return np.abs(np.fft.ifft(spectrum))


def envelope_spectrum(env):
    n = len(env)
    if n < 2:
        return np.zeros(0), np.zeros(0)
    amplitudes = 2.0 / n * np.abs(np.fft.fft(env - env.mean()))[: n // 2]
    return np.arange(n // 2) * SAMPLE_RATE / n, amplitudes


def time_domain(env):
    n = len(env)
    if n < 100:
        return [0.0] * 8
    mean = env.mean()
    rms = np.sqrt(np.mean(env ** 2))
    peak = env.max()
    var = max(np.var(env, ddof=1), 0.0)
    kurtosis = np.mean((env - mean) ** 4) / var ** 2 - 3 if var > 1e-10 else 0.0
    mean_abs = np.mean(np.abs(env))
    mean_sqrt = np.mean(np.sqrt(np.abs(env)))
    return [
        rms, peak, mean, np.sqrt(var), kurtosis,
        peak / rms if rms > 1e-10 else 0.0,
        peak / mean_sqrt ** 2 if mean_sqrt > 1e-10 else 0.0,
        peak / mean_abs if mean_abs > 1e-10 else 0.0,
    ]


def default_chain(x):
    return zero_phase(*BANDPASS, zero_phase(*HIGHPASS, x))


_filters = default_chain


def envelope_of(axis):
    return envelope(_filters(np.asarray(axis, np.float64)))


def features_of(axis):
    """The ten features of one axis; all zero for an empty one."""
    if len(axis) == 0:
        return [0.0] * 10
    env = envelope_of(axis)
    frequencies, amplitudes = envelope_spectrum(env)
    spectral = [0.0, 0.0]
    if amplitudes.size:
        weight = amplitudes.sum()
        spectral = [float(np.dot(frequencies, amplitudes) / weight) if weight > 0 else 0.0,
                    float(np.dot(amplitudes, amplitudes))]
    return [float(v) for v in time_domain(env)] + spectral


def design():
    high = sps.butter(4, 200, "highpass", fs=SAMPLE_RATE)
    band = sps.butter(4, [500, 900], "bandpass", fs=SAMPLE_RATE)
    return {
        "highpass": {"b": list(high[0]), "a": list(high[1])},
        "bandpass": {"b": list(band[0]), "a": list(band[1])},
    }


def main(argv):
    if argv == ["--design"]:
        print(json.dumps(design()))
        return 0
    global SAMPLE_RATE, _filters
    if len(argv) >= 2 and argv[0] == "--settings":
        rate, highpass, low, high = (int(v) for v in argv[1].split(","))
        SAMPLE_RATE, _filters = rate, sections_chain(rate, highpass, low, high)
        argv = argv[2:]
    envelope_dir = None
    if len(argv) >= 2 and argv[0] == "--envelopes":
        envelope_dir, argv = argv[1], argv[2:]
    for path in argv:
        axes = read_axes(path)
        if envelope_dir:
            for name, axis in zip("xyz", axes):
                out = os.path.join(envelope_dir, "%s.%s.f64" % (os.path.basename(path), name))
                envelope_of(axis).astype("<f8").tofile(out)
        print(json.dumps({"file": path, "features": [features_of(axis) for axis in axes]}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
