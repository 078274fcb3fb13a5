"""The fast kurtogram in double precision, written from its published definition.

A signal is split by a tree of quasi-analytic band-pass filters: at each binary level every band
goes through two complex FIR filters (the low-pass prototype moved to the middle of the lower and
the upper half of the band) and is decimated by 2; each band of level k is also split in three
(the prototype moved to the middles of its thirds, decimated by 3), which gives level k + 0.6.
The spectral kurtosis of a band is that of its complex envelope c: E|c|^4 / (E|c|^2)^2 - 2, 0 for
Gaussian noise. Level 0 is the whole band [0, Nyquist], the analytic signal.

Frequencies here are in units of the band's own rate: a band signal covers [0, 1/2) of it.
"""
import numpy as np
from scipy import signal as sps

TAPS = 64  # prototype length: transition bands about a tenth of a sub-band wide
MIN_BINS = 64
MAX_LEVEL = 8


def _prototype(parts):
    """Low-pass cut at half of one part's width: a band of width 1/2 split in `parts`."""
    return sps.firwin(TAPS, 1.0 / (2 * parts) / 2, fs=1.0)


def _split(c, parts):
    """The `parts` sub-bands of band signal c, each decimated by `parts` and shifted back to
    [0, 1/2) of its new rate."""
    h = _prototype(parts)
    n = np.arange(TAPS)
    out = []
    for i in range(parts):
        centre = (2 * i + 1) / (4.0 * parts)
        # Circular convolution: the signal taken as one period, so no level loses its ends.
        kernel = np.zeros(c.size, complex)
        kernel[:TAPS] = h * np.exp(2j * np.pi * centre * n)
        filtered = np.fft.ifft(np.fft.fft(c) * np.fft.fft(kernel))
        decimated = filtered[::parts]
        # After decimation the band starts at i/2 of the new rate (mod 1); move it to 0.
        start = (i / 2.0) % 1.0
        out.append(decimated * np.exp(-2j * np.pi * start * np.arange(decimated.size)))
    return out


def _complex_kurtosis(c):
    c = c - c.mean()
    p = np.abs(c) ** 2
    m2 = p.mean()
    return float((p ** 2).mean() / m2 ** 2 - 2.0) if m2 > 0 else 0.0


def levels_for(samples):
    """(level, band count) as deep as every band keeps MIN_BINS spectrum bins of the signal."""
    bins = samples // 2
    levels = [(0.0, 1)]
    for k in range(1, MAX_LEVEL + 1):
        for level, count in ((float(k), 2 ** k), (round(k + 0.6, 1), 3 * 2 ** (k - 1))):
            if level > MAX_LEVEL or bins // count < MIN_BINS:
                return levels
            levels.append((level, count))
    return levels


def kurtogram(x, levels=None):
    """{level: [kurtosis of each band, low band first]} of the real signal x."""
    x = np.asarray(x, np.float64)
    levels = levels or levels_for(x.size)
    wanted = {level for level, _ in levels}
    # The analytic signal is the band [0, 1/2) at level 0; the tree starts from it.
    analytic = sps.hilbert(x - x.mean())
    out = {0.0: [_complex_kurtosis(analytic)]}
    binary = [analytic]  # the bands of binary level k
    k = 0
    while True:
        # Level k + 1.6 splits each band of level k in three.
        if round(k + 1.6, 1) in wanted:
            out[round(k + 1.6, 1)] = [_complex_kurtosis(b) for c in binary for b in _split(c, 3)]
        if float(k + 1) not in wanted:
            break
        binary = [b for c in binary for b in _split(c, 2)]
        out[float(k + 1)] = [_complex_kurtosis(b) for b in binary]
        k += 1
    return {level: out[level] for level, _ in levels if level in out}


def band_edges(level, index, count, rate):
    return rate / 2.0 * index / count, rate / 2.0 * (index + 1) / count
