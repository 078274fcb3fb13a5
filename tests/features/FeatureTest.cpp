/*
 * Tests FeatureExtractor from its single steps up to extract_features, along with the text form of
 * SignalFeatures and two small helpers. Values worked out by hand pin down the time-domain fields,
 * and synthetic signals with a known modulation pin down the spectrum. extract_features is then
 * held against the chain it stands for: high-pass, band-pass, envelope, spectrum, time-domain
 * fields. What the code prints is compared too, so the wording and order of its messages matter.
 * Many tests first fill the result with -7, which tells a field left alone from one set to 0.
 */
#include "FeatureTestSupport.h"

#include "features/AnalysisSettings.h"
#include "features/FeatureExtractor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>

using namespace featuretest;

namespace {

// Sets all ten fields to one marker value.
SignalFeatures withAll(float value)
{
    SignalFeatures f;
    f.Envelope_RMS = f.Envelope_Peak = f.Envelope_Mean = f.Envelope_Std = value;
    f.Envelope_Kurtosis = f.Envelope_CrestFactor = f.Envelope_ClearanceFactor = value;
    f.Envelope_ImpulseFactor = f.Envelope_SpectralCentroid = f.Envelope_TotalEnergy = value;
    return f;
}

// Counts from 1 to n. For n = 100 the mean is 50.5 and the mean square 3383.5, whose root is the
// 58.1678 expected below.
std::vector<float> ramp(int n)
{
    std::vector<float> x;
    for (int i = 1; i <= n; ++i)
        x.push_back(float(i));
    return x;
}

// The first eight fields; float sums over a few hundred samples agree to about 1e-6.
TEST(TimeDomainFeatures, AnalyticCases)
{
    struct Case
    {
        const char *name;
        std::vector<float> envelope;
        std::array<float, 8> expected;
    };
    // Expected values run RMS, peak, mean, standard deviation, kurtosis, crest, clearance,
    // impulse. For the ramp the crest factor is 100 / 58.1678 = 1.71916 and the impulse factor 100
    // / 50.5 = 1.98020. For 0 and 2 in turn the mean root is 0.7071, so the clearance factor is 2
    // / 0.7071² = 4. Kurtosis has 3 subtracted, but a constant envelope, with no spread to divide
    // by, gives 0 and not -3.
    const Case cases[] = {
        {"ramp1to100",
         ramp(100),
         {58.1678, 100, 50.5, 29.0115, -1.23606, 1.71916, 2.21801, 1.98020}},
        {"hundredOnes", std::vector<float>(100, 1.0f), {1, 1, 1, 0, 0, 1, 1, 1}},
        {"hundredZeros", std::vector<float>(100, 0.0f), {0, 0, 0, 0, 0, 0, 0, 0}},
        // Alternating 0 and 2: mean 1, N-1 variance 100/99, fourth moment 1.
        {"alternating0and2",
         [] {
             std::vector<float> x(100);
             for (std::size_t i = 0; i < x.size(); ++i)
                 x[i] = i % 2 ? 2.0f : 0.0f;
             return x;
         }(),
         {1.41421, 2, 1, 1.00504, float(1 / (100.0 / 99 * 100.0 / 99) - 3), 1.41421, 4, 2}},
    };
    const FeatureExtractor fe;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SignalFeatures f = withAll(-7.0f);
        ASSERT_TRUE(fe.extract_time_domain_features(c.envelope, f));
        const auto got = fields(f);
        // The tolerance is relative for values above 1 and absolute below: about 0.0012 for
        // 58.1678, but 2e-5 for an expected 0.
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 2e-5 * std::max(1.0f, std::fabs(c.expected[i])))
                << "field " << i + 1;
        // The two spectral fields come from another step, so this one must leave them as they
        // were.
        EXPECT_EQ(f.Envelope_SpectralCentroid, -7.0f);
        EXPECT_EQ(f.Envelope_TotalEnergy, -7.0f);
    }
}

TEST(TimeDomainFeatures, RefusesFewerThanHundredSamples)
{
    const FeatureExtractor fe;
    // 99 is the largest length refused, as the cases above pass with 100; 0 is the empty envelope.
    for (int n : {99, 0}) {
        SCOPED_TRACE(n);
        SignalFeatures f = withAll(-7.0f);
        // Starts as true, so only a returned false can make the check below pass.
        bool ok = true;
        const std::string out = capturedStdout(
            [&] { ok = fe.extract_time_domain_features(std::vector<float>(n, 1.0f), f); });
        EXPECT_FALSE(ok);
        // The message has no line end, which is why it runs straight into its neighbours in other
        // expected outputs.
        EXPECT_EQ(out,
                  "[extract_time_domain_features] invalid input: signal_size=" + std::to_string(n));
        for (float v : fields(f))
            EXPECT_EQ(v, -7.0f);
    }
}

