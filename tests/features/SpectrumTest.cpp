/*
 * Checks the extractor's transforms, envelope and envelope spectrum against values found
 * independently: a direct double-precision DFT, closed forms, and tones that fill a whole number
 * of periods so that their energy stays in one bin. Signals come from the shared noise and tone
 * helpers, and each test builds its own extractor. Tolerances mostly scale with the signal or its
 * spectrum, because the error of a float transform does too.
 */
#include "FeatureTestSupport.h"

#include "features/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace featuretest;

namespace {

using Spectrum = std::vector<std::complex<float>>;

// Direct DFT in double, sign -1.
std::vector<std::complex<double>> directDft(const std::vector<float> &x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> X(n);
    // The product k * i is reduced modulo n before it becomes an angle. The factor has period n,
    // so its value is unchanged, and the angle stays below one turn, where it loses no accuracy:
    // for n = 1000 and k = i = 999, 998001 becomes 1.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < n; ++i)
            X[k] += double(x[i]) * std::polar(1.0, -2 * M_PI * double((k * i) % n) / double(n));
    return X;
}

TEST(Transforms, EmptyInputGivesEmptyOutput)
{
    const FeatureExtractor fe;
    EXPECT_TRUE(fe.compute_fft({}).empty());
    EXPECT_TRUE(fe.compute_ifft({}).empty());
    EXPECT_TRUE(fe.hilbert_transform({}).empty());
}

// Float transforms of length N carry errors of a few ulps times log N of the largest value.
TEST(Transforms, ForwardIsTheUnscaledDftAndInverseUndoesIt)
{
    const FeatureExtractor fe;
    for (std::size_t n : {1u, 2u, 3u, 7u, 20u, 60u, 97u, 1000u, 1024u}) {
        SCOPED_TRACE(n);
        std::vector<float> x = noise(n, unsigned(n) + 1);
        // An impulse at sample 0 has phase factor 1 in every bin, so this adds 2 to the real part
        // of the whole spectrum.
        x[0] += 2.0f;
        const Spectrum X = fe.compute_fft(x);
        const auto expected = directDft(x);
        ASSERT_EQ(X.size(), n);
        // Starting at 1 keeps the tolerance from falling below 2e-6 when all bins are small.
        double scale = 1;
        for (const auto &v : expected)
            scale = std::max(scale, std::abs(v));
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(X[k].real(), expected[k].real(), 2e-6 * scale) << k;
            ASSERT_NEAR(X[k].imag(), expected[k].imag(), 2e-6 * scale) << k;
        }
        const Spectrum back = fe.compute_ifft(X);
        ASSERT_EQ(back.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(back[i].real(), x[i], 2e-6 * maxAbs(x)) << i;
            ASSERT_NEAR(back[i].imag(), 0.0f, 2e-6 * maxAbs(x)) << i;
        }
    }
}

TEST(Transforms, InverseIsScaledByOneOverN)
{
    const FeatureExtractor fe;
    Spectrum X(8, {0.0f, 0.0f});
    X[0] = {8.0f, 0.0f};
    X[1] = {0.0f, 8.0f}; // i * 8 e^{+2 pi i n / 8} / 8
    const Spectrum z = fe.compute_ifft(X);
    ASSERT_EQ(z.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // X[0] contributes 8 / 8 = 1 and X[1] contributes i e^{iw} = -sin w + i cos w. At i = 2, w
        // is pi/2 and both parts of the sum are 0. Without the division by N every value would be
        // eight times as large.
        const double w = 2 * M_PI * double(i) / 8;
        EXPECT_NEAR(z[i].real(), 1.0 - std::sin(w), 1e-6) << i;
        EXPECT_NEAR(z[i].imag(), std::cos(w), 1e-6) << i;
    }
}

// The positive bins keep unit weight: a tone of amplitude A has the envelope A/2.
TEST(HilbertTransform, EnvelopeOfAnalyticCases)
{
    struct Case
    {
        const char *name;
        std::vector<float> x;
        float envelope;
    };
    std::vector<float> alternating(1000);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? -1.0f : 1.0f;
    // Each tone completes whole periods, for example 100 Hz over 1000 samples at 2000 Hz is bin
    // 50, and 2000 * 13 / 1001 Hz makes 13 periods in 1001 samples; otherwise leakage would ripple
    // the envelope. The constants expect their full magnitude, so bin 0 has weight 1. The
    // alternating signal lies wholly in the Nyquist bin and expects 0.5, so that bin has weight
    // one half.
    const Case cases[] = {
        {"cosineAmplitude2Bin50", tone(1000, 100, 2.0), 1.0f},
        {"cosineAmplitude2OddLength", tone(1001, 2000.0 * 13 / 1001, 2.0, 0.7), 1.0f},
        {"cosineAmplitude2Bin1", tone(640, 2000.0 / 640, 2.0), 1.0f},
        {"sineAmplitude4", tone(2000, 700, 4.0, -M_PI / 2), 2.0f},
        {"constant3", std::vector<float>(100, 3.0f), 3.0f},
        {"constant3OddLength", std::vector<float>(5, 3.0f), 3.0f},
        {"constant3Pair", std::vector<float>(2, 3.0f), 3.0f},
        {"constantMinus3", std::vector<float>(64, -3.0f), 3.0f},
        {"singleSampleMinus3", {-3.0f}, 3.0f},
        {"nyquistAlternating", alternating, 0.5f},
    };
    const FeatureExtractor fe;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> e = fe.hilbert_transform(c.x);
        ASSERT_EQ(e.size(), c.x.size());
        for (std::size_t i = 0; i < e.size(); ++i)
            ASSERT_NEAR(e[i], c.envelope, 5e-6 * c.envelope) << i;
    }
}

