#pragma once
// The fast kurtogram: spectral kurtosis of a signal over a dyadic bank of bands, levels 0, 1,
// 1.6, 2, 2.6, ... (level k halves [0, Nyquist] k times; level k.6 cuts it in 3 * 2^(k-1)).
// A band where a machine's structure rings at each impact of a defect carries an impulsive
// envelope, and so a high kurtosis, while steady tones and noise stay near 0.

#include <cstddef>
#include <vector>

struct KurtogramBand
{
    double level; // 0, 1, 1.6, 2, ...
    double lowHz; // band edges
    double highHz;
    double kurtosis; // mean over the signals given
};

class Kurtogram
{
public:
    // Requires: rate > 0. Levels go as deep as every band of the shortest signal keeps
    // kMinBins spectrum bins, to at most level kMaxLevel.
    explicit Kurtogram(double rate);

    // Adds one signal; those shorter than 2 * kMinBins samples are left out.
    void add(const std::vector<float> &signal);
    // Ensures: every band of every level with its kurtosis averaged over the signals added,
    // level by level from 0, low bands first; empty when no signal was added.
    std::vector<KurtogramBand> bands() const;

    static constexpr int kMinBins = 64;
    // Below this kurtosis a band holds noise and steady tones (about 0, a tone -1), not impacts.
    static constexpr double kImpulsive = 1.0;
    static constexpr int kMaxLevel = 8;

private:
    struct Level
    {
        double level;
        int count; // bands
    };
    std::vector<Level> levelsFor(std::size_t samples) const;

    double rate;
    // Per signal: the kurtosis of every band of every level it reached.
    std::vector<std::vector<double>> perSignal;
    std::vector<std::vector<KurtogramBand>> layout;
};
