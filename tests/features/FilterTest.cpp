/*
 * Checks the Butterworth design and the zero-phase filtering built on it from three sides.
 * Coefficient sets from get_coeffs are compared with the stored sets and with an analytic
 * magnitude, so an error in the design shows up before any signal is filtered. The time-domain
 * code, filtfilt and iir_filter_pass, is compared with a slow reference written out here, run in
 * float and in double to separate rounding noise from real differences. The wrappers are then
 * driven with tones whose gain and phase are known. Refused calls are checked through their
 * printed diagnostic as well as their result.
 */
#include "FeatureTestSupport.h"

#include "features/ButterworthDesign.h"
#include "features/FeatureExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

using namespace featuretest;

namespace {

// One tap each way, so y[n] = x[n]. It is the result expected from get_coeffs for refused
// cut-offs, and also serves as a valid filtfilt set that needs no padding.
const Coeffs kIdentity = {{1.0f}, {1.0f}};

// filtfilt written out step by step: odd reflection, the difference equation with a bounds
// test per tap, reverse, again, reverse, middle part. T is the arithmetic type.
template <class T>
std::vector<float> plainFiltfilt(const std::vector<float> &bf, const std::vector<float> &af,
                                 const std::vector<float> &xf)
{
    // The double instance starts from the same float coefficients, so the two instances differ in
    // arithmetic alone and not in the filter they run.
    const std::vector<T> b(bf.begin(), bf.end()), a(af.begin(), af.end());
    const std::size_t n = xf.size();
    // Five coefficients give 12 samples of padding at each end, nine give 24, and the identity
    // gives 0. The signal must be longer than pad, because the reflection reads up to xf[pad] and
    // down to xf[n - 1 - pad]; there is no check here.
    const std::size_t pad = 3 * (std::max(a.size(), b.size()) - 1);
    std::vector<T> e;
    // Reads xf[pad] down to xf[1], mirrored through the first sample. The sample xf[0] itself is
    // left out, since it follows next and would otherwise appear twice.
    for (std::size_t i = 0; i < pad; ++i)
        e.push_back(T(2) * T(xf[0]) - T(xf[pad - i]));
    e.insert(e.end(), xf.begin(), xf.end());
    // The same at the far end: j = 0 takes xf[n - 2], and the last j takes xf[n - 1 - pad].
    for (std::size_t j = 0; j < pad; ++j)
        e.push_back(T(2) * T(xf[n - 1]) - T(xf[n - 2 - j]));
    // Sets whose leading coefficient is not 1 are normalised through this factor, which the scaled
    // set with a[0] = 2 depends on.
    const T inv = T(1) / a[0];
    // Starts from zero state: taps that would reach before the first sample are skipped, which
    // equals taking earlier inputs and outputs as zero.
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
            // The normalised value is stored because later samples feed it back through y[j - k].
            y[j] = (forward - feedback) * inv;
        }
        return y;
    };
    // The second pass runs over the reversed output, so its phase shift cancels that of the first
    // while the gain is applied twice. The final reversal restores time order.
    std::vector<T> y = pass(e);
    std::reverse(y.begin(), y.end());
    y = pass(y);
    std::reverse(y.begin(), y.end());
    // Drops the padding at both ends, leaving n samples, and rounds to float only now, so the
    // double instance keeps its precision through both passes.
    return std::vector<float>(y.begin() + std::ptrdiff_t(pad), y.begin() + std::ptrdiff_t(pad + n));
}

// Returns a reference to the shared set, so the length test can take its address without a copy.
const Coeffs &highPass()
{
    return kStoredHighPass;
}
const Coeffs &bandPass()
{
    return kStoredBandPass;
}

