#include "FeatureTestSupport.h"

#include "features/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace featuretest;

namespace {

using Coeffs = std::pair<std::vector<float>, std::vector<float>>;

const Coeffs kIdentity = {{1.0f}, {1.0f}};

// filtfilt written out step by step: odd reflection, the difference equation with a bounds
// test per tap, reverse, again, reverse, middle part. T is the arithmetic type.
template <class T>
std::vector<float> plainFiltfilt(const std::vector<float> &bf, const std::vector<float> &af,
                                 const std::vector<float> &xf)
{
    const std::vector<T> b(bf.begin(), bf.end()), a(af.begin(), af.end());
    const std::size_t n = xf.size();
    const std::size_t pad = 3 * (std::max(a.size(), b.size()) - 1);
    std::vector<T> e;
    for (std::size_t i = 0; i < pad; ++i)
        e.push_back(T(2) * T(xf[0]) - T(xf[pad - i]));
    e.insert(e.end(), xf.begin(), xf.end());
    for (std::size_t j = 0; j < pad; ++j)
        e.push_back(T(2) * T(xf[n - 1]) - T(xf[n - 2 - j]));
    const T inv = T(1) / a[0];
    auto pass = [&](const std::vector<T> &in) {
        std::vector<T> y(in.size());
        for (std::size_t j = 0; j < in.size(); ++j) {
            T forward = 0, feedback = 0;
            for (std::size_t k = 0; k < b.size(); ++k)
                if (k <= j)
                    forward += b[k] * in[j - k];
            for (std::size_t k = 1; k < a.size(); ++k)
                if (k <= j)
                    feedback += a[k] * y[j - k];
            y[j] = (forward - feedback) * inv;
        }
        return y;
    };
    std::vector<T> y = pass(e);
    std::reverse(y.begin(), y.end());
    y = pass(y);
    std::reverse(y.begin(), y.end());
    return std::vector<float>(y.begin() + std::ptrdiff_t(pad), y.begin() + std::ptrdiff_t(pad + n));
}

const Coeffs &highPass()
{
    return g_filter_coeffs_tbl[0].coeffs;
}
const Coeffs &bandPass()
{
    return g_filter_coeffs_tbl[1].coeffs;
}

TEST(GetCoeffs, MatchesTypeAndBothCutOffsButNotTheOrder)
{
    struct Case
    {
        const char *name;
        FilterType type;
        int low, high, order;
        int entry; // -1: identity set
    };
    const Case cases[] = {
        {"highpass200", HIGHPASS, 200, 0, 4, 0},
        {"highpass200AnyOrder", HIGHPASS, 200, 0, 1, 0},
        {"highpass200Order9", HIGHPASS, 200, 0, 9, 0},
        {"highpassWithUpperCutOff", HIGHPASS, 200, 5, 4, -1},
        {"highpass300", HIGHPASS, 300, 0, 4, -1},
        {"bandpass500to900", BANDPASS, 500, 900, 4, 1},
        {"bandpassOrder2", BANDPASS, 500, 900, 2, 1},
        {"bandpass500to901", BANDPASS, 500, 901, 4, -1},
        {"bandpassKeyOfHighpass", BANDPASS, 200, 0, 4, -1},
        {"highpassKeyOfBandpass", HIGHPASS, 500, 900, 4, -1},
    };
    const FeatureExtractor fe;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Coeffs got = fe.get_coeffs(c.type, c.low, c.high, c.order);
        EXPECT_EQ(got, c.entry < 0 ? kIdentity : g_filter_coeffs_tbl[c.entry].coeffs);
    }
    EXPECT_EQ(g_filter_coeffs_tbl[0].type, HIGHPASS);
    EXPECT_EQ(highPass().first.size(), 5u);
    EXPECT_EQ(highPass().second.size(), 5u);
    EXPECT_EQ(g_filter_coeffs_tbl[1].type, BANDPASS);
    EXPECT_EQ(bandPass().first.size(), 9u);
    EXPECT_EQ(bandPass().second.size(), 9u);
}

TEST(Filtfilt, RefusesInvalidCallsWithTheDiagnosticAndReturnsTheInput)
{
    struct Case
    {
        const char *name;
        std::size_t n;
        Coeffs coeffs;
    };
    const Case cases[] = {
        {"emptySignal", 0, highPass()},
        {"samples99", 99, highPass()},
        {"samples99Bandpass", 99, bandPass()},
        {"emptyB", 200, {{}, {1.0f}}},
        {"emptyA", 200, {{1.0f}, {}}},
        {"leadingCoefficientBelowGuard", 200, {{1.0f}, {1e-11f, 0.5f}}},
        {"negativeLeadingCoefficientBelowGuard", 200, {{1.0f}, {-5e-11f}}},
        // padlen 3 * 34 = 102 would reach past a 100-sample signal
        {"paddingReachesTheEnd", 100, {std::vector<float>(35, 0.01f), {1.0f}}},
    };
    const FeatureExtractor fe;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = noise(c.n, 3);
        std::vector<float> y;
        const std::string out =
            capturedStdout([&] { y = fe.filtfilt(c.coeffs.first, c.coeffs.second, x); });
        EXPECT_EQ(out, "[filtfilt] invalid param\n");
        EXPECT_EQ(y, x);
    }
}

