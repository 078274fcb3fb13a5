/*
 * Turns float rows into dlib column vectors of a fixed length and standardises them feature by
 * feature. The mean and deviation that compute_scaler derives are what scale_with and scale_all
 * apply. Nothing is kept between calls, so the caller holds both vectors and must pass the same
 * pair for later samples.
 */
#include "classifier/SampleScaling.h"

#include <cmath>
#include <utility>

namespace sample_scaling {

Sample to_sample(const std::vector<float> &row, int dim)
{
    Sample sample(dim);
    for (int i = 0; i < dim; ++i)
        sample(i) = size_t(i) < row.size() ? double(row[i]) : 0.0;
    return sample;
}

bool compute_scaler(const std::vector<Sample> &samples, int dim, std::vector<double> &mean,
                    std::vector<double> &deviation)
{
    if (samples.empty())
        return false;
    const double n = double(samples.size());
    std::vector<double> m(dim, 0.0), s(dim, 0.0);
    // Reads x(i) without a length check, so every sample needs at least dim values, as to_sample
    // gives.
    for (const Sample &x : samples)
        for (int i = 0; i < dim; ++i)
            m[i] += x(i);
    for (double &v : m)
        v /= n;
    for (const Sample &x : samples)
        for (int i = 0; i < dim; ++i)
            s[i] += (x(i) - m[i]) * (x(i) - m[i]);
    // Divides by n - 1: values 1 and 3 have mean 2 and squared sum 2, giving sqrt(2 / 1), about
    // 1.414.
    for (double &v : s) {
        // One sample has no spread: only centre it, as for a constant feature.
        v = samples.size() > 1 ? std::sqrt(v / (n - 1)) : 1.0;
        // Keeps scale_with, which divides unchecked, from blowing up a nearly constant feature.
        if (v < 1e-8)
            v = 1.0;
    }
    mean = std::move(m);
    deviation = std::move(s);
    return true;
}

Sample scale_with(const Sample &x, const std::vector<double> &mean,
                  const std::vector<double> &deviation, int dim)
{
    Sample scaled(dim);
    for (int i = 0; i < dim; ++i) {
        const double value = i < x.size() ? x(i) : 0.0;
        scaled(i) = size_t(i) < mean.size() && size_t(i) < deviation.size()
                        ? (value - mean[i]) / deviation[i]
                        : value;
    }
    return scaled;
}

std::vector<Sample> scale_all(const std::vector<Sample> &samples, const std::vector<double> &mean,
                              const std::vector<double> &deviation, int dim)
{
    std::vector<Sample> scaled;
    scaled.reserve(samples.size());
    // Input order is kept, so labels held by index still match.
    for (const Sample &x : samples)
        scaled.push_back(scale_with(x, mean, deviation, dim));
    return scaled;
}

} // namespace sample_scaling
