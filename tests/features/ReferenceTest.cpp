#include "FeatureTestSupport.h"

#include "features/FeatureExtractor.h"
#include "vibration/VibrationDataReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

using namespace featuretest;

namespace {

// Output of one run of the independent numpy/scipy model (reference_chain.py).
std::string runReference(const std::string &arguments)
{
    const std::string command =
        std::string("'") + TORVO_PYTHON + "' '" + REFERENCE_CHAIN + "' " + arguments;
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, got);
        EXPECT_EQ(pclose(pipe), 0) << command;
    } else {
        ADD_FAILURE() << "cannot run " << command;
    }
    return out;
}

using Axis = std::function<float(std::size_t i, double t)>;

struct FileCase
{
    const char *name;
    std::size_t groups;
    Axis x, y, z;
    int extraBytes;
};

// Writes the groups as the data files hold them: little-endian float triples.
void writeFile(const QString &path, const FileCase &c, double rate = kRate)
{
    QByteArray bytes;
    for (std::size_t i = 0; i < c.groups; ++i) {
        const double t = double(i) / rate;
        for (float v : {c.x(i, t), c.y(i, t), c.z(i, t)}) {
            quint32 bits;
            std::memcpy(&bits, &v, sizeof bits);
            char le[4];
            qToLittleEndian(bits, le);
            bytes.append(le, 4);
        }
    }
    bytes.append(QByteArray(c.extraBytes, '\x7f'));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

Axis noiseAxis(unsigned seed, double sigma, double offset = 0)
{
    auto rng = std::make_shared<std::mt19937>(seed);
    auto normal = std::make_shared<std::normal_distribution<double>>(offset, sigma);
    return [rng, normal](std::size_t, double) { return float((*normal)(*rng)); };
}

// Bursts of a decaying resonance at a fixed rate, as a damaged bearing gives.
Axis burstAxis(double resonance, double rate, double decay)
{
    return [=](std::size_t, double t) {
        const double since = std::fmod(t, 1.0 / rate);
        return float(std::exp(-decay * since) * std::sin(2 * M_PI * resonance * since));
    };
}

Axis sum(Axis a, Axis b)
{
    return [=](std::size_t i, double t) { return a(i, t) + b(i, t); };
}

Axis toneAxis(double hz, double amplitude)
{
    return [=](std::size_t, double t) { return float(amplitude * std::sin(2 * M_PI * hz * t)); };
}

Axis modulatedAxis(double carrier, double modulation, double depth)
{
    return [=](std::size_t, double t) {
        return float((1 + depth * std::cos(2 * M_PI * modulation * t)) *
                     std::cos(2 * M_PI * carrier * t));
    };
}

// The largest difference of `envelope` from the model's dump of the file's axis; infinity,
// with a failure, when the dump is missing or of another length.
double envelopeDifference(const QTemporaryDir &dir, const char *name, int axis,
                          const std::vector<float> &envelope)
{
    QFile dump(dir.filePath(QString("%1.%2.f64").arg(name).arg(QChar("xyz"[axis]))));
    const QByteArray bytes = dump.open(QIODevice::ReadOnly) ? dump.readAll() : QByteArray();
    if (std::size_t(bytes.size()) != envelope.size() * sizeof(double)) {
        ADD_FAILURE() << "no envelope of " << envelope.size() << " samples in " << name;
        return HUGE_VAL;
    }
    const double *reference = reinterpret_cast<const double *>(bytes.constData());
    double worst = 0;
    for (std::size_t i = 0; i < envelope.size(); ++i)
        worst = std::max(worst, std::fabs(envelope[i] - reference[i]));
    return worst;
}

// The chain's features of one axis and its envelope through the public filter wrappers.
std::pair<std::array<float, 10>, std::vector<float>> throughChain(const FeatureExtractor &fe,
                                                                  const std::vector<float> &axis)
{
    testing::internal::CaptureStdout();
    const auto features = fields(fe.extract_features(axis));
    const std::vector<float> envelope = fe.hilbert_transform(
        fe.butterworth_bandpass_filter(fe.butterworth_highpass_filter(axis, 200, 4), 500, 900, 4));
    testing::internal::GetCapturedStdout();
    return {features, envelope};
}

const char *const kNames[10] = {"RMS",   "Peak",      "Mean",    "Std",      "Kurtosis",
                                "Crest", "Clearance", "Impulse", "Centroid", "Energy"};

// The unit of each feature for a signal of the given level, as the floor of its tolerance.
double (*const kScale[10])(double) = {
    [](double l) { return l; },     [](double l) { return l; }, [](double l) { return l; },
    [](double l) { return l; },     [](double) { return 1.0; }, [](double) { return 1.0; },
    [](double) { return 1.0; },     [](double) { return 1.0; }, [](double) { return 1000.0; },
    [](double l) { return l * l; },
};

// The stored sets are the single-precision values of a fourth-order Butterworth design.
TEST(Reference, TableIsTheButterworthDesign)
{
    const QJsonObject design =
        QJsonDocument::fromJson(QByteArray::fromStdString(runReference("--design"))).object();
    ASSERT_FALSE(design.isEmpty());
    const char *keys[2] = {"highpass", "bandpass"};
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(keys[entry]);
        const QJsonObject set = design[keys[entry]].toObject();
        const auto &coeffs = entry ? kStoredBandPass : kStoredHighPass;
        const QJsonArray b = set["b"].toArray(), a = set["a"].toArray();
        ASSERT_EQ(std::size_t(b.size()), coeffs.first.size());
        ASSERT_EQ(std::size_t(a.size()), coeffs.second.size());
        for (int k = 0; k < b.size(); ++k) {
            // The tabled values agree with the design to a few float ulps.
            EXPECT_NEAR(coeffs.first[k], b[k].toDouble(), 5e-7 * std::fabs(b[k].toDouble()) + 1e-9)
                << "b" << k;
            EXPECT_NEAR(coeffs.second[k], a[k].toDouble(), 5e-7 * std::fabs(a[k].toDouble()))
                << "a" << k;
        }
    }
}

