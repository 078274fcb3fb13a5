#pragma once
// Which columns of a stored feature row (the ten envelope features per axis, axis after axis)
// are energies or amplitudes: those the baseline compares as ratios.

#include <vector>

// RMS, peak, mean, standard deviation and total energy of each axis's envelope; the shape
// factors, kurtosis and centroid are not energies.
inline std::vector<bool> energyColumns(int axes)
{
    const bool perAxis[] = {true, true, true, true, false, false, false, false, false, true};
    std::vector<bool> marks;
    for (int a = 0; a < axes; ++a)
        marks.insert(marks.end(), std::begin(perAxis), std::end(perAxis));
    return marks;
}