TEST(HilbertTransform, KeepsMagnitudesOfExtremeSamples)
{
    const FeatureExtractor fe;
    // The squares of these levels, 9e60 and 4e-60, lie outside the float range, so a magnitude
    // formed by squaring in float would give infinity or zero. The sum over 40 samples, 1.2e32,
    // still fits.
    for (float level : {3e30f, -2e-30f}) {
        SCOPED_TRACE(level);
        const std::vector<float> e = fe.hilbert_transform(std::vector<float>(40, level));
        ASSERT_EQ(e.size(), 40u);
        for (float v : e)
            ASSERT_NEAR(v, std::fabs(level), 1e-5 * std::fabs(level));
    }
    // Zeros are compared exactly, so neither rounding residue nor NaN passes.
    const std::vector<float> zeros = fe.hilbert_transform(std::vector<float>(30, 0.0f));
    EXPECT_EQ(zeros, std::vector<float>(30, 0.0f));
}

TEST(EnvelopeSpectrum, ModulatedLevelShowsItsModulationBin)
{
    std::vector<float> env(1000);
    for (std::size_t i = 0; i < env.size(); ++i)
        env[i] = float(5 + std::cos(2 * M_PI * 50 * double(i) / 1000));
    const FeatureExtractor fe;
    const auto [frequency, amplitude] = fe.compute_envelope_spectrum(env);
    ASSERT_EQ(frequency.size(), 500u);
    ASSERT_EQ(amplitude.size(), 500u);
    // Bins are 2000 / 1000 = 2 Hz apart, so the modulation in bin 50 reads 100 Hz. It shows its
    // full amplitude of 1, while bin 0 must be near zero although the envelope's mean is 5: the
    // level must not appear in the spectrum.
    for (std::size_t j = 0; j < 500; ++j) {
        ASSERT_FLOAT_EQ(frequency[j], 2.0f * float(j)) << j;
        ASSERT_NEAR(amplitude[j], j == 50 ? 1.0f : 0.0f, 2e-5) << j;
    }
}

TEST(EnvelopeSpectrum, BinsFollowTheSampleRate)
{
    // With a rate of 1000 Hz, 500 samples give bins of 1000 / 500 = 2 Hz, and the last of the 250
    // bins is 249 * 2 = 498 Hz.
    const FeatureExtractor fe(1000, 200, 500, 900, 4);
    const auto [frequency, amplitude] = fe.compute_envelope_spectrum(tone(500, 40, 3.0));
    ASSERT_EQ(frequency.size(), 250u);
    EXPECT_FLOAT_EQ(frequency[1], 2.0f);
    EXPECT_FLOAT_EQ(frequency[249], 498.0f);
    // 40 Hz of the 2000 Hz helper is bin 10 of 500 samples; at 1000 Hz it reads 20 Hz.
    EXPECT_NEAR(amplitude[10], 3.0f, 1e-5);
    EXPECT_FLOAT_EQ(frequency[10], 20.0f);
}

TEST(EnvelopeSpectrum, ShortEnvelopes)
{
    const FeatureExtractor fe;
    std::pair<std::vector<float>, std::vector<float>> spectrum;
    // Three samples leave 3 / 2 = 1 bin, the one at 0 Hz. Its amplitude is zero once the mean of 3
    // is taken out, and nothing may be printed.
    EXPECT_EQ(capturedStdout([&] {
                  spectrum = fe.compute_envelope_spectrum({1.0f, 2.0f, 6.0f});
              }),
              "");
    ASSERT_EQ(spectrum.first.size(), 1u);
    ASSERT_EQ(spectrum.second.size(), 1u);
    EXPECT_EQ(spectrum.first[0], 0.0f);
    EXPECT_NEAR(spectrum.second[0], 0.0f, 1e-5);

    // One sample or none yields the message and two empty vectors. The pair still holds the
    // previous result before the first call, so the emptiness shows that it was replaced.
    for (const std::vector<float> &env : {std::vector<float>{4.0f}, std::vector<float>{}}) {
        SCOPED_TRACE(env.size());
        EXPECT_EQ(capturedStdout([&] { spectrum = fe.compute_envelope_spectrum(env); }),
                  "[compute_envelope_spectrum] 请先提取包络信号");
        EXPECT_TRUE(spectrum.first.empty());
        EXPECT_TRUE(spectrum.second.empty());
    }
}

} // namespace
