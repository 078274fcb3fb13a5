// The measures' spectrum and sums against a plain double computation, at lengths that leave the
// lane loops a remainder (odd, even, not a multiple of four) and at the file's usual length.

#include "features/PhysicalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 2000;

std::vector<float> signal(std::size_t n)
{
    // Seeded with the length, so each length gets the same samples on every run.
    std::mt19937 rng{static_cast<unsigned>(n)};
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = float(0.4 + std::sin(2 * M_PI * 130.0 * double(i) / kRate) + noise(rng));
    x[n - 1] = 3.5; // the peak in the last sample, past the lanes when n is not a multiple of 4
    return x;
}

// The one-sided periodic-Hann power of x less its mean, by the definition's sum.
std::vector<double> referencePower(const std::vector<float> &x)
{
    const std::size_t n = x.size();
    double mean = 0;
    for (const float v : x)
        mean += v;
    mean /= double(n);
    // Bin 0 stays zero because the mean is removed.
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t k = 1; k <= n / 2; ++k) {
        std::complex<double> bin = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Periodic form: the divisor is n, not n - 1.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
            bin += w * (x[i] - mean) * std::polar(1.0, -2 * M_PI * double(k * i) / double(n));
        }
        // The Nyquist bin has no mirror image, so it is not doubled. Only an even n has one: for
        // 17 the last k is 8, and 16 is not 17.
        const bool nyquist = 2 * k == n;
        // The squared Hann weights sum to 3n/8. With this scale a sine of amplitude A centred on a
        // bin well inside the band has powers adding up to A * A / 2, its mean square.
        power[k] = (nyquist ? 1.0 : 2.0) * std::norm(bin) / (double(n) * 3.0 * double(n) / 8.0);
    }
    return power;
}

class MeasureLengths : public ::testing::TestWithParam<std::size_t>
{
};

// The reference sums n terms for each of n / 2 bins, about 200 million at 20000 samples, which
// sets the cost of this test.
TEST_P(MeasureLengths, SpectrumAndSumsMatchAPlainComputation)
{
    const std::size_t n = GetParam();
    const std::vector<float> x = signal(n);
    const std::vector<double> expected = referencePower(x);

    PowerSpectrum spectrum;
    ASSERT_TRUE(powerSpectrum(x.data(), n, kRate, spectrum));
    ASSERT_EQ(spectrum.power.size(), expected.size());
    const double top = *std::max_element(expected.begin(), expected.end());
    // The tolerance is relative to the strongest bin, as a bin near zero could not meet one
    // relative to itself.
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(spectrum.power[k], expected[k], 1e-5 * top) << "bin " << k;

    MeasureRequest request;
    request.sampleRate = kRate;
    request.units = SampleUnits::MetresPerSecond2;
    AxisMeasures m;
    QString error;
    ASSERT_TRUE(measureAxis(x, request, m, error)) << error.toStdString();

    double mean = 0, low = x[0], high = x[0];
    for (const float v : x) {
        mean += v;
        low = std::min<double>(low, v);
        high = std::max<double>(high, v);
    }
    mean /= double(n);
    double squares = 0;
    for (const float v : x)
        squares += (v - mean) * (v - mean);
    const double rmsG = std::sqrt(squares / double(n)) / kStandardGravity;
    EXPECT_NEAR(m.accelRmsG, rmsG, 1e-6 * rmsG);
    // The peak is the larger excursion from the mean on either side, not the largest absolute
    // sample; the offset of 0.4 in the signal tells the two apart.
    EXPECT_NEAR(m.accelPeakG, std::max(high - mean, mean - low) / kStandardGravity, 1e-6);

    const double binHz = double(kRate) / double(n);
    double velocity = 0;
    for (std::size_t k = 1; k < expected.size(); ++k) {
        const double hz = double(k) * binHz;
        // The upper limit comes from the result under test, so this checks the sum within the band
        // but not where the band ends. Dividing acceleration by 2 pi f gives velocity, and 1000
        // turns metres into millimetres; at 100 Hz the factor is about 1.59, squared because these
        // are powers.
        if (hz >= kVelocityLowHz && hz <= m.velocityTopHz)
            velocity += expected[k] * std::pow(1000.0 / (2 * M_PI * hz), 2);
    }
    EXPECT_NEAR(m.velocityRms, std::sqrt(velocity), 1e-5 * std::sqrt(velocity));
}

// The remainders modulo 4 are 0, 1, 2, 3, 1, 2, 3, 1, 2 and 0, so each occurs at least twice, at
// short and at longer lengths.
INSTANTIATE_TEST_SUITE_P(Lengths, MeasureLengths,
                         ::testing::Values(16, 17, 18, 19, 21, 22, 203, 2001, 2002, 20000));

} // namespace
