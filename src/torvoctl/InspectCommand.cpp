// inspect FILE: one data file through the service's own reader, feature chain, text form and,
// with model files at hand, its classifier and alarm decision.

#include "Cli.h"
#include "Commands.h"
#include "DataFileAxes.h"
#include "FeatureNames.h"
#include "PngPlot.h"
#include "StdoutCapture.h"

#include "LogText.h"
#include "RadomForestSAC/StreamInfo.h"
#include "classifier/RandomForestClassifier.h"
#include "features/FeatureExtractor.h"
#include "store/TrainingSamples.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

constexpr int kOrder = 4;
constexpr double kSpectrumTop = 1000.0;
constexpr int kPeaksShown = 5;
// A longer signal is a solid band at the picture's width; its first second shows the impacts.
constexpr double kSignalShown = 1.0;
const char *const kModelFiles[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};
const char kAxisNames[] = {'x', 'y', 'z'};

struct Axis
{
    std::vector<float> samples;
    SignalFeatures features;
    QString text;
    double prediction = 0;
};

// Ensures: true when the file can be read as the service reads it; false with error otherwise.
bool readSamples(const QString &path, Axis axes[3], qint64 &trailing, QString &error)
{
    std::vector<float> samples[3];
    if (!readDataFileAxes(path, samples, trailing, error))
        return false;
    for (int a = 0; a < 3; ++a)
        axes[a].samples.swap(samples[a]);
    return true;
}

enum class Model
{
    Absent,
    Loaded,
    Broken
};

// Predicts the three axes the way the service does after a start with model files: a fresh
// classifier loads them from its working directory on its first prediction.
Model predictAxes(const QString &modelDir, Axis axes[3], QString &error)
{
    int present = 0;
    for (const char *name : kModelFiles)
        present += QFileInfo::exists(QDir(modelDir).filePath(name)) ? 1 : 0;
    if (present == 0)
        return Model::Absent;

    // Parsed back from the stored text exactly as the service parses it.
    SACRecord record;
    record.x = axes[0].text;
    record.y = axes[1].text;
    record.z = axes[2].text;
    std::vector<std::vector<float>> inputs;
    std::vector<int> labels;
    DealRecord({record}, inputs, labels);

    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(modelDir)) {
        error = QString("cannot enter the model folder %1").arg(modelDir);
        return Model::Broken;
    }
    RandomForestClassifier classifier;
    StdoutCapture capture;
    for (int a = 0; a < 3; ++a)
        axes[a].prediction = classifier.predict(inputs[size_t(a)]);
    const QString said = capture.text();
    QDir::setCurrent(here);
    if (classifier.get_num_trees() == 0) {
        const QString marker = "load model failure: ";
        const int at = said.indexOf(marker);
        const QString reason =
            at >= 0 ? said.mid(at + marker.size()).section('\n', 0, 0) : said.trimmed();
        error = QString("the model files in %1 cannot be loaded: %2").arg(modelDir, reason);
        return Model::Broken;
    }
    return Model::Loaded;
}

// The chain the service runs with its settings; the picture shows the same stages.
FeatureExtractor extractorFor(const AnalysisSettings &s)
{
    return FeatureExtractor(s.sample_rate_hz, s.highpass_hz, s.band_low_hz, s.band_high_hz, kOrder);
}

void printReport(const QString &path, qint64 trailing, const Axis axes[3], Model model,
                 const QString &modelDir, const AnalysisSettings &settings)
{
    const size_t n = axes[0].samples.size();
    const qint64 bytes = qint64(n) * 12 + trailing;
    const int rate = settings.sample_rate_hz;
    std::printf("File: %s\n", visibleText(path.toUtf8()).constData());
    std::printf("Size: %lld bytes, %zu samples per axis, %.3f s at %d Hz\n", (long long)bytes, n,
                double(n) / rate, rate);
    if (trailing > 0)
        std::printf("(the last %lld bytes are no whole %d-byte block: the service ignores them "
                    "too)\n",
                    (long long)trailing, kDataBlockBytes);
    std::printf("\n");
    std::printf("%-26s %14s %14s %14s\n", "Feature", "x", "y", "z");
    std::array<float, kFeatureCount> values[3];
    for (int a = 0; a < 3; ++a)
        values[a] = featureValues(axes[a].features);
    for (int i = 0; i < kFeatureCount; ++i)
        std::printf("%-26s %14f %14f %14f\n", kFeatureNames[size_t(i)],
                    double(values[0][size_t(i)]), double(values[1][size_t(i)]),
                    double(values[2][size_t(i)]));
    std::printf("\nStored text\n");
    for (int a = 0; a < 3; ++a)
        std::printf("  %c: %s\n", kAxisNames[a], axes[a].text.toUtf8().constData());
    std::printf("\n");
    if (model == Model::Absent) {
        std::printf("Prediction: no model files in %s\n",
                    visibleText(modelDir.toUtf8()).constData());
        return;
    }
    std::printf("Prediction (model files in %s)\n", visibleText(modelDir.toUtf8()).constData());
    for (int a = 0; a < 3; ++a)
        std::printf("  %c: %.4f (rounds to class %d)\n", kAxisNames[a], axes[a].prediction,
                    qRound(axes[a].prediction));
    std::printf("Alarm type: %d\n",
                pickPriorityValue(axes[0].prediction, axes[1].prediction, axes[2].prediction));
}

