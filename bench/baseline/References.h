#pragma once
// The two simple label-free references the detector is measured beside, per file of a bearing.

#include <vector>

// Horizontal envelope RMS above twice its median over the first baselineFiles files.
std::vector<bool> aboveTwiceMedianRms(const std::vector<std::vector<double>> &rows,
                                      int baselineFiles);
// Hotelling's T-squared of the logarithms of the two axes' twenty features (the third repeats
// the first) against the first baselineFiles files' mean and sample covariance, above the
// chi-square limit of twenty degrees of freedom at alpha = 0.01. Empty when the covariance is
// singular.
std::vector<bool> aboveChiSquareT2(const std::vector<std::vector<double>> &rows, int baselineFiles);
