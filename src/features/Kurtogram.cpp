/*
 * Scores how impulsive each frequency band of a set of signals is, then averages the scores over
 * the signals. add transforms a signal once, cuts its spectrum into the bands of levelsFor and
 * turns each slice back into a complex envelope, whose fourth moment gives the score. perSignal
 * holds the scores as flat lists and layout the bands of the shallowest signal so far; bands pairs
 * the two by position.
 */
#include "features/Kurtogram.h"

#include "features/FeatureExtractor.h"

#include <algorithm>
#include <cmath>
#include <complex>

Kurtogram::Kurtogram(double rate) : rate(rate) {}

std::vector<Kurtogram::Level> Kurtogram::levelsFor(std::size_t samples) const
{
    const std::size_t bins = samples / 2;
    std::vector<Level> levels{{0.0, 1}};
    for (int k = 1; k <= kMaxLevel; ++k) {
        // Counts rise 2, 3, 4, 6, 8, so the first level too fine ends the search: 1000 samples
        // give 500 bins, 6 bands keep 83 each, 8 would keep 62, and level 2.6 is the last.
        for (const Level l : {Level{double(k), 1 << k}, Level{k + 0.6, 3 << (k - 1)}}) {
            if (l.level > kMaxLevel || bins / std::size_t(l.count) < std::size_t(kMinBins))
                return levels;
            levels.push_back(l);
        }
    }
    return levels;
}

void Kurtogram::add(const std::vector<float> &signal)
{
    const std::size_t n = signal.size();
    if (n < 2 * std::size_t(kMinBins))
        return;
    // The cut-offs and the order play no part in the two transforms used here.
    const FeatureExtractor transforms(int(std::lround(rate)), 200, 500, 900, 4);
    double mean = 0;
    for (float v : signal)
        mean += v;
    mean /= double(n);
    std::vector<float> centred(signal);
    for (float &v : centred)
        v = float(v - mean);
    const std::vector<std::complex<float>> spectrum = transforms.compute_fft(centred);
    if (spectrum.size() != n)
        return;

    std::vector<Level> levels = levelsFor(n);
    std::vector<double> values;
    std::vector<std::vector<KurtogramBand>> bandsOfLevels;
    for (const Level &l : levels) {
        std::vector<KurtogramBand> row;
        for (int i = 0; i < l.count; ++i) {
            // Neighbours share an edge, so no bin falls in two bands: with n = 1000 and 3 bands
            // the first two take bins [0, 167) and [167, 334).
            const double low = rate / 2 * i / l.count, high = rate / 2 * (i + 1) / l.count;
            // Bins [first, last) of the band: the positive half of an analytic band signal,
            // whose inverse transform is its complex envelope at the band's own rate.
            const std::size_t first = std::size_t(std::ceil(low * double(n) / rate));
            const std::size_t last =
                std::min(n / 2 + 1, std::size_t(std::ceil(high * double(n) / rate)));
            std::vector<std::complex<float>> band(spectrum.begin() + std::ptrdiff_t(first),
                                                  spectrum.begin() + std::ptrdiff_t(last));
            const std::vector<std::complex<float>> envelope = transforms.compute_ifft(band);
            double m2 = 0, m4 = 0;
            for (const auto &c : envelope) {
                const double p = std::norm(std::complex<double>(c));
                m2 += p;
                m4 += p * p;
            }
            m2 /= double(envelope.size());
            m4 /= double(envelope.size());
            // A circular Gaussian envelope gives E|c|^4 = 2 (E|c|^2)^2.
            const double kurtosis = m2 > 0 ? m4 / (m2 * m2) - 2.0 : 0.0;
            values.push_back(kurtosis);
            row.push_back({l.level, low, high, kurtosis});
        }
        bandsOfLevels.push_back(row);
    }
    // Band edges depend on the rate alone, so a shorter signal's list matches the start of a
    // longer one's.
    if (perSignal.empty() || bandsOfLevels.size() < layout.size())
        layout = bandsOfLevels;
    perSignal.push_back(values);
}

std::vector<KurtogramBand> Kurtogram::bands() const
{
    std::vector<KurtogramBand> out;
    if (perSignal.empty())
        return out;
    // Every signal reached at least the levels of the shortest; deeper ones are not shown.
    std::size_t index = 0;
    for (const auto &row : layout) {
        for (KurtogramBand b : row) {
            double sum = 0;
            for (const auto &values : perSignal)
                sum += values[index];
            b.kurtosis = sum / double(perSignal.size());
            out.push_back(b);
            ++index;
        }
    }
    return out;
}