// At most about `columns` pairs of (min, max) per bucket, so a long file draws as fast as a
// short one and keeps its extremes.
void thinOut(const std::vector<double> &t, const std::vector<double> &v, size_t columns,
             std::vector<double> &tOut, std::vector<double> &vOut)
{
    if (v.size() <= 2 * columns) {
        tOut = t;
        vOut = v;
        return;
    }
    const size_t bucket = (v.size() + columns - 1) / columns;
    for (size_t start = 0; start < v.size(); start += bucket) {
        const size_t end = std::min(v.size(), start + bucket);
        const auto [lo, hi] = std::minmax_element(v.begin() + long(start), v.begin() + long(end));
        const size_t first = size_t(std::min(lo, hi) - v.begin());
        const size_t second = size_t(std::max(lo, hi) - v.begin());
        tOut.push_back(t[first]);
        vOut.push_back(v[first]);
        tOut.push_back(t[second]);
        vOut.push_back(v[second]);
    }
}

// Indices of the strongest local maxima (above 1 Hz), strongest first, at least 3 bins apart.
std::vector<size_t> strongestPeaks(const std::vector<double> &freq, const std::vector<double> &amp)
{
    std::vector<size_t> candidates;
    for (size_t i = 1; i + 1 < amp.size(); ++i)
        if (freq[i] > 1.0 && amp[i] > 0 && amp[i] >= amp[i - 1] && amp[i] > amp[i + 1])
            candidates.push_back(i);
    std::sort(candidates.begin(), candidates.end(),
              [&](size_t a, size_t b) { return amp[a] > amp[b]; });
    std::vector<size_t> chosen;
    for (size_t c : candidates) {
        if (chosen.size() == size_t(kPeaksShown))
            break;
        if (std::none_of(chosen.begin(), chosen.end(),
                         [&](size_t k) { return (c > k ? c - k : k - c) < 3; }))
            chosen.push_back(c);
    }
    return chosen;
}

// What the picture shows of one axis: the band-passed signal and its envelope over the first
// kSignalShown seconds, and the envelope spectrum up to kSpectrumTop.
struct Stages
{
    std::vector<double> t, band, envelope, freq, amp;
};

void computeStages(const Axis axes[3], const AnalysisSettings &settings, Stages stages[3])
{
    const FeatureExtractor extractor = extractorFor(settings);
    const double rate = settings.sample_rate_hz;
    // The stages report on standard output where the service would; the tool stays clean.
    StdoutCapture quiet;
    for (int a = 0; a < 3; ++a) {
        const auto high =
            extractor.butterworth_highpass_filter(axes[a].samples, settings.highpass_hz, kOrder);
        const auto band = extractor.butterworth_bandpass_filter(high, settings.band_low_hz,
                                                                settings.band_high_hz, kOrder);
        const auto envelope = extractor.hilbert_transform(band);
        const auto spectrum = extractor.compute_envelope_spectrum(envelope);
        Stages &s = stages[a];
        const size_t shown = std::min(band.size(), size_t(kSignalShown * rate));
        for (size_t i = 0; i < shown; ++i) {
            s.t.push_back(double(i) / rate);
            s.band.push_back(band[i]);
            s.envelope.push_back(i < envelope.size() ? envelope[i] : 0.0);
        }
        for (size_t i = 0; i < spectrum.first.size() && spectrum.first[i] <= kSpectrumTop; ++i) {
            s.freq.push_back(spectrum.first[i]);
            s.amp.push_back(spectrum.second[i]);
        }
    }
}

void drawSignal(PngPlot &plot, int a, const Stages &s, size_t samples, double rate, size_t columns,
                double bottom, double top)
{
    std::vector<double> tb, vb, te, ve;
    thinOut(s.t, s.band, columns, tb, vb);
    thinOut(s.t, s.envelope, columns, te, ve);
    double peak = 0;
    for (double v : s.band)
        peak = std::max(peak, std::fabs(v));
    for (double v : s.envelope)
        peak = std::max(peak, std::fabs(v));
    const double tEnd = s.t.empty() ? 1.0 : s.t.back();
    const double length = double(samples) / rate;
    const QString span = tEnd + 1.0 / rate < length
                             ? QString(", first %1 s of %2 s").arg(kSignalShown).arg(length)
                             : QString();
    plot.panel(0.07, 0.56, bottom, top, 0, tEnd, -1.15 * peak, 1.15 * peak, "Time (s)",
               "Amplitude (sample units)",
               QString("%1 axis: band-passed signal and envelope%2")
                   .arg(QChar(kAxisNames[a]).toUpper())
                   .arg(span));
    plot.line(tb, vb, PngPlot::Blue, 0.6);
    plot.line(te, ve, PngPlot::Orange, 1.2);
    plot.sideText("t", -1.3, 0.99, 1.0, "blue: signal   orange: envelope", 0.85);
}