// The guards keep near-zero denominators from dividing.
TEST(TimeDomainFeatures, TinyEnvelopesGiveZeroRatios)
{
    const FeatureExtractor fe;
    SignalFeatures f = withAll(-7.0f);
    ASSERT_TRUE(fe.extract_time_domain_features(std::vector<float>(100, 1e-12f), f));
    EXPECT_EQ(f.Envelope_CrestFactor, 0.0f);
    EXPECT_EQ(f.Envelope_ImpulseFactor, 0.0f);
    EXPECT_EQ(f.Envelope_Kurtosis, 0.0f);
    // The peak 1e-12 divided by the squared mean root, (1e-6)² = 1e-12, gives 1.
    EXPECT_NEAR(f.Envelope_ClearanceFactor, 1.0f, 1e-5); // mean of sqrt is 1e-6, above the guard
}

TEST(SignalFeaturesText, TenValuesInCLocaleGeneralFormat)
{
    SignalFeatures f;
    f.Envelope_RMS = 1;
    f.Envelope_Peak = 0.5;
    f.Envelope_Mean = 100;
    f.Envelope_Std = 1234567;
    f.Envelope_Kurtosis = 0.000015f;
    f.Envelope_CrestFactor = -2;
    f.Envelope_ClearanceFactor = 0;
    f.Envelope_ImpulseFactor = 3.25;
    f.Envelope_SpectralCentroid = 123.456789f;
    f.Envelope_TotalEnergy = 1e10f;
    // Earlier content must be replaced, not added to.
    QString text = "old text";
    f.fill(text);
    // Six significant digits without trailing zeros: 1234567 becomes 1.23457e+06 and 123.456789
    // becomes 123.457. An exponent below -4 switches to the scientific form, as in 1.5e-05.
    EXPECT_EQ(text, "1,0.5,100,1.23457e+06,1.5e-05,-2,0,3.25,123.457,1e+10");
    SignalFeatures zero;
    zero.fill(text);
    EXPECT_EQ(text, "0,0,0,0,0,0,0,0,0,0");
}

// Agrees with printf's %g of the widened value for values across the float range.
TEST(SignalFeaturesText, AgreesWithPrintfGeneralFormat)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    // Reaches beyond the normal float range at both ends, down to subnormal values such as 3e-40
    // and up past the largest float, about 3.4e38.
    std::uniform_int_distribution<int> exponent(-40, 38);
    for (int round = 0; round < 2000; ++round) {
        float values[10];
        for (float &v : values)
            v = float(mantissa(rng) * std::pow(10.0, exponent(rng)));
        // Puts one awkward value into each round and moves it through the ten fields. 999999.5
        // rounds up to a seventh digit and so turns into 1e+06; the other is the smallest positive
        // float.
        values[round % 10] = round % 3 ? std::numeric_limits<float>::denorm_min() : 999999.5f;
        SignalFeatures f;
        f.Envelope_RMS = values[0];
        f.Envelope_Peak = values[1];
        f.Envelope_Mean = values[2];
        f.Envelope_Std = values[3];
        f.Envelope_Kurtosis = values[4];
        f.Envelope_CrestFactor = values[5];
        f.Envelope_ClearanceFactor = values[6];
        f.Envelope_ImpulseFactor = values[7];
        f.Envelope_SpectralCentroid = values[8];
        f.Envelope_TotalEnergy = values[9];
        std::string expected;
        for (float v : values) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", double(v));
            expected += (expected.empty() ? "" : ",") + std::string(buf);
        }
        QString text;
        f.fill(text);
        // ASSERT stops at the first difference instead of repeating it for up to 2000 rounds.
        ASSERT_EQ(text.toStdString(), expected);
    }
}

// A decimal-comma locale for the process, built into a temporary directory.
TEST(SignalFeaturesText, IgnoresTheProcessLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string target = dir.path().toStdString() + "/de_DE.UTF-8";
    const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    // The tool or the locale's source may be absent on a machine, so the test is skipped rather
    // than failed.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // The C library looks here for locales, so it must be set before setlocale().
    setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 not loadable";
    char probe[16];
    // Proves that the decimal comma is in force; without it the test could pass and show nothing.
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    EXPECT_STREQ(probe, "0,5");

    SignalFeatures f;
    // A decimal comma would turn this field into "0,5", which reads as two fields in a
    // comma-separated list.
    f.Envelope_Peak = 0.5f;
    f.Envelope_TotalEnergy = 1234567.0f;
    QString text;
    f.fill(text);
    // The locale is process-wide, and other tests compare with snprintf's decimal point, so it
    // goes back before the result is checked.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(text, "0,0.5,0,0,0,0,0,0,0,1.23457e+06");
}