// At the defaults the design gives the stored sets to the bit, whatever order is asked for.
TEST(GetCoeffs, DefaultsAreTheStoredSetsForAnyOrder)
{
    const FeatureExtractor fe;
    // The comparison is exact, coefficient by coefficient, with no tolerance for rounding.
    for (int order : {1, 2, 4, 9}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(fe.get_coeffs(HIGHPASS, 200, 0, order), kStoredHighPass);
        EXPECT_EQ(fe.get_coeffs(BANDPASS, 500, 900, order), kStoredBandPass);
    }
    // Straight from double to float, without the 8 decimal places the stored sets were written
    // with, three band-pass coefficients would land 1 to 3 ulps away.
    ButterworthCoeffs band;
    ASSERT_TRUE(designButterworth(BANDPASS, 2000, 500, 900, band));
    // The tolerance is relative: 4e-7 is a little over three float ulps at most, as one ulp is at
    // most about 1.2e-7 of the value. A designed coefficient of exactly zero leaves no tolerance,
    // so the stored one must be zero too.
    for (std::size_t k = 0; k < band.b.size(); ++k) {
        EXPECT_NEAR(band.b[k], kStoredBandPass.first[k], 4e-7 * std::fabs(band.b[k])) << k;
        EXPECT_NEAR(band.a[k], kStoredBandPass.second[k], 4e-7 * std::fabs(band.a[k])) << k;
    }
}

// One filter request at a given sampling rate, shared by the refusal test and the Design tests. A
// high-pass has high = 0; a nonzero value there is itself one of the refused cases.
struct DesignCase
{
    const char *name;
    int rate;
    FilterType type;
    int low, high;
};

TEST(GetCoeffs, CutOffsThatNameNoFilterGiveTheIdentityWithTheDiagnostic)
{
    // At 2000 Hz the Nyquist frequency is 1000 Hz, and a cut-off exactly on it is refused like one
    // above it. Equal band edges are refused as well as reversed ones.
    const DesignCase cases[] = {
        {"highpassWithUpperCutOff", 2000, HIGHPASS, 200, 5},
        {"highpassAtNyquist", 2000, HIGHPASS, 1000, 0},
        {"highpassZero", 2000, HIGHPASS, 0, 0},
        {"bandpassWithoutUpperCutOff", 2000, BANDPASS, 200, 0},
        {"bandpassAboveNyquist", 2000, BANDPASS, 500, 1200},
        {"bandpassUpsideDown", 2000, BANDPASS, 900, 500},
        {"bandpassOfNothing", 2000, BANDPASS, 500, 500},
        {"zeroRate", 0, BANDPASS, 500, 900},
    };
    for (const DesignCase &c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureExtractor fe(c.rate, 200, 500, 900, 4);
        Coeffs got;
        // The result leaves through the captured reference because capturedStdout returns the
        // printed text, not the value of the lambda. The whole output is compared, so a second
        // message would fail too.
        EXPECT_EQ(capturedStdout([&] { got = fe.get_coeffs(c.type, c.low, c.high, 4); }),
                  "[get_coeffs] invalid param\n");
        EXPECT_EQ(got, kIdentity);
    }
}

// Two-pass gain of a digital Butterworth of order n by the bilinear transform, from its
// defining magnitude: 1 / (1 + x^2n), x the prototype frequency of the pre-warped tan(w/2).
double analyticTwoPassGain(FilterType type, double rate, double low, double high, double hz)
{
    // The squared magnitude of one pass equals the amplitude gain of two, so no further squaring
    // follows. At a high-pass cut-off x = 1 and the gain is 0.5; at the band edges x is -1 and +1,
    // and x * x removes the sign. The tangents enter only as ratios, so the usual factor of twice
    // the rate drops out. hz must lie strictly between 0 and half the rate, since w is a divisor.
    const int n = 4;
    const auto warp = [&](double f) { return std::tan(M_PI * f / rate); };
    const double w = warp(hz);
    double x;
    if (type == HIGHPASS) {
        x = warp(low) / w;
    } else {
        const double wl = warp(low), wh = warp(high);
        x = (w * w - wl * wh) / (w * (wh - wl));
    }
    return 1.0 / (1.0 + std::pow(x * x, n));
}

// Evaluates both polynomials on the unit circle at omega radians per sample. std::norm is the
// squared magnitude, which is the gain of the forward and backward passes together.
double twoPassGain(const Coeffs &c, double omega)
{
    std::complex<double> num = 0, den = 0;
    for (std::size_t k = 0; k < c.first.size(); ++k)
        num += double(c.first[k]) * std::polar(1.0, -omega * double(k));
    for (std::size_t k = 0; k < c.second.size(); ++k)
        den += double(c.second[k]) * std::polar(1.0, -omega * double(k));
    return std::norm(num / den);
}