TEST(Filtfilt, FiltersFromHundredSamplesKeepingTheLength)
{
    const FeatureExtractor fe;
    for (std::size_t n : {100u, 101u, 255u, 256u, 257u, 1000u, 4099u}) {
        for (const Coeffs *c : {&highPass(), &bandPass()}) {
            SCOPED_TRACE(n);
            const std::vector<float> x = noise(n, unsigned(n));
            std::vector<float> y;
            EXPECT_EQ(capturedStdout([&] { y = fe.filtfilt(c->first, c->second, x); }), "");
            ASSERT_EQ(y.size(), n);
            EXPECT_GT(maxAbsDiff(x, y), 0.1);
        }
    }
}

// The eighth-order direct form in float carries rounding noise of about 1e-5 of the signal's
// range (the plain form as much as the tuned one, measured against double arithmetic). The
// tuned form, with its partial sums in another order, must stay as close to the exact result
// as the plain form and within 5e-5 of the range of it.
TEST(Filtfilt, MatchesThePlainFormWithinFloatTolerance)
{
    struct Case
    {
        const char *name;
        Coeffs coeffs;
        std::vector<float> x;
    };
    const Coeffs scaledHigh = [] {
        Coeffs c = g_filter_coeffs_tbl[0].coeffs;
        for (float &v : c.first)
            v *= 2.0f;
        for (float &v : c.second)
            v *= 2.0f;
        return c;
    }();
    const Coeffs biquad = {{0.2f, 0.4f, 0.2f}, {1.0f, -0.3f, 0.15f}};
    std::vector<float> shifted = noise(3000, 5);
    for (float &v : shifted)
        v += 40.0f;
    const Case cases[] = {
        {"highpassNoise100", highPass(), noise(100, 1)},
        {"highpassNoise257", highPass(), noise(257, 2)},
        {"highpassNoise20000", highPass(), noise(20000, 3)},
        {"bandpassNoise100", bandPass(), noise(100, 4)},
        {"bandpassNoise511", bandPass(), noise(511, 6)},
        {"bandpassNoise20000", bandPass(), noise(20000, 7)},
        {"bandpassModulated", bandPass(), modulatedTone(6000, 700, 50, 0.5)},
        {"highpassOffsetNoise", highPass(), shifted},
        {"leadingCoefficientTwo", scaledHigh, noise(1000, 8)},
        {"otherLengthSet", biquad, noise(1000, 9)},
        {"identitySet", kIdentity, noise(300, 10)},
    };
    const FeatureExtractor fe;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> tuned = fe.filtfilt(c.coeffs.first, c.coeffs.second, c.x);
        const std::vector<float> plain = plainFiltfilt<float>(c.coeffs.first, c.coeffs.second, c.x);
        const std::vector<float> exact =
            plainFiltfilt<double>(c.coeffs.first, c.coeffs.second, c.x);
        ASSERT_EQ(tuned.size(), c.x.size());
        const double range = maxAbs(c.x);
        const double plainError = maxAbsDiff(plain, exact);
        EXPECT_LE(maxAbsDiff(tuned, exact), 2 * plainError + 2e-6 * range);
        EXPECT_LE(maxAbsDiff(tuned, plain), 5e-5 * range);
        EXPECT_LE(plainError, 5e-5 * range);
    }
}