// Whole chain from the file to the ten features per axis, against the double-precision
// model. The filters' float rounding noise is about 1e-5 of the input level and float sums
// over N samples add about sqrt(N) ulps; 5e-5 of each value (plus 5e-5 of the feature's unit
// at the axis level, for values near zero) covers both, while a wrong weight, bin, divisor
// or variance shows as a relative error of 1e-3 or more. The test signals keep their
// envelopes well away from constant: the single-pass float variance of a nearly constant
// envelope cancels, by design of the formula, and would compare only noise.
TEST(Reference, FeaturesOfGeneratedFilesMatchTheModel)
{
    const FileCase cases[] = {
        {"bearing", 20000, sum(burstAxis(750, 37, 300), noiseAxis(1, 0.05)),
         sum(modulatedAxis(700, 50, 0.5), noiseAxis(2, 0.1)), noiseAxis(3, 1.0), 0},
        {"tones", 2000, sum(sum(toneAxis(620, 1.0), toneAxis(700, 0.6)), toneAxis(120, 3.0)),
         sum(burstAxis(820, 23, 150), toneAxis(50, 2.0)), noiseAxis(4, 0.5, 3.0), 17},
        {"oddBlocks", 4020, noiseAxis(5, 2.0), sum(burstAxis(600, 61, 400), noiseAxis(6, 0.02)),
         modulatedAxis(880, 110, 0.9), 0},
        {"shortest", 100, noiseAxis(7, 1.0), modulatedAxis(700, 40, 0.5), noiseAxis(8, 0.1, -1.0),
         0},
        {"belowHundred", 40, noiseAxis(9, 1.0), modulatedAxis(300, 100, 0.7), noiseAxis(10, 1.0),
         239},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string arguments = "--envelopes '" + dir.path().toStdString() + "'";
    for (const FileCase &c : cases) {
        writeFile(dir.filePath(c.name), c);
        arguments += " '" + dir.filePath(c.name).toStdString() + "'";
    }
    const QList<QByteArray> lines =
        QByteArray::fromStdString(runReference(arguments)).trimmed().split('\n');
    ASSERT_EQ(std::size_t(lines.size()), std::size(cases));

    const FeatureExtractor fe;
    for (std::size_t f = 0; f < std::size(cases); ++f) {
        const FileCase &c = cases[f];
        VibrationDataReader reader;
        testing::internal::CaptureStderr(); // the reader's listing
        ASSERT_TRUE(reader.readFileRaw(dir.filePath(c.name)));
        testing::internal::GetCapturedStderr();
        const auto [x, y, z] = reader.convertToRawFormat();
        const std::vector<float> *axes[3] = {&x, &y, &z};
        const QJsonArray model =
            QJsonDocument::fromJson(lines[int(f)]).object()["features"].toArray();
        ASSERT_EQ(model.size(), 3);
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(std::string(c.name) + " axis " + "xyz"[a]);
            ASSERT_EQ(axes[a]->size(), c.groups);
            const auto [got, envelope] = throughChain(fe, *axes[a]);
            const QJsonArray expected = model[a].toArray();
            ASSERT_EQ(expected.size(), 10);
            const double level = maxAbs(*axes[a]);
            for (int i = 0; i < 10; ++i) {
                const double e = expected[i].toDouble();
                EXPECT_NEAR(got[i], e, 5e-5 * std::fabs(e) + 5e-5 * kScale[i](level)) << kNames[i];
            }

            const double worst = envelopeDifference(dir, c.name, a, envelope);
            // Rounding noise of the filters scales with the input, not with what passes them.
            EXPECT_LE(worst, 3e-5 * level) << "envelope";
        }
    }
}