// Labels left to right, each lifted clear of the ones already placed.
void labelPeaks(PngPlot &plot, const Stages &s, std::vector<size_t> peaks, double ampTop)
{
    std::sort(peaks.begin(), peaks.end());
    std::vector<std::pair<double, double>> placed;
    for (size_t i : peaks) {
        double y = s.amp[i] + 0.02 * ampTop;
        for (bool clash = true; clash;) {
            clash = false;
            for (const auto &p : placed)
                if (std::fabs(p.first - s.freq[i]) < 110 &&
                    std::fabs(p.second - y) < 0.08 * ampTop) {
                    y = p.second + 0.09 * ampTop;
                    clash = true;
                }
        }
        placed.push_back({s.freq[i], y});
        plot.text(s.freq[i] + 8, y, QString("%1 Hz").arg(s.freq[i], 0, 'f', 1), PngPlot::Red, 0.0,
                  0.85);
    }
}

void drawSpectrum(PngPlot &plot, int a, const Stages &s, double bottom, double top)
{
    double ampTop = 0;
    for (double v : s.amp)
        ampTop = std::max(ampTop, v);
    plot.panel(0.65, 0.98, bottom, top, 0, kSpectrumTop, 0, ampTop > 0 ? 1.25 * ampTop : 1.0,
               "Frequency (Hz)", "Amplitude (sample units)",
               QString("%1 axis: envelope spectrum").arg(QChar(kAxisNames[a]).toUpper()));
    plot.line(s.freq, s.amp, PngPlot::Blue, 1.0);
    const std::vector<size_t> peaks = strongestPeaks(s.freq, s.amp);
    std::vector<double> px, py;
    for (size_t i : peaks) {
        px.push_back(s.freq[i]);
        py.push_back(s.amp[i]);
    }
    plot.points(px, py, PngPlot::Red, 0.9);
    labelPeaks(plot, s, peaks, ampTop);
}

bool drawPicture(const QString &png, PlotSize size, const QString &dataPath, const Axis axes[3],
                 const AnalysisSettings &settings, QString &error)
{
    Stages stages[3];
    computeStages(axes, settings, stages);
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("%1: band-passed signal (%2-%3 Hz) with envelope, and envelope spectrum")
                       .arg(QFileInfo(dataPath).fileName())
                       .arg(settings.band_low_hz)
                       .arg(settings.band_high_hz));
    for (int a = 0; a < 3; ++a) {
        const double top = 0.89 - a * 0.305;
        const double bottom = top - 0.195;
        drawSignal(plot, a, stages[a], axes[a].samples.size(), settings.sample_rate_hz,
                   size_t(size.width), bottom, top);
        drawSpectrum(plot, a, stages[a], bottom, top);
    }
    return plot.finish(error);
}

} // namespace

int runInspect(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Reads one data file as the service does and prints its ten features per axis, their "
        "stored text and, with model files present, the prediction per axis and the alarm type.");
    cli::addCommonOptions(parser);
    cli::addPictureOptions(parser, "Draw the band-passed signals, envelopes and envelope spectra.");
    parser.addPositionalArgument("FILE", "The data file (240-byte blocks of X, Y, Z floats).");
    int code = cli::Ok;
    AnalysisSettings settings;
    if (!cli::parse(parser, args, code) || !cli::analysisSettings(parser, settings, code))
        return code;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return cli::fail(cli::Usage,
                         "inspect: give exactly one data file (see 'torvoctl inspect --help')");
    PlotSize size;
    QString png;
    if (!cli::pictureFromOptions(parser, "inspect", size, png, code))
        return code;
    QString error;

    // The reader's listing and warnings are for the service's log; this report says the same.
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.warning=false");
    const QString path = QDir::cleanPath(QFileInfo(files.first()).absoluteFilePath());
    Axis axes[3];
    qint64 trailing = 0;
    if (!readSamples(path, axes, trailing, error))
        return cli::fail(cli::Unreachable, "inspect: " + error);
    {
        StdoutCapture quiet;
        const FeatureExtractor extractor = extractorFor(settings);
        for (Axis &a : axes) {
            a.features = extractor.extract_features(a.samples);
            a.features.fill(a.text);
        }
    }

    const QString modelDir = QFileInfo(cli::paths(parser).modelDir).absoluteFilePath();
    const Model model = predictAxes(modelDir, axes, error);
    if (model == Model::Broken)
        return cli::fail(cli::Unreachable, "inspect: " + error);
    // Without model files the features alone are the answer, unless a model was asked for.
    if (model == Model::Absent && parser.isSet("model-dir"))
        return cli::fail(cli::Unreachable,
                         QString("inspect: no model files (rf_model.dat, scaler_mean.dat, "
                                 "scaler_std.dat) in %1")
                             .arg(modelDir));

    if (!png.isEmpty() && !drawPicture(png, size, path, axes, settings, error))
        return cli::fail(cli::Unreachable, "inspect: " + error);
    printReport(path, trailing, axes, model, modelDir, settings);
    if (!png.isEmpty())
        std::printf("Picture: %s\n", visibleText(png.toUtf8()).constData());
    return cli::Ok;
}