// One pass from zero state, in both directions, in place or into another array, against
// the difference equation with a bounds test per tap (in double).
TEST(IirFilterPass, EachDirectionSolvesTheDifferenceEquation)
{
    struct Case
    {
        const char *name;
        Coeffs coeffs;
        std::size_t n;
    };
    const Case cases[] = {
        {"highpassShort", highPass(), 3},
        {"highpassBlocks", highPass(), 1000},
        {"bandpassShort", bandPass(), 7},
        {"bandpassBlocks", bandPass(), 777},
        {"biquad", {{0.2f, 0.4f, 0.2f}, {1.0f, -0.3f, 0.15f}}, 300},
        {"leadingTwo", {{0.4f, 0.8f, 0.4f}, {2.0f, -0.6f, 0.3f}}, 300},
    };
    for (const Case &c : cases) {
        for (bool backward : {false, true}) {
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (backward ? " backward" : " forward") +
                             (inPlace ? " in place" : ""));
                const std::vector<float> x = noise(c.n, 31);
                std::vector<double> in(x.begin(), x.end()), y(c.n);
                if (backward)
                    std::reverse(in.begin(), in.end());
                const auto &b = c.coeffs.first, &a = c.coeffs.second;
                for (std::size_t j = 0; j < c.n; ++j) {
                    double acc = 0;
                    for (std::size_t k = 0; k < b.size() && k <= j; ++k)
                        acc += double(b[k]) * in[j - k];
                    for (std::size_t k = 1; k < a.size() && k <= j; ++k)
                        acc -= double(a[k]) * y[j - k];
                    y[j] = acc / a[0];
                }
                if (backward)
                    std::reverse(y.begin(), y.end());
                std::vector<float> out = x;
                if (inPlace)
                    iir_filter_pass(b, a, out.data(), out.data(), c.n, backward);
                else
                    iir_filter_pass(b, a, x.data(), out.data(), c.n, backward);
                for (std::size_t i = 0; i < c.n; ++i)
                    ASSERT_NEAR(out[i], y[i], 2e-5 * maxAbs(x)) << i;
            }
        }
    }
}

TEST(ButterworthWrappers, OrderIsIgnoredAndUnknownCutOffsPassThrough)
{
    const FeatureExtractor fe;
    const std::vector<float> x = noise(1000, 11);
    EXPECT_EQ(fe.butterworth_bandpass_filter(x, 500, 900, 2),
              fe.butterworth_bandpass_filter(x, 500, 900, 4));
    EXPECT_EQ(fe.butterworth_highpass_filter(x, 200, 8), fe.butterworth_highpass_filter(x, 200, 4));
    EXPECT_EQ(fe.butterworth_highpass_filter(x, 200, 4),
              fe.filtfilt(highPass().first, highPass().second, x));
    std::vector<float> y;
    EXPECT_EQ(capturedStdout([&] { y = fe.butterworth_highpass_filter(x, 300, 4); }), "");
    EXPECT_EQ(y, x);
    EXPECT_EQ(fe.butterworth_bandpass_filter(x, 500, 800, 4), x);
}

TEST(ButterworthWrappers, ConstantThroughTheHighPassVanishes)
{
    const FeatureExtractor fe;
    const std::vector<float> y =
        fe.butterworth_highpass_filter(std::vector<float>(200, 1.0f), 200, 4);
    ASSERT_EQ(y.size(), 200u);
    for (std::size_t i = 0; i < y.size(); ++i) {
        EXPECT_LT(std::fabs(y[i]), 0.01f) << i;
        if (i >= 40 && i < 160) {
            EXPECT_LT(std::fabs(y[i]), 1e-4f) << i;
        }
    }
}

// Steady-state response, measured over the middle second of two seconds at 2000 Hz. The two
// passes square the single-pass gain: 1/2 at the -3 dB cut-offs, with no phase shift.
TEST(ButterworthWrappers, GainAndPhaseOfSines)
{
    struct Case
    {
        const char *name;
        bool band;
        double hz;
        double gain;
        double tolerance;
    };
    const Case cases[] = {
        {"bandpass700Kept", true, 700, 1.0, 1e-3},
        {"bandpass500Halved", true, 500, 0.5, 2e-3},
        {"bandpass900Halved", true, 900, 0.5, 2e-3},
        {"bandpass100Gone", true, 100, 0.0, 1e-5},
        {"highpass200Halved", false, 200, 0.5, 2e-3},
        {"highpass700Kept", false, 700, 1.0, 1e-3},
        {"highpass100Damped", false, 100, 0.0032, 2e-4},
    };
    const FeatureExtractor fe;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double phase = 0.3;
        const std::vector<float> x = tone(4000, c.hz, 1.0, phase);
        const std::vector<float> y = c.band ? fe.butterworth_bandpass_filter(x, 500, 900, 4)
                                            : fe.butterworth_highpass_filter(x, 200, 4);
        const ToneFit fit = fitTone(y, c.hz, 1000, 3000);
        EXPECT_NEAR(fit.amplitude, c.gain, c.tolerance);
        if (c.gain > 0.1) {
            EXPECT_NEAR(fit.phase, phase, 2e-3);
        }
    }
    // Kept in phase sample by sample, away from the ends.
    const std::vector<float> x = tone(4000, 700, 1.0, 0.3);
    const std::vector<float> y = fe.butterworth_bandpass_filter(x, 500, 900, 4);
    for (std::size_t i = 200; i < 3800; ++i)
        ASSERT_NEAR(y[i], x[i], 2e-3) << i;
}

} // namespace