// Accepted requests, used by both tests below: high-passes and bands at several rates, one band
// reaching 9999 Hz where Nyquist is 12800 Hz.
const DesignCase kDesigns[] = {
    {"defaultHighpass", 2000, HIGHPASS, 200, 0},
    {"defaultBand", 2000, BANDPASS, 500, 900},
    {"lowBandAt2k", 2000, BANDPASS, 250, 500},
    {"highpass1200At12k", 12000, HIGHPASS, 1200, 0},
    {"band3000to5400At12k", 12000, BANDPASS, 3000, 5400},
    {"highpass1000At20k", 20000, HIGHPASS, 1000, 0},
    {"band3000to5000At20k", 20000, BANDPASS, 3000, 5000},
    {"wideBandAt48k", 48000, BANDPASS, 2000, 12000},
    {"oddRate", 25600, BANDPASS, 7000, 9999},
};

// The sets the chain runs (float) against the defining magnitude over the whole axis, and
// the -6 dB of the two passes at every cut-off.
TEST(Design, FloatSetsFollowTheButterworthMagnitude)
{
    for (const DesignCase &c : kDesigns) {
        SCOPED_TRACE(c.name);
        const FeatureExtractor fe(c.rate, 200, 500, 900, 4);
        const Coeffs set = fe.get_coeffs(c.type, c.low, c.high, 4);
        // A fourth-order high-pass has five coefficients a side; turning a prototype into a band
        // doubles the order to eight, hence nine.
        ASSERT_EQ(set.first.size(), c.type == HIGHPASS ? 5u : 9u);
        // Leaves out 0 Hz and Nyquist, where the analytic form divides by zero or takes the
        // tangent at its pole.
        for (int i = 1; i < 1000; ++i) {
            const double hz = c.rate / 2.0 * i / 1000;
            ASSERT_NEAR(twoPassGain(set, 2 * M_PI * hz / c.rate),
                        analyticTwoPassGain(c.type, c.rate, c.low, c.high, hz), 2e-3)
                << hz << " Hz";
        }
        for (int edge : {c.low, c.high}) {
            if (edge > 0) {
                EXPECT_NEAR(twoPassGain(set, 2 * M_PI * edge / c.rate), 0.5, 1e-3) << edge;
            }
        }
    }
}

// The same through filtfilt, on tones: half amplitude at the cut-offs, whole in the pass band.
TEST(Design, TonesThroughTheWrappersAtOtherRates)
{
    for (const DesignCase &c : kDesigns) {
        SCOPED_TRACE(c.name);
        const FeatureExtractor fe(c.rate, 200, 500, 900, 4);
        // A frequency well inside the pass band. For the 200 Hz high-pass at 2000 Hz both limits
        // give 800 Hz; for the 500 to 900 Hz band the geometric mean is about 671 Hz.
        const double pass = c.type == HIGHPASS ? std::min(4.0 * c.low, c.rate * 0.4)
                                               : std::sqrt(double(c.low) * c.high);
        // A high-pass has no upper edge, so its third probe repeats the pass-band one.
        const std::vector<std::pair<double, double>> probes = {
            {c.low, 0.5},
            {pass, 1.0},
            {c.type == BANDPASS ? c.high : pass, c.type == BANDPASS ? 0.5 : 1.0}};
        for (const auto &[hz, gain] : probes) {
            const std::size_t n = std::size_t(c.rate); // one second, the middle half measured
            std::vector<float> x(n);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = float(std::cos(2 * M_PI * hz * double(i) / c.rate + 0.3));
            const std::vector<float> y = c.type == HIGHPASS
                                             ? fe.butterworth_highpass_filter(x, c.low, 4)
                                             : fe.butterworth_bandpass_filter(x, c.low, c.high, 4);
            // A least-squares fit over the middle half, in the test's own time base.
            double cc = 0, ss = 0, sc = 0, yc = 0, ys = 0;
            // Gathers the normal equations for y = p cos + q sin. The cross term sc matters
            // because a probe such as 671 Hz does not fit a whole number of periods into the
            // window. The outer quarters are left out to keep end effects away.
            for (std::size_t i = n / 4; i < 3 * n / 4; ++i) {
                const double ph = 2 * M_PI * hz * double(i) / c.rate;
                const double co = std::cos(ph), si = std::sin(ph);
                cc += co * co;
                ss += si * si;
                sc += si * co;
                yc += y[i] * co;
                ys += y[i] * si;
            }
            const double det = cc * ss - sc * sc;
            const double p = (yc * ss - ys * sc) / det, q = (ys * cc - yc * sc) / det;
            // With y = A cos(ph + phi), p = A cos(phi) and q = -A sin(phi), which is why the phase
            // comes from atan2(-q, p). It must still be the 0.3 put in, even where the amplitude
            // is halved.
            EXPECT_NEAR(std::hypot(p, q), gain, 3e-3) << hz << " Hz";
            EXPECT_NEAR(std::atan2(-q, p), 0.3, 5e-3) << hz << " Hz";
        }
    }
}

