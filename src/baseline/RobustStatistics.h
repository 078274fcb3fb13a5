#pragma once
// The numerics the baseline is learned with: robust location and spread, the shrunk
// correlation and its inverse. Plain functions on dense row-major data; no state.

#include <vector>

namespace robust {

// Median of values (copied, so the caller's order stays). Requires: values not empty.
double median(std::vector<double> values);
// The q-quantile by linear interpolation between order statistics. Requires: values not empty,
// 0 <= q <= 1.
double quantile(std::vector<double> values, double q);

// The shrinkage intensity towards the identity of the correlation of rows (n x p, each column
// already centred and divided by its standard deviation), estimated from the rows themselves
// (the unbiased variance of each sample correlation against their squares), in [0, 1].
// Requires: n >= 2.
double correlationShrinkage(const std::vector<double> &standardised, int n, int p);

// (1 - lambda) R + lambda I of the standardised rows, row-major p x p, unit diagonal.
std::vector<double> shrunkCorrelation(const std::vector<double> &standardised, int n, int p,
                                      double lambda);

// Ensures: true with the inverse of the symmetric positive-definite p x p matrix a (row-major)
// by its Cholesky factor; false when a pivot is not positive (a not positive definite).
bool invertPositiveDefinite(const std::vector<double> &a, int p, std::vector<double> &inverse);

} // namespace robust
