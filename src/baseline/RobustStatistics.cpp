/*
 * Supplies the order statistics and the matrix steps a baseline fit is made of. The matrix
 * functions form a chain: correlationShrinkage estimates lambda from standardised rows,
 * shrunkCorrelation builds the matrix with it, and invertPositiveDefinite factors and inverts that
 * matrix. A false from the last step tells the caller to try again with a larger lambda.
 */
#include "baseline/RobustStatistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace robust {

double median(std::vector<double> values)
{
    return quantile(std::move(values), 0.5);
}

double quantile(std::vector<double> values, double q)
{
    assert(!values.empty() && q >= 0.0 && q <= 1.0);
    std::sort(values.begin(), values.end());
    // Ten values and q = 0.95 give position 8.55, so the result lies 55 % of the way from the
    // ninth sorted value to the tenth. At q = 1 low is already the last index, hence the cap on
    // high.
    const double at = q * double(values.size() - 1);
    const std::size_t low = std::size_t(std::floor(at));
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (at - double(low)) * (values[high] - values[low]);
}

double correlationShrinkage(const std::vector<double> &w, int n, int p)
{
    assert(n >= 2);
    // Schaefer and Strimmer's intensity for the identity target: the summed variance of the
    // off-diagonal sample correlations over their summed squares.
    double variance = 0.0, squares = 0.0;
    const double nn = double(n);
    for (int i = 0; i < p; ++i)
        for (int j = i + 1; j < p; ++j) {
            double mean = 0.0;
            for (int k = 0; k < n; ++k)
                mean += w[k * p + i] * w[k * p + j];
            mean /= nn;
            double spread = 0.0;
            for (int k = 0; k < n; ++k) {
                const double d = w[k * p + i] * w[k * p + j] - mean;
                spread += d * d;
            }
            variance += nn / ((nn - 1) * (nn - 1) * (nn - 1)) * spread;
            // The columns were scaled with n - 1 in their variance but mean divides by n; this
            // turns it into the same sample correlation that shrunkCorrelation computes.
            const double r = mean * nn / (nn - 1);
            squares += r * r;
        }
    // A single column has no pairs, and the ratio below would be 0 / 0.
    if (squares <= 0.0)
        return 1.0;
    return std::clamp(variance / squares, 0.0, 1.0);
}

std::vector<double> shrunkCorrelation(const std::vector<double> &w, int n, int p, double lambda)
{
    std::vector<double> r(std::size_t(p) * p, 0.0);
    for (int i = 0; i < p; ++i)
        for (int j = i; j < p; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += w[k * p + i] * w[k * p + j];
            // The diagonal is set, not summed: a constant column standardises to zeros, and a
            // summed 0 there would make the matrix singular.
            const double value = i == j ? 1.0 : (1.0 - lambda) * sum / double(n - 1);
            r[i * p + j] = r[j * p + i] = value;
        }
    return r;
}

bool invertPositiveDefinite(const std::vector<double> &a, int p, std::vector<double> &inverse)
{
    std::vector<double> l(std::size_t(p) * p, 0.0);
    for (int j = 0; j < p; ++j) {
        double d = a[j * p + j];
        for (int k = 0; k < j; ++k)
            d -= l[j * p + k] * l[j * p + k];
        // Written as a negation so that a NaN pivot is refused too. inverse is still untouched at
        // this point.
        if (!(d > 0.0))
            return false;
        l[j * p + j] = std::sqrt(d);
        for (int i = j + 1; i < p; ++i) {
            double s = a[i * p + j];
            for (int k = 0; k < j; ++k)
                s -= l[i * p + k] * l[j * p + k];
            l[i * p + j] = s / l[j * p + j];
        }
    }
    // inverse = L^-T L^-1, column by column through the two triangular solves.
    inverse.assign(std::size_t(p) * p, 0.0);
    std::vector<double> y(p);
    for (int c = 0; c < p; ++c) {
        // Forward solve of L y = e, with e the unit vector of column c.
        for (int i = 0; i < p; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (int k = 0; k < i; ++k)
                s -= l[i * p + k] * y[k];
            y[i] = s / l[i * p + i];
        }
        // Solves with L transposed, hence l[k * p + i]; it runs upwards because row i needs the
        // results of the rows below it.
        for (int i = p - 1; i >= 0; --i) {
            double s = y[i];
            for (int k = i + 1; k < p; ++k)
                s -= l[k * p + i] * inverse[k * p + c];
            inverse[i * p + c] = s / l[i * p + i];
        }
    }
    return true;
}

} // namespace robust
