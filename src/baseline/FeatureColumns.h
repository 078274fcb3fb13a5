#pragma once
// How the baseline reads each column of a feature row: every column is compared as the
// logarithm of value + offset (the features are positive and spread over decades), and the
// energy-like ones also as ratios.

#include <vector>

struct FeatureColumns
{
    std::vector<bool> energy;   // energies and amplitudes: the ratio part's columns
    std::vector<double> offset; // added before the logarithm so the value is positive

    int size() const { return int(energy.size()); }
};

// The stored row: the ten envelope features per axis, axis after axis. RMS, peak, mean,
// standard deviation and total energy are energies; the kurtosis is the excess one (at least
// -2), so 3 is added to read it as the moment ratio.
inline FeatureColumns storedRowColumns(int axes)
{
    const bool energy[] = {true, true, true, true, false, false, false, false, false, true};
    FeatureColumns columns;
    for (int a = 0; a < axes; ++a)
        for (int f = 0; f < 10; ++f) {
            columns.energy.push_back(energy[f]);
            columns.offset.push_back(f == 4 ? 3.0 : 0.0);
        }
    return columns;
}
