/*
 * Builds the inputs and does the measuring for the feature-chain tests. The generators put sample
 * i at time i / kRate, and fitTone reads its input on that same clock, so a phase given to tone
 * comes back as the fitted phase. No state is kept between calls.
 */
#include "FeatureTestSupport.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace featuretest {

// Coefficients are listed from delay 0 upward, numerator first, with a[0] = 1. Fourth order takes
// five taps here; the band-pass needs nine because the transformation to a band doubles the order.
const Coeffs kStoredHighPass = {
    {0.432846636f, -1.73138654f, 2.59707975f, -1.73138654f, 0.432846636f},
    {1.0f, -2.36951303f, 2.31398845f, -1.05466545f, 0.187379494f}};
const Coeffs kStoredBandPass = {{0.0465829112f, 0.0f, -0.18633163f, 0.0f, 0.279497445f, 0.0f,
                                 -0.18633163f, 0.0f, 0.0465829112f},
                                {1.0f, 3.47439551f, 5.54673529f, 5.71826696f, 4.38885355f,
                                 2.46412349f, 0.926287711f, 0.220252246f, 0.0301188808f}};

std::vector<float> tone(std::size_t n, double hz, double amplitude, double phase)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = float(amplitude * std::cos(2 * M_PI * hz * double(i) / kRate + phase));
    return x;
}

std::vector<float> modulatedTone(std::size_t n, double carrier, double modulation, double depth)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        x[i] = float((1 + depth * std::cos(2 * M_PI * modulation * t)) *
                     std::cos(2 * M_PI * carrier * t));
    }
    return x;
}

std::vector<float> noise(std::size_t n, unsigned seed, double sigma)
{
    // A fresh generator per call makes equal arguments repeat the same samples. The normal
    // distribution's algorithm is left to the standard library, so the values may differ between
    // platforms.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<float> x(n);
    for (float &v : x)
        v = float(normal(rng));
    return x;
}

ToneFit fitTone(const std::vector<float> &x, double hz, std::size_t first, std::size_t last)
{
    double c = 0, s = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double w = 2 * M_PI * hz * double(i) / kRate;
        c += x[i] * std::cos(w);
        s += x[i] * std::sin(w);
    }
    // Since A cos(w + p) = A cos p cos w - A sin p sin w, whole periods give c = A cos p and s =
    // -A sin p, hence the minus in atan2. An empty range would divide by zero.
    const double m = double(last - first);
    c *= 2 / m;
    s *= 2 / m;
    return {std::hypot(c, s), std::atan2(-s, c)};
}

std::array<float, 10> fields(const SignalFeatures &f)
{
    return {f.Envelope_RMS,
            f.Envelope_Peak,
            f.Envelope_Mean,
            f.Envelope_Std,
            f.Envelope_Kurtosis,
            f.Envelope_CrestFactor,
            f.Envelope_ClearanceFactor,
            f.Envelope_ImpulseFactor,
            f.Envelope_SpectralCentroid,
            f.Envelope_TotalEnergy};
}

double maxAbsDiff(const std::vector<float> &a, const std::vector<float> &b)
{
    double worst = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

double maxAbs(const std::vector<float> &x)
{
    double worst = 0;
    for (float v : x)
        worst = std::max(worst, std::fabs(double(v)));
    return worst;
}

} // namespace featuretest