// Registers a spdlog logger under the name "logger" and keeps what it writes in memory. spdlog
// refuses a second logger of the same name, so only one LogCapture can exist at a time.
class LogCapture
{
public:
    LogCapture()
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
        logger = std::make_shared<spdlog::logger>("logger", sink);
        // Writes the name of the logging function, a bar and the message, so a test can check
        // where a line came from.
        logger->set_pattern("%!|%v");
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    // Frees the name for the next LogCapture.
    ~LogCapture() { spdlog::drop("logger"); }
    std::string text() const { return stream.str(); }

private:
    // Declared before logger and therefore destroyed after it, as the logger's sink holds a
    // reference to this stream.
    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> logger;
};

TEST(ExtractFeatures, EmptySignalGivesZerosWithoutTiming)
{
    LogCapture log;
    const FeatureExtractor fe;
    SignalFeatures f = withAll(-7.0f);
    ::testing::internal::CaptureStderr();
    // The complaint about an empty signal goes to stderr, so stdout is captured separately and
    // must stay empty.
    const std::string out = capturedStdout([&] { f = fe.extract_features({}); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Input signal is empty!\n");
    EXPECT_EQ(out, "");
    for (float v : fields(f))
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(log.text(), "");
}

TEST(ExtractFeatures, LogsTheElapsedTimeUnderItsName)
{
    LogCapture log;
    const FeatureExtractor fe;
    const std::string out = capturedStdout([&] { fe.extract_features(noise(4000, 5)); });
    EXPECT_EQ(out, "");
    const std::string line = log.text();
    // The name appears twice: once from the logger's pattern and once in the message itself.
    const std::string prefix = "extract_features|[extract_features] elapsed_time: ";
    // Stops the test if the prefix differs, because the substr() below relies on its length.
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    // Leaves out the line end, so only the digits remain: the time is a whole number without a
    // unit.
    const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    ASSERT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
}

// 700 Hz carrier with 50 % modulation at 50 Hz: the envelope (at half scale) swings between
// 0.25 and 0.75 and its spectrum peaks at 50 Hz with 0.25.
TEST(ExtractFeatures, ModulatedCarrier)
{
    // The modulation puts side lines at 650 and 750 Hz, which the 500 to 900 Hz band lets through
    // with the carrier.
    const std::vector<float> x = modulatedTone(2000, 700, 50, 0.5);
    const FeatureExtractor fe;
    const std::vector<float> envelope = fe.hilbert_transform(
        fe.butterworth_bandpass_filter(fe.butterworth_highpass_filter(x, 200, 4), 500, 900, 4));
    // Skips 200 samples at each end, where the start-up of the filters disturbs the envelope.
    for (std::size_t i = 200; i < 1800; ++i) {
        ASSERT_GT(envelope[i], 0.24f) << i;
        ASSERT_LT(envelope[i], 0.76f) << i;
    }
    const auto [frequency, amplitude] = fe.compute_envelope_spectrum(envelope);
    const std::size_t top =
        std::size_t(std::max_element(amplitude.begin(), amplitude.end()) - amplitude.begin());
    // 2000 samples at 2000 Hz give steps of 1 Hz, so 50 Hz falls exactly on one. The envelope's
    // mean of 0.5 would outdo the 0.25 line, so this also shows that the spectrum leaves the mean
    // out.
    EXPECT_EQ(frequency[top], 50.0f);
    EXPECT_NEAR(amplitude[top], 0.25f, 0.01f);

    const SignalFeatures f = fe.extract_features(x);
    EXPECT_NEAR(f.Envelope_Mean, 0.5f, 0.01f);
    // Mostly the 50 Hz line; the start-up of the filters at both ends adds the rest.
    EXPECT_NEAR(f.Envelope_TotalEnergy, 0.0625f, 0.01f);
}

// extract_features equals the chain of the public steps: the same envelope, so the same
// time-domain fields to the bit; the spectral sums only up to their summation order.
TEST(ExtractFeatures, EqualsTheChainOfItsSteps)
{
    struct Case
    {
        const char *name;
        int rate, highCut, low, high;
        std::vector<float> x;
    };
    std::vector<float> mixed = noise(20020, 21, 0.2);
    const std::vector<float> carrier = modulatedTone(20020, 750, 37, 0.8);
    // Adds a constant offset of 3, which the high-pass filter has to remove.
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] += carrier[i] + 3.0f;
    // The last cases leave the normal range: otherRate puts the band's 900 Hz above a Nyquist
    // frequency of 500 Hz, and the final two have fewer than the 100 samples the time-domain
    // fields need. Both routes must still agree in values and in printed text.
    const Case cases[] = {
        {"defaults", 2000, 200, 500, 900, mixed},
        {"shortest", 2000, 200, 500, 900, noise(100, 22)},
        {"oddLength", 2000, 200, 500, 900, noise(1001, 23)},
        {"otherHighPassCutOff", 2000, 300, 500, 900, mixed},
        {"otherBand", 2000, 200, 400, 900, mixed},
        {"otherRate", 1000, 200, 500, 900, mixed},
        {"belowHundred", 2000, 200, 500, 900, noise(60, 24)},
        {"two", 2000, 200, 500, 900, {1.0f, -2.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureExtractor fe(c.rate, c.highCut, c.low, c.high, 4);
        // Starts with zeros, which stay when extract_time_domain_features refuses a short
        // envelope.
        SignalFeatures expected;
        const std::string expectedOut = capturedStdout([&] {
            const std::vector<float> envelope = fe.hilbert_transform(fe.butterworth_bandpass_filter(
                fe.butterworth_highpass_filter(c.x, c.highCut, 4), c.low, c.high, 4));
            const auto [frequency, amplitude] = fe.compute_envelope_spectrum(envelope);
            // Follows the spectrum because the printed texts are compared as a whole, and
            // extract_features reports these two steps in that order.
            fe.extract_time_domain_features(envelope, expected);
            double weight = 0, moment = 0, energy = 0;
            for (std::size_t j = 0; j < amplitude.size(); ++j) {
                weight += amplitude[j];
                moment += double(frequency[j]) * amplitude[j];
                energy += double(amplitude[j]) * amplitude[j];
            }
            // The mean frequency weighted by amplitude: amplitudes 1 at 10 Hz and 3 at 20 Hz give
            // 70 / 4 = 17.5. An all-zero spectrum gives 0 instead of a division by zero.
            expected.Envelope_SpectralCentroid = weight > 0 ? float(moment / weight) : 0.0f;
            expected.Envelope_TotalEnergy = float(energy);
        });
        SignalFeatures got;
        const std::string gotOut = capturedStdout([&] { got = fe.extract_features(c.x); });
        EXPECT_EQ(gotOut, expectedOut);
        const auto g = fields(got), e = fields(expected);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(g[i], e[i]) << "field " << i + 1;
        // The small absolute part keeps the tolerance above zero when the expected value is 0.
        for (int i = 8; i < 10; ++i)
            EXPECT_NEAR(g[i], e[i], 1e-5 * std::fabs(e[i]) + 1e-12) << "field " << i + 1;
    }
}

// A bearing fault on a 12 kHz sensor: a 4.2 kHz resonance struck 107 times a second, under
// shaft tones forty times stronger whose beat (50 Hz) rules the envelope of the raw signal.
// With settings for that sensor the envelope spectrum peaks at the strike rate, in Hz.
TEST(ExtractFeatures, FaultOnA12kHzSensorShowsItsRateInHz)
{
    const AnalysisSettings settings{12000, 1200, 3000, 5400};
    QString error;
    ASSERT_TRUE(settings.check(error)) << error.toStdString();
    const double rate = settings.sample_rate_hz, strikes = 107.0;
    std::vector<float> x(24000);
    std::mt19937 rng(7);
    std::normal_distribution<double> hiss(0.0, 0.01);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // since is the time since the latest strike. Strikes come every 9.3 ms, by which time
        // exp(-900 * since) has fallen to about 0.0002, so one ringing is over before the next
        // begins.
        const double t = double(i) / rate, since = std::fmod(t, 1.0 / strikes);
        x[i] = float(2.0 * std::sin(2 * M_PI * 25 * t) + 1.5 * std::sin(2 * M_PI * 75 * t) +
                     0.05 * std::exp(-900 * since) * std::sin(2 * M_PI * 4200 * since) + hiss(rng));
    }
    const FeatureExtractor fe(settings.sample_rate_hz, settings.highpass_hz, settings.band_low_hz,
                              settings.band_high_hz, 4);
    const auto [frequency, amplitude] = fe.compute_envelope_spectrum(fe.hilbert_transform(
        fe.butterworth_bandpass_filter(fe.butterworth_highpass_filter(x, settings.highpass_hz, 4),
                                       settings.band_low_hz, settings.band_high_hz, 4)));
    // Half of the 24000 samples, in steps of 12000 / 24000 = 0.5 Hz, which puts 107 Hz at index
    // 214.
    ASSERT_EQ(frequency.size(), 12000u);
    // The search leaves out index 0, the constant part.
    std::size_t peak = 1;
    for (std::size_t j = 2; j < amplitude.size(); ++j)
        peak = amplitude[j] > amplitude[peak] ? j : peak;
    // Depends on the rate given to the extractor: at 2000 Hz the same index would read as 17.8 Hz.
    EXPECT_FLOAT_EQ(frequency[peak], strikes);
    // The strikes' harmonics fill the envelope spectrum up to a few hundred Hz, not 6x that.
    const SignalFeatures f = fe.extract_features(x);
    EXPECT_GT(f.Envelope_SpectralCentroid, 200.0f);
    EXPECT_LT(f.Envelope_SpectralCentroid, 1500.0f);
}

TEST(ExtractFeatures, ShortSignals)
{
    const FeatureExtractor fe;
    SignalFeatures f = withAll(-7.0f);
    // With one sample both filters, the spectrum and the time-domain step each report and give
    // nothing, yet the extraction runs to its end and returns zeros.
    std::string out = capturedStdout([&] { f = fe.extract_features({2.5f}); });
    EXPECT_EQ(out, "[filtfilt] invalid param\n[filtfilt] invalid param\n"
                   "[compute_envelope_spectrum] 请先提取包络信号"
                   "[extract_time_domain_features] invalid input: signal_size=1");
    for (float v : fields(f))
        EXPECT_EQ(v, 0.0f);

    const std::vector<float> x = tone(60, 100, 1.0);
    // 60 samples are too few for the filters and the time-domain fields but enough for a spectrum,
    // so one message fewer appears.
    out = capturedStdout([&] { f = fe.extract_features(x); });
    EXPECT_EQ(out, "[filtfilt] invalid param\n[filtfilt] invalid param\n"
                   "[extract_time_domain_features] invalid input: signal_size=60");
    const auto got = fields(f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], 0.0f) << i;
    // Unfiltered tone: constant envelope 0.5, so its spectrum is near zero but computed.
    const auto [frequency, amplitude] = fe.compute_envelope_spectrum(fe.hilbert_transform(x));
    float energy = 0;
    for (float a : amplitude)
        energy += a * a;
    // Also makes sure that the relative tolerance below is not zero.
    EXPECT_GT(energy, 0.0f);
    // The spectrum of the untouched signal matches, so extract_features goes on with its input
    // when the filters refuse it.
    EXPECT_NEAR(f.Envelope_TotalEnergy, energy, 1e-5f * energy);
}

TEST(FeatureChecks, IsFeatureValid)
{
    struct Case
    {
        const char *name;
        std::vector<float> values;
        bool valid;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The limit of 1e10 applies to the magnitude and is itself allowed. NaN is neither above nor
    // below a limit, so it needs a case of its own.
    const Case cases[] = {
        {"empty", {}, true},
        {"ordinary", {0.0f, -3.5f, 1e-30f}, true},
        {"atTheLimit", {1e10f, -1e10f}, true},
        {"aboveTheLimit", {1.0f, 1.0001e10f}, false},
        {"negativeAboveTheLimit", {-2e10f}, false},
        {"nan", {1.0f, std::nanf("")}, false},
        {"infinity", {inf}, false},
        {"negativeInfinity", {2.0f, -inf}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isFeatureValid(c.values), c.valid) << c.name;
}

TEST(FeatureChecks, HexdumpPrintsSixToALine)
{
    const std::vector<float> values = {1.0f, -0.5f, 2.25f, 3.0f, 4.0f, 5.0f, 6.5f, 7.0f};
    // The count of 7 leaves out the eighth value. A blank follows each number, even the last in a
    // line, and the unfinished second line is ended as well.
    EXPECT_EQ(capturedStdout([&] { hexdump(values, 7); }),
              "1.00000000 -0.50000000 2.25000000 3.00000000 4.00000000 5.00000000 \n"
              "6.50000000 \n");
    EXPECT_EQ(capturedStdout([&] { hexdump(values, 2); }), "1.00000000 -0.50000000 \n");
    EXPECT_EQ(capturedStdout([&] { hexdump(values, 0); }), "\n");
    // A count beyond the values stops at the last one.
    EXPECT_EQ(capturedStdout([&] { hexdump({1.0f}, 5); }), "1.00000000 \n");
    // A negative count prints the same as 0, a bare line end.
    EXPECT_EQ(capturedStdout([&] { hexdump(values, -3); }), "\n");
}

} // namespace
