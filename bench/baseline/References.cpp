/*
 * Gives one flag per row, judged against limits drawn from the first baselineFiles rows: either a
 * multiple of one column's median or a distance from the mean of the log features. The baseline
 * rows are flagged too, and single rows are judged alone, so persistence is left to the caller.
 */
#include "References.h"

#include "baseline/RobustStatistics.h"

#include <cmath>

namespace {

// Leaves out the third axis: its columns repeat the first axis, and such duplicates would make the
// covariance singular.
constexpr int kFeatures = 20;
constexpr double kChiSquare20At99 = 37.5662; // chi-square quantile 0.99, 20 degrees of freedom

} // namespace

std::vector<bool> aboveTwiceMedianRms(const std::vector<std::vector<double>> &rows,
                                      int baselineFiles)
{
    std::vector<double> start;
    for (int i = 0; i < baselineFiles; ++i)
        start.push_back(rows[i][0]);
    const double limit = 2.0 * robust::median(start);
    std::vector<bool> above;
    for (const auto &row : rows)
        above.push_back(row[0] > limit);
    return above;
}

std::vector<bool> aboveChiSquareT2(const std::vector<std::vector<double>> &rows, int baselineFiles)
{
    const int n = baselineFiles, p = kFeatures;
    auto logs = [&](const std::vector<double> &row, int j) {
        // The floor keeps the logarithm finite for a zero feature, and fabs lets negative ones in,
        // so 3 and -3 count the same.
        return std::log(std::max(std::fabs(row[j]), 1e-12));
    };
    std::vector<double> mean(p, 0.0), cov(std::size_t(p) * p, 0.0), inverse;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < p; ++j)
            mean[j] += logs(rows[k], j) / n;
    // A second pass, because the deviations need the finished means.
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j)
                cov[i * p + j] +=
                    (logs(rows[k], i) - mean[i]) * (logs(rows[k], j) - mean[j]) / (n - 1);
    if (!robust::invertPositiveDefinite(cov, p, inverse))
        return {};
    std::vector<bool> above;
    std::vector<double> d(p);
    for (const auto &row : rows) {
        for (int j = 0; j < p; ++j)
            d[j] = logs(row, j) - mean[j];
        double t2 = 0.0;
        // The squared distance weighted by the inverse covariance, so a deviation counts for more
        // in a direction where the baseline varied little.
        for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j)
                t2 += d[i] * inverse[i * p + j] * d[j];
        above.push_back(t2 > kChiSquare20At99);
    }
    return above;
}