// A band narrow against a fast rate runs as second-order sections in float; against scipy's
// own sections in double. A section's rounding noise grows with its resonance (the poles
// approach the unit circle as the band narrows against the rate): measured, the envelope
// differs by at most 5e-6 of the input level at 25.6 kHz and each feature by 6e-5 of its
// value. 3e-5 of the level, as for the defaults, and 2e-4 of each feature leave room for other
// compilers; the single polynomial at these rates misses by a factor of 10 and more, and
// sections with one coefficient wrong by far more.
TEST(Reference, SectionsAtFastRatesMatchTheModel)
{
    for (const int rate : {12000, 20000, 25600}) {
        SCOPED_TRACE(rate);
        const std::size_t groups = std::size_t(rate) / 20 * 20;
        const FileCase c{
            "fast",
            groups,
            sum(burstAxis(700, 37, 300), noiseAxis(11, 0.05)),
            sum(sum(modulatedAxis(720, 50, 0.5), toneAxis(3000, 1.0)), noiseAxis(12, 0.1)),
            sum(toneAxis(60, 2.0), noiseAxis(13, 1.0)),
            0};
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        writeFile(dir.filePath(c.name), c, rate);
        const std::string settings = std::to_string(rate) + ",200,500,900";
        const QList<QByteArray> lines =
            QByteArray::fromStdString(runReference("--settings " + settings + " --envelopes '" +
                                                   dir.path().toStdString() + "' '" +
                                                   dir.filePath(c.name).toStdString() + "'"))
                .trimmed()
                .split('\n');
        ASSERT_EQ(lines.size(), 1);
        const QJsonArray model = QJsonDocument::fromJson(lines[0]).object()["features"].toArray();
        ASSERT_EQ(model.size(), 3);

        VibrationDataReader reader;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(reader.readFileRaw(dir.filePath(c.name)));
        testing::internal::GetCapturedStderr();
        const auto [x, y, z] = reader.convertToRawFormat();
        const std::vector<float> *axes[3] = {&x, &y, &z};
        const FeatureExtractor fe(rate, 200, 500, 900, 4);
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(std::string("axis ") + "xyz"[a]);
            const auto [got, envelope] = throughChain(fe, *axes[a]);
            const QJsonArray expected = model[a].toArray();
            ASSERT_EQ(expected.size(), 10);
            const double level = maxAbs(*axes[a]);
            double worstFeature = 0;
            for (int i = 0; i < 10; ++i) {
                const double e = expected[i].toDouble();
                EXPECT_NEAR(got[i], e, 2e-4 * std::fabs(e) + 2e-5 * kScale[i](level)) << kNames[i];
                worstFeature = std::max(worstFeature, std::fabs(got[i] - e) / std::fabs(e));
            }
            const double worst = envelopeDifference(dir, c.name, a, envelope);
            EXPECT_LE(worst, 3e-5 * level) << "envelope";
            std::printf("rate %d axis %c: envelope within %.2g of the level, features within "
                        "%.2g of their value\n",
                        rate, "xyz"[a], worst / level, worstFeature);
        }
    }
}

} // namespace