// A band narrow against the rate cannot be run in single precision as one polynomial; its
// second-order sections can, down to a few Hz even at the fastest rates. The polynomial stays where
// it is accurate, the defaults among them.
TEST(Design, FaithfulnessInFloat)
{
    struct Case
    {
        const char *name;
        int rate;
        FilterType type;
        int low, high;
        bool faithful;         // as one transfer function
        bool sectionsFaithful; // as second-order sections
        FilterForm form;       // the form the chain runs
    };
    // Being faithful as a polynomial does not by itself select that form: highpassHundredthOfRate
    // passes both checks yet is expected to run as sections. The last two cases fail both checks
    // and get no form at all.
    const Case cases[] = {
        {"defaultHighpass", 2000, HIGHPASS, 200, 0, true, true, FilterForm::Transfer},
        {"defaultBand", 2000, BANDPASS, 500, 900, true, true, FilterForm::Transfer},
        {"band3000to5400At12k", 12000, BANDPASS, 3000, 5400, true, true, FilterForm::Transfer},
        {"highpassHundredthOfRate", 20000, HIGHPASS, 200, 0, true, true, FilterForm::Sections},
        {"defaultBandAt12k", 12000, BANDPASS, 500, 900, false, true, FilterForm::Sections},
        {"defaultBandAt20k", 20000, BANDPASS, 500, 900, false, true, FilterForm::Sections},
        {"defaultBandAt25k6", 25600, BANDPASS, 500, 900, false, true, FilterForm::Sections},
        {"octaveLowAt20k", 20000, BANDPASS, 625, 1250, false, true, FilterForm::Sections},
        {"highpassFourHundredthOfRate", 20000, HIGHPASS, 50, 0, false, true, FilterForm::Sections},
        {"oneHertzBandAt25k6", 25600, BANDPASS, 6, 7, false, false, FilterForm::None},
        {"highpassOneHertzAt12k", 12000, HIGHPASS, 1, 0, false, false, FilterForm::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ButterworthCoeffs design;
        // Both designs must succeed even for the cases that end with FilterForm::None; precision
        // in float is judged separately from whether the cut-offs name a filter.
        ASSERT_TRUE(designButterworth(c.type, c.rate, c.low, c.high, design));
        EXPECT_EQ(isFaithfulInFloat(design), c.faithful);
        std::vector<Biquad> sections;
        ASSERT_TRUE(designButterworthSections(c.type, c.rate, c.low, c.high, sections));
        // Each section covers two orders: four for the eighth-order band, two for the fourth-order
        // high-pass.
        EXPECT_EQ(sections.size(), std::size_t(c.type == BANDPASS ? 4 : 2));
        EXPECT_EQ(isFaithfulInFloat(sections), c.sectionsFaithful);
        EXPECT_EQ(floatForm(c.type, c.rate, c.low, c.high), c.form);
    }
}

TEST(Filtfilt, RefusesInvalidCallsWithTheDiagnosticAndReturnsTheInput)
{
    struct Case
    {
        const char *name;
        std::size_t n;
        Coeffs coeffs;
    };
    // The coefficient cases use 200 samples, enough on their own, so the coefficients alone cause
    // the refusal. Tiny leading coefficients of both signs are listed because the guard has to go
    // by magnitude.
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
    // 100 is the shortest length accepted, one above the refused 99. The others leave different
    // remainders on division by 8, such as 7, 0 and 1 for 255, 256 and 257, so leftover samples of
    // blockwise work are covered.
    for (std::size_t n : {100u, 101u, 255u, 256u, 257u, 1000u, 4099u}) {
        for (const Coeffs *c : {&highPass(), &bandPass()}) {
            SCOPED_TRACE(n);
            const std::vector<float> x = noise(n, unsigned(n));
            std::vector<float> y;
            EXPECT_EQ(capturedStdout([&] { y = fe.filtfilt(c->first, c->second, x); }), "");
            ASSERT_EQ(y.size(), n);
            // A refused call returns its input, so a matching length alone would not prove that
            // filtering took place.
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
    // Doubling both halves leaves the filter unchanged but makes a[0] = 2, so a form that forgets
    // to normalise gives a different result.
    const Coeffs scaledHigh = [] {
        Coeffs c = kStoredHighPass;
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
        // The bound follows the error the plain float form makes on the same case. The small
        // second term keeps it above zero where that form is exact, as with the identity set.
        EXPECT_LE(maxAbsDiff(tuned, exact), 2 * plainError + 2e-6 * range);
        EXPECT_LE(maxAbsDiff(tuned, plain), 5e-5 * range);
        // Bounds the reference's own error too; otherwise a poor plain result would loosen the
        // check against the exact one.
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
    // The short cases have fewer samples than the filter has taps, 3 against 5 and 7 against 9, so
    // no output sample uses the full set.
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
                // A backward pass is modelled as reverse, solve forward, reverse again, so one
                // reference loop serves both directions.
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
                // Holds the input for the in-place call. There the pass overwrites samples that
                // later feed-forward taps still need, so it must keep their old values apart.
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

TEST(ButterworthWrappers, OrderIsIgnoredAndOtherCutOffsFilterToo)
{
    const FeatureExtractor fe;
    const std::vector<float> x = noise(1000, 11);
    EXPECT_EQ(fe.butterworth_bandpass_filter(x, 500, 900, 2),
              fe.butterworth_bandpass_filter(x, 500, 900, 4));
    EXPECT_EQ(fe.butterworth_highpass_filter(x, 200, 8), fe.butterworth_highpass_filter(x, 200, 4));
    // Exact equality ties the wrapper at the default cut-off to the stored set run through
    // filtfilt.
    EXPECT_EQ(fe.butterworth_highpass_filter(x, 200, 4),
              fe.filtfilt(highPass().first, highPass().second, x));
    // Cut-offs outside the stored sets once passed the signal through unfiltered.
    std::vector<float> y;
    EXPECT_EQ(capturedStdout([&] { y = fe.butterworth_highpass_filter(x, 300, 4); }), "");
    EXPECT_GT(maxAbsDiff(x, y), 0.1);
    // Two passes at 300 Hz should leave about 9e-5 of a 100 Hz tone. The 200 samples cut from each
    // end hold the transients, which would exceed the limit's purpose of measuring the steady
    // state.
    const std::vector<float> low = fe.butterworth_highpass_filter(tone(4000, 100, 1.0), 300, 4);
    EXPECT_LT(maxAbs(std::vector<float>(low.begin() + 200, low.end() - 200)), 2e-3);
    EXPECT_GT(maxAbsDiff(fe.butterworth_bandpass_filter(x, 500, 800, 4), x), 0.1);
}

TEST(ButterworthWrappers, ConstantThroughTheHighPassVanishes)
{
    const FeatureExtractor fe;
    const std::vector<float> y =
        fe.butterworth_highpass_filter(std::vector<float>(200, 1.0f), 200, 4);
    ASSERT_EQ(y.size(), 200u);
    // Odd reflection of a constant is the same constant, so the padding adds no step. What remains
    // near the ends comes from starting at zero state, hence the looser limit there and the strict
    // one from sample 40 to 159.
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
    // The 0.0032 follows from the magnitude formula: tan(0.1 pi) / tan(0.05 pi) is about 2.05, its
    // eighth power about 314, and 1 / 315 is about 0.0032. The same formula puts the band at 100
    // Hz near 1e-7, well under its tolerance.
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
        // Samples 1000 to 2999 span one second at 2000 Hz, so a tone of whole hertz completes
        // whole periods, as fitTone expects.
        const ToneFit fit = fitTone(y, c.hz, 1000, 3000);
        EXPECT_NEAR(fit.amplitude, c.gain, c.tolerance);
        // A tone that is almost gone has too little left for its fitted phase to be held to 2e-3.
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
