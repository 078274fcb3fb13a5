// inspect FILE: one data file through the service's own reader, feature chain, text form and,
// with model files at hand, its classifier and alarm decision; what an analyst reads of the
// signal besides: levels, spectra, peaks and the machine's fault frequencies.

#include "Cli.h"
#include "Commands.h"
#include "DataFileAxes.h"
#include "FeatureNames.h"
#include "PngPlot.h"
#include "StdoutCapture.h"

#include "LogText.h"
#include "RadomForestSAC/StreamInfo.h"
#include "classifier/ModelFiles.h"
#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "features/FeatureExtractor.h"
#include "store/ClassTable.h"
#include "store/TrainingSamples.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// Filter order given to the extractor that computes the features and to the filters computeStages
// runs itself, so the signals shown are those the features come from.
constexpr int kOrder = 4;
// Default top of the envelope spectrum in Hz; requestFromOptions lowers it to half the sample rate
// where that is less.
constexpr double kSpectrumTop = 1000.0;
constexpr int kPeaksShown = 5;
// A lesser maximum belongs to a stronger peak's hill unless the spectrum between them falls
// below this share of it: the skirt and ripple of one line are one peak.
constexpr double kSaddleShare = 0.5;
// A longer signal is a solid band at the picture's width; its first second shows the impacts.
constexpr double kSignalShown = 1.0;
// These names serve only to find out whether a per-axis model is there; the loading itself is left
// to the classifier.
const char *const kModelFiles[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};
const char *const kClassModelFile = "rf_classes.dat";
const char kAxisNames[] = {'x', 'y', 'z'};

// One of the three axes, at index 0, 1 or 2 for x, y and z. It fills up in steps: readSamples sets
// the samples, runInspect the features and their text, predictAxes the prediction, which stays 0
// when the class model decides.
struct Axis
{
    std::vector<float> samples;
    SignalFeatures features;
    // Both kinds of prediction start from this text and not from the features, so what the text
    // form rounds away is lost to the model here too.
    QString text;
    double prediction = 0;
};

// A frequency the machine makes: a shaft order or a bearing defect's rate, in Hz.
struct Marker
{
    QString name;
    double hz = 0;
    bool shaft = false; // shaft orders are drawn on both spectra
};

// What the options ask for besides the file.
struct Request
{
    double fmax = kSpectrumTop;
    double shaftHz = 0; // 0: no --rpm
    // Shaft orders first, then the bearing rates. The JSON report pairs each axis's marker
    // amplitudes with this list by position, so the order must not change once it is filled.
    std::vector<Marker> markers;
    bool json = false;
};

// The decision of the class model: the keeper's classes, the forests' verdict and its level.
struct ClassVerdict
{
    QList<LabelClass> classes;
    std::vector<int> labels; // the model's, in the order of prediction.scores
    RowClassifier::Prediction prediction;
    // The level of the predicted class, or 0 when the class table does not have the predicted
    // label.
    int alarm = 0;
};

// Ensures: true when the file can be read as the service reads it; false with error otherwise.
bool readSamples(const QString &path, Axis axes[3], qint64 &trailing, QString &error)
{
    // The reader fills plain vectors, which are then swapped into the axes without copying the
    // samples. When reading fails, the axes stay as they were.
    std::vector<float> samples[3];
    if (!readDataFileAxes(path, samples, trailing, error))
        return false;
    for (int a = 0; a < 3; ++a)
        axes[a].samples.swap(samples[a]);
    return true;
}

// How the search for a model ended. Loaded stands for the per-axis model and Classes for the class
// model; Absent lets the next model or a report without prediction follow, while Broken ends the
// run with an error.
enum class Model
{
    Absent,
    Loaded,
    Broken,
    Classes
};

// The stored text parsed back exactly as the service parses it, one sample per axis.
std::vector<std::vector<float>> storedInputs(const Axis axes[3])
{
    // The result is indexed 0, 1, 2 for x, y, z, and predictClass relies on that order when it
    // joins the three into one sample.
    std::vector<std::vector<float>> inputs;
    for (int a = 0; a < 3; ++a)
        inputs.push_back(parseFeatureText(axes[a].text, false));
    return inputs;
}

// Predicts the three axes the way the service does after a start with model files: a fresh
// classifier loads them from its working directory on its first prediction.
Model predictAxes(const QString &modelDir, Axis axes[3], QString &error)
{
    // One of the three files is enough to go on. An incomplete set is handed to the classifier,
    // whose outcome is then checked, and is not passed off as having no model.
    int present = 0;
    for (const char *name : kModelFiles)
        present += QFileInfo::exists(QDir(modelDir).filePath(name)) ? 1 : 0;
    if (present == 0)
        return Model::Absent;

    // The three texts go through DealRecord as one stored record would, so the inputs come from
    // the same parsing. The loop below takes them as x, y, z in that order; the labels are filled
    // but not used.
    SACRecord record;
    record.x = axes[0].text;
    record.y = axes[1].text;
    record.z = axes[2].text;
    std::vector<std::vector<float>> inputs;
    std::vector<int> labels;
    DealRecord({record}, inputs, labels);

    // The working directory belongs to the whole process, so it is remembered here and put back
    // right after the predictions. Until then any relative path would be looked up in the model
    // folder.
    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(modelDir)) {
        error = QString("cannot enter the model folder %1").arg(modelDir);
        return Model::Broken;
    }
    RandomForestClassifier classifier;
    // Catches what the classifier prints, which keeps it out of the report and, when loading
    // fails, is the source of the reason given in the error.
    StdoutCapture capture;
    for (int a = 0; a < 3; ++a)
        axes[a].prediction = classifier.predict(inputs[size_t(a)]);
    const QString said = capture.text();
    QDir::setCurrent(here);
    // predict returns a plain number whether or not loading worked, so a forest without trees is
    // what tells a failed load.
    if (classifier.get_num_trees() == 0) {
        const QString marker = "load model failure: ";
        const int at = said.indexOf(marker);
        // The reason is the rest of the line after the marker: "load model failure: bad header"
        // followed by further lines gives "bad header". Without the marker the whole trimmed
        // output serves as the reason.
        const QString reason =
            at >= 0 ? said.mid(at + marker.size()).section('\n', 0, 0) : said.trimmed();
        error = QString("the model files in %1 cannot be loaded: %2").arg(modelDir, reason);
        return Model::Broken;
    }
    return Model::Loaded;
}

// The service decides by class when the keeper's table names classes and the class model's
// files are in its working directory. Ensures: Classes with verdict set, Absent when that model
// is not in use, Broken with error when its files or the table cannot be read.
Model predictClass(const QString &modelDir, const QString &db, const Axis axes[3],
                   ClassVerdict &verdict, QString &error)
{
    // Neither a folder without the class model nor an absent database is an error: the class model
    // is just not in use, and runInspect goes on to the per-axis model.
    if (!QFileInfo::exists(QDir(modelDir).filePath(kClassModelFile)) || !QFileInfo::exists(db))
        return Model::Absent;
    if (!readLabelClasses(db, verdict.classes, error))
        return Model::Broken;
    // A table that reads well but names no classes also leaves the decision to the per-axis model,
    // whereas a table that cannot be read has already ended in Broken above.
    if (verdict.classes.isEmpty())
        return Model::Absent;

    std::vector<std::vector<float>> inputs = storedInputs(axes);
    RowClassifier::sample_type sample;
    // The class model takes all three axes as one sample, unlike predictAxes, which asks for each
    // axis by itself. One axis with too few or non-finite features is therefore enough to refuse
    // the whole file.
    if (!RowClassifier::row_sample(inputs[0], inputs[1], inputs[2], sample)) {
        error = "the stored text does not give ten finite features per axis";
        return Model::Broken;
    }
    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(modelDir)) {
        error = QString("cannot enter the model folder %1").arg(modelDir);
        return Model::Broken;
    }
    RowClassifier::Model model;
    std::string reason;
    const bool loaded = load_row_model_files(model, reason);
    // Goes back before the result is looked at, so a failed load leaves the working directory as
    // it was too.
    QDir::setCurrent(here);
    if (!loaded) {
        error = QString("the class model files in %1 cannot be loaded: %2")
                    .arg(modelDir, QString::fromStdString(reason));
        return Model::Broken;
    }
    verdict.labels = model.labels;
    verdict.prediction = RowClassifier::predict(model, sample);
    // The model may know a label that the table does not. The label is still reported then, with
    // an empty name and alarm 0.
    const LabelClass *cls = findClass(verdict.classes, verdict.prediction.label);
    verdict.alarm = cls ? cls->alarm : 0;
    return Model::Classes;
}

// The chain the service runs with its settings; the picture shows the same stages.
FeatureExtractor extractorFor(const AnalysisSettings &s)
{
    return FeatureExtractor(s.sample_rate_hz, s.highpass_hz, s.band_low_hz, s.band_high_hz, kOrder);
}

// --- Options ---------------------------------------------------------------------------------

// Ensures: true with the comma-separated finite numbers of `text`, `min` to `max` of them.
bool parseNumbers(const QString &text, int min, int max, std::vector<double> &values)
{
    // Cleared first, so one vector can serve several options in turn. After a false return it may
    // hold the numbers that came before the bad part, so it must not be used then.
    values.clear();
    // Empty parts are kept and fail to convert: "9,,40" is refused, not read as two numbers, and
    // an empty text is one empty part and is refused as well.
    for (const QString &part : text.split(',')) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        values.push_back(v);
    }
    return int(values.size()) >= min && int(values.size()) <= max;
}

// Adds twelve markers: the four rates, in the order of the names, each with its second and third
// harmonic. The orders are multiples of the shaft speed, so request.shaftHz must be set before. An
// order of 3.5 at 25 Hz gives BPFO at 87.5 Hz, 2xBPFO at 175 Hz and 3xBPFO at 262.5 Hz.
void addFaultMarkers(Request &request, const double orders[4])
{
    const char *const names[] = {"BPFO", "BPFI", "BSF", "FTF"};
    for (int i = 0; i < 4; ++i)
        for (int h = 1; h <= 3; ++h)
            request.markers.push_back(
                {h == 1 ? QString(names[i]) : QString("%1x%2").arg(h).arg(names[i]),
                 h * orders[i] * request.shaftHz, false});
}

// Ensures: true with request filled from the options; false after printing the usage error.
bool requestFromOptions(const QCommandLineParser &parser, const AnalysisSettings &settings,
                        Request &request, int &code)
{
    // Set to the usage error up front, so every early return below carries it; only the end of the
    // method turns it into Ok.
    code = cli::Usage;
    const double nyquist = settings.sample_rate_hz / 2.0;
    request.json = parser.isSet("json");
    // At a sample rate of 1200 Hz the default top is 600 Hz and not 1000, because a spectrum ends
    // at half the sample rate.
    request.fmax = std::min(kSpectrumTop, nyquist);
    std::vector<double> v;
    if (parser.isSet("fmax")) {
        // parseNumbers has to come first in this condition: v[0] exists only once it has returned
        // true.
        if (!parseNumbers(parser.value("fmax"), 1, 1, v) || v[0] <= 0 || v[0] > nyquist) {
            cli::fail(code, QString("inspect: --fmax wants a frequency above 0 and at most %1 Hz "
                                    "(half the sample rate), not '%2'")
                                .arg(nyquist)
                                .arg(parser.value("fmax")));
            return false;
        }
        request.fmax = v[0];
    }
    if (parser.isSet("rpm")) {
        if (!parseNumbers(parser.value("rpm"), 1, 1, v) || v[0] <= 0) {
            cli::fail(code, QString("inspect: --rpm wants a shaft speed above 0 in revolutions "
                                    "per minute, not '%1'")
                                .arg(parser.value("rpm")));
            return false;
        }
        // Revolutions per minute to hertz: 1500 gives 25 Hz, and the markers 1x, 2x and 3x stand
        // at 25, 50 and 75 Hz. This has to run before the bearing options, which multiply by
        // shaftHz.
        request.shaftHz = v[0] / 60.0;
        for (int h = 1; h <= 3; ++h)
            request.markers.push_back({QString("%1x").arg(h), h * request.shaftHz, true});
    }
    const bool bearing = parser.isSet("bearing"), orders = parser.isSet("orders");
    if (bearing && orders) {
        cli::fail(code, "inspect: give --bearing or --orders, not both");
        return false;
    }
    // A given speed has been checked to be above 0, so 0 here means that --rpm was not given.
    if ((bearing || orders) && request.shaftHz == 0) {
        cli::fail(code, QString("inspect: --%1 needs the shaft speed (--rpm)")
                            .arg(bearing ? "bearing" : "orders"));
        return false;
    }
    if (bearing) {
        const QString text = parser.value("bearing");
        const bool ok = parseNumbers(text, 3, 4, v);
        // The contact angle is optional: three numbers leave it at 0, and v[3] is read only when
        // there are four.
        const double angle = ok && v.size() == 4 ? v[3] : 0;
        // A ball diameter below the pitch diameter and an angle below 90 degrees keep r between 0
        // and 1, which makes all four rates come out above 0. The comparison with floor refuses a
        // broken number of balls such as 8.5.
        if (!ok || v[0] < 1 || v[0] != std::floor(v[0]) || v[1] <= 0 || v[2] <= v[1] || angle < 0 ||
            angle >= 90) {
            cli::fail(code, QString("inspect: --bearing wants BALLS,BALL_D,PITCH_D[,ANGLE]: a "
                                    "whole number of balls, a ball diameter below the pitch "
                                    "diameter and a contact angle from 0 to below 90 degrees, "
                                    "not '%1'")
                                .arg(text));
            return false;
        }
        // Rolling without slip: the cage turns at the pitch circle's mean speed.
        const double r = v[1] / v[2] * std::cos(angle * M_PI / 180.0);
        // BPFO, BPFI, BSF and FTF in the order addFaultMarkers expects, for a turning inner ring
        // and a fixed outer one. Nine balls of 8 on a pitch of 40 at angle 0 give r = 0.2 and so
        // 3.6, 5.4, 2.4 and 0.4 turns of the shaft. The first two add up to the number of balls, a
        // handy check.
        const double o[4] = {v[0] / 2 * (1 - r), v[0] / 2 * (1 + r),
                             v[2] / (2 * v[1]) * (1 - r * r), (1 - r) / 2};
        addFaultMarkers(request, o);
    }
    if (orders) {
        const QString text = parser.value("orders");
        if (!parseNumbers(text, 4, 4, v) ||
            std::any_of(v.begin(), v.end(), [](double x) { return x <= 0; })) {
            cli::fail(code, QString("inspect: --orders wants BPFO,BPFI,BSF,FTF: four multiples "
                                    "of the shaft speed above 0, not '%1'")
                                .arg(text));
            return false;
        }
        // v holds exactly four numbers here, as parseNumbers was asked for no fewer and no more,
        // so it can stand in for the array.
        addFaultMarkers(request, v.data());
    }
    code = cli::Ok;
    return true;
}

// --- What is computed from the signal -------------------------------------------------------

// Root mean square about the mean: the level a vibration meter shows, an offset left out.
double rmsOf(const std::vector<float> &v)
{
    // Without samples there is no mean to take, and the division below would give NaN; the level
    // then reads 0.
    if (v.empty())
        return 0;
    // The start value 0.0 makes accumulate add in double; a float start would lose digits over a
    // long signal. For the samples 1 and 3 the mean is 2 and the result 1, where the RMS about
    // zero would be about 2.24.
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    double sum = 0;
    for (float x : v)
        sum += (x - mean) * (x - mean);
    return std::sqrt(sum / double(v.size()));
}

// Indices of at most kPeaksShown peaks of amp within (1 Hz, top], strongest first. A peak is a
// local maximum that no stronger peak shares a hill with (see kSaddleShare).
std::vector<size_t> strongestPeaks(const std::vector<double> &freq, const std::vector<double> &amp,
                                   double top)
{
    std::vector<size_t> candidates;
    // The two ends are left out because a peak needs a neighbour on each side. Allowing equality
    // on the left only makes a flat top count once, at its right end: in 1, 2, 2, 1 only the
    // second 2 qualifies. The loop stops at the first frequency above top, so freq must ascend.
    for (size_t i = 1; i + 1 < amp.size() && freq[i] <= top; ++i)
        if (freq[i] > 1.0 && amp[i] > 0 && amp[i] >= amp[i - 1] && amp[i] > amp[i + 1])
            candidates.push_back(i);
    // Strongest first is what the hill test below needs, as it compares a candidate only with
    // peaks already chosen. Of equal amplitudes the lower frequency stays in front.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](size_t a, size_t b) { return amp[a] > amp[b]; });
    std::vector<size_t> chosen;
    for (size_t c : candidates) {
        if (chosen.size() == size_t(kPeaksShown))
            break;
        const bool sameHill = std::any_of(chosen.begin(), chosen.end(), [&](size_t k) {
            const auto [lo, hi] = std::minmax(c, k);
            // The lowest amplitude between the two peaks, measured against the weaker one, c.
            // Peaks of 10 and 4 with a dip to 3 share a hill, since 3 is above half of 4; with a
            // dip to 1 both are kept. Leaving out the upper end changes nothing, because its left
            // neighbour is no higher.
            const double saddle = *std::min_element(amp.begin() + long(lo), amp.begin() + long(hi));
            return saddle > kSaddleShare * amp[c];
        });
        if (!sameHill)
            chosen.push_back(c);
    }
    return chosen;
}

// The largest amplitude within one bin of hz: a line between two bins shows in either. NaN
// (null, "-") for a frequency beyond the spectrum shown.
double amplitudeAt(const std::vector<double> &freq, const std::vector<double> &amp, double hz)
{
    // Two frequencies are needed to know the bin width, and so fewer give NaN as well. The limit
    // lies one bin past the last one, so a line just above the end can still read that last bin.
    if (freq.size() < 2 || hz > freq.back() + (freq[1] - freq[0]))
        return std::nan("");
    const double step = freq[1] - freq[0];
    double best = 0;
    // With bins every 0.5 Hz a marker at 87.3 Hz takes the larger of the bins at 87.0 and 87.5 Hz.
    // The width comes from the first two bins, so the bins must be evenly spaced.
    for (size_t i = 0; i < freq.size(); ++i)
        if (std::fabs(freq[i] - hz) <= step)
            best = std::max(best, amp[i]);
    return best;
}

QByteArray amplitudeText(double v)
{
    return std::isfinite(v) ? QByteArray::number(v, 'g', 6) : QByteArray("-");
}

// What is shown and reported of one axis: the band-passed signal and its envelope over the
// first kSignalShown seconds, the raw spectrum to Nyquist, the envelope spectrum to fmax.
struct Stages
{
    // Equally long, one entry per sample shown, with t in seconds from the start of the file.
    std::vector<double> t, band, envelope;
    // Starts at the first bin above 0 Hz and stays empty for a signal of fewer than two samples.
    std::vector<double> rawFreq, rawAmp;
    std::vector<double> freq, amp;
    // Both levels are taken over the whole signal, not only over the part kept in band.
    double rms = 0, bandRms = 0;
    // Indices into freq and amp, strongest first; they hold only as long as those two are not
    // changed.
    std::vector<size_t> peaks;
};

// One-sided amplitude spectrum of the mean-removed signal: a tone of amplitude A reads A.
void rawSpectrum(const FeatureExtractor &extractor, const std::vector<float> &samples, double rate,
                 Stages &s)
{
    const size_t n = samples.size();
    if (n < 2)
        return;
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(n);
    std::vector<float> centred(n);
    for (size_t i = 0; i < n; ++i)
        centred[i] = float(samples[i] - mean);
    const auto spectrum = extractor.compute_fft(centred);
    // Bin 0 is the mean, already removed, and the bins above n / 2 mirror those below for a real
    // signal. The second condition stops the loop should the transform return fewer bins.
    for (size_t k = 1; k <= n / 2 && k < spectrum.size(); ++k) {
        s.rawFreq.push_back(double(k) * rate / double(n));
        // Doubling adds the mirrored half of the spectrum. For an even n the bin at n / 2 has no
        // mirror, there k equals n - k, and it counts once. A tone of amplitude 3 in bin 50 of
        // 1000 samples has magnitude 1500, and 2 * 1500 / 1000 is 3; at 2000 Hz that bin is 100
        // Hz.
        s.rawAmp.push_back((k == n - k ? 1.0 : 2.0) * std::abs(spectrum[k]) / double(n));
    }
}

// Runs the filter steps one by one to keep the signals between them, which extract_features does
// not hand back. The values are appended, so the stages must come in empty.
void computeStages(const Axis axes[3], const AnalysisSettings &settings, const Request &request,
                   Stages stages[3])
{
    const FeatureExtractor extractor = extractorFor(settings);
    const double rate = settings.sample_rate_hz;
    // The stages report on standard output where the service would; the tool stays clean.
    StdoutCapture quiet;
    for (int a = 0; a < 3; ++a) {
        // Each step works on the result of the one before: high-pass, band-pass, envelope,
        // envelope spectrum. The raw level and the raw spectrum further down go back to the
        // unfiltered samples.
        const auto high =
            extractor.butterworth_highpass_filter(axes[a].samples, settings.highpass_hz, kOrder);
        const auto band = extractor.butterworth_bandpass_filter(high, settings.band_low_hz,
                                                                settings.band_high_hz, kOrder);
        const auto envelope = extractor.hilbert_transform(band);
        const auto spectrum = extractor.compute_envelope_spectrum(envelope);
        Stages &s = stages[a];
        s.rms = rmsOf(axes[a].samples);
        s.bandRms = rmsOf(band);
        // At 2000 Hz this is 2000 samples; a shorter signal is kept whole.
        const size_t shown = std::min(band.size(), size_t(kSignalShown * rate));
        for (size_t i = 0; i < shown; ++i) {
            s.t.push_back(double(i) / rate);
            s.band.push_back(band[i]);
            // Should the envelope be shorter than the band signal, zeros fill it up, so that both
            // still match t entry for entry.
            s.envelope.push_back(i < envelope.size() ? envelope[i] : 0.0);
        }
        rawSpectrum(extractor, axes[a].samples, rate, s);
        // Cutting at fmax here settles the rest: the peaks are sought in what remains, their
        // indices fit the cut vectors, and amplitudeAt reports markers well above fmax as having
        // no value.
        for (size_t i = 0; i < spectrum.first.size() && spectrum.first[i] <= request.fmax; ++i) {
            s.freq.push_back(spectrum.first[i]);
            s.amp.push_back(spectrum.second[i]);
        }
        s.peaks = strongestPeaks(s.freq, s.amp, request.fmax);
    }
}

// --- Text and JSON ---------------------------------------------------------------------------

QString axisName(int a)
{
    return QChar(kAxisNames[a]).toUpper();
}

// JSON knows neither NaN nor infinity, so both become null. Nine digits are enough to get a float
// back exactly; callers pass 17 where a double has to survive.
QByteArray jsonNumber(double v, int digits = 9)
{
    return std::isfinite(v) ? QByteArray::number(v, 'g', digits) : QByteArray("null");
}

QString className(const ClassVerdict &verdict, int label)
{
    const LabelClass *cls = findClass(verdict.classes, label);
    return cls ? cls->name : QString();
}

// Covers Absent, Classes and Loaded. Broken does not arrive here, since runInspect returns with
// the error first.
void printPrediction(const Axis axes[3], Model model, const QString &modelDir,
                     const ClassVerdict &verdict)
{
    const QByteArray dir = visibleText(modelDir.toUtf8());
    if (model == Model::Absent) {
        std::printf("Prediction: no model files in %s\n", dir.constData());
        return;
    }
    if (model == Model::Classes) {
        const RowClassifier::Prediction &p = verdict.prediction;
        std::printf("Prediction (class model in %s)\n", dir.constData());
        std::printf("  class: %d %s (score %.4f)\n", p.label,
                    visibleText(className(verdict, p.label).toUtf8()).constData(), p.score);
        std::printf("  %-8s %-24s %8s\n", "label", "name", "score");
        // Scores and labels belong together by position, so the loop stops at the end of the
        // shorter list.
        for (size_t i = 0; i < p.scores.size() && i < verdict.labels.size(); ++i)
            std::printf("  %-8d %-24s %8.4f\n", verdict.labels[i],
                        visibleText(className(verdict, verdict.labels[i]).toUtf8()).constData(),
                        p.scores[i]);
        std::printf("Alarm type: %d\n", verdict.alarm);
        return;
    }
    std::printf("Prediction (model files in %s)\n", dir.constData());
    for (int a = 0; a < 3; ++a)
        std::printf("  %c: %.4f (rounds to class %d)\n", kAxisNames[a], axes[a].prediction,
                    qRound(axes[a].prediction));
    // The alarm is worked out from the three predictions as they are, not from the rounded classes
    // printed above it.
    std::printf("Alarm type: %d\n",
                pickPriorityValue(axes[0].prediction, axes[1].prediction, axes[2].prediction));
}

void printReport(const QString &path, qint64 trailing, const Axis axes[3], const Stages stages[3],
                 const Request &request, Model model, const QString &modelDir,
                 const ClassVerdict &verdict, const AnalysisSettings &settings)
{
    const size_t n = axes[0].samples.size();
    // Rebuilt from the samples: each takes 12 bytes, a 4-byte float for each of three axes, so a
    // 240-byte block holds 20 per axis. 2000 samples and 100 trailing bytes make 24100.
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
    // Taken out of the three structs beforehand, because the table runs with the features down and
    // the axes across.
    for (int a = 0; a < 3; ++a)
        values[a] = featureValues(axes[a].features);
    for (int i = 0; i < kFeatureCount; ++i)
        std::printf("%-26s %14f %14f %14f\n", kFeatureNames[size_t(i)],
                    double(values[0][size_t(i)]), double(values[1][size_t(i)]),
                    double(values[2][size_t(i)]));
    std::printf("\nLevel (RMS)\n");
    for (int a = 0; a < 3; ++a)
        std::printf("  %c: raw %g, band %d-%d Hz %g\n", kAxisNames[a], stages[a].rms,
                    settings.band_low_hz, settings.band_high_hz, stages[a].bandRms);
    std::printf("\nEnvelope spectrum peaks (to %g Hz)\n", request.fmax);
    for (int a = 0; a < 3; ++a) {
        std::printf("  %c:", kAxisNames[a]);
        // Printed by strength and not by frequency, as strongestPeaks returns them.
        for (size_t i : stages[a].peaks)
            std::printf(" %.2f Hz (%g)", stages[a].freq[i], stages[a].amp[i]);
        std::printf("%s\n", stages[a].peaks.empty() ? " none" : "");
    }
    if (!request.markers.empty()) {
        std::printf("\nMarkers (shaft %.4f Hz): envelope amplitude x, y, z\n", request.shaftHz);
        for (const Marker &m : request.markers)
            std::printf(
                "  %-8s %10.3f Hz %12s %12s %12s\n", m.name.toUtf8().constData(), m.hz,
                amplitudeText(amplitudeAt(stages[0].freq, stages[0].amp, m.hz)).constData(),
                amplitudeText(amplitudeAt(stages[1].freq, stages[1].amp, m.hz)).constData(),
                amplitudeText(amplitudeAt(stages[2].freq, stages[2].amp, m.hz)).constData());
    }
    std::printf("\nStored text\n");
    for (int a = 0; a < 3; ++a)
        std::printf("  %c: %s\n", kAxisNames[a], axes[a].text.toUtf8().constData());
    std::printf("\n");
    printPrediction(axes, model, modelDir, verdict);
}

// Gives null, an object for the class model or one for the per-axis model; the field "model" tells
// the two objects apart. Both carry "alarm", so a reader can take that without knowing which model
// decided.
QByteArray predictionJson(const Axis axes[3], Model model, const ClassVerdict &verdict)
{
    if (model == Model::Absent)
        return "null";
    if (model == Model::Classes) {
        const RowClassifier::Prediction &p = verdict.prediction;
        QByteArray out =
            "{\"model\":\"classes\",\"class\":" + QByteArray::number(p.label) + ",\"name\":";
        cli::appendJsonString(out, className(verdict, p.label));
        out += ",\"score\":" + jsonNumber(p.score, 17) + ",\"scores\":[";
        for (size_t i = 0; i < p.scores.size() && i < verdict.labels.size(); ++i) {
            const LabelClass *c = findClass(verdict.classes, verdict.labels[i]);
            // The comma is wrapped in a QByteArray because + cannot join two plain literals. The
            // other lists below do it the same way.
            out += QByteArray(i ? "," : "") +
                   "{\"label\":" + QByteArray::number(verdict.labels[i]) + ",\"name\":";
            cli::appendJsonString(out, c ? c->name : QString());
            // A label the table lacks is listed with an empty name and alarm 0, in line with how
            // predictClass sets the verdict's own alarm.
            out += ",\"alarm\":" + QByteArray::number(c ? c->alarm : 0) +
                   ",\"score\":" + jsonNumber(p.scores[i], 17) + "}";
        }
        return out + "],\"alarm\":" + QByteArray::number(verdict.alarm) + "}";
    }
    QByteArray out = "{\"model\":\"axes\",\"predictions\":[";
    for (int a = 0; a < 3; ++a)
        out += QByteArray(a ? "," : "") + jsonNumber(axes[a].prediction, 17);
    return out + "],\"alarm\":" +
           QByteArray::number(
               pickPriorityValue(axes[0].prediction, axes[1].prediction, axes[2].prediction)) +
           "}";
}

void printJson(const QString &path, const Axis axes[3], const Stages stages[3],
               const Request &request, Model model, const ClassVerdict &verdict,
               const AnalysisSettings &settings)
{
    QByteArray out = "{\"file\":";
    cli::appendJsonString(out, path);
    out +=
        ",\"samples\":" + QByteArray::number(qulonglong(axes[0].samples.size())) + ",\"settings\":";
    cli::appendJsonString(out, settings.text());
    // shaft_hz is null without --rpm, so that the 0 kept in the request is not taken for a
    // measured speed.
    out += ",\"sample_rate_hz\":" + QByteArray::number(settings.sample_rate_hz) +
           ",\"fmax_hz\":" + jsonNumber(request.fmax) + ",\"shaft_hz\":" +
           (request.shaftHz > 0 ? jsonNumber(request.shaftHz, 17) : QByteArray("null")) +
           ",\"markers\":[";
    for (size_t i = 0; i < request.markers.size(); ++i) {
        out += QByteArray(i ? "," : "") + "{\"name\":";
        cli::appendJsonString(out, request.markers[i].name);
        out += ",\"hz\":" + jsonNumber(request.markers[i].hz, 17) + "}";
    }
    out += "],\"axes\":[";
    for (int a = 0; a < 3; ++a) {
        const Stages &s = stages[a];
        out += QByteArray(a ? "," : "") + "{\"axis\":\"" + kAxisNames[a] +
               "\",\"rms\":" + jsonNumber(s.rms) + ",\"band_rms\":" + jsonNumber(s.bandRms) +
               ",\"features\":{";
        const auto values = featureValues(axes[a].features);
        for (int i = 0; i < kFeatureCount; ++i)
            out += QByteArray(i ? "," : "") + "\"" + kFeatureNames[size_t(i)] +
                   "\":" + jsonNumber(double(values[size_t(i)]));
        out += "},\"text\":";
        cli::appendJsonString(out, axes[a].text);
        out += ",\"peaks\":[";
        for (size_t i = 0; i < s.peaks.size(); ++i)
            out += QByteArray(i ? "," : "") + "{\"hz\":" + jsonNumber(s.freq[s.peaks[i]]) +
                   ",\"amplitude\":" + jsonNumber(s.amp[s.peaks[i]]) + "}";
        out += "],\"marker_amplitudes\":[";
        // One value per marker, in the order of the "markers" list at the top level, which holds
        // the names and frequencies. A marker beyond the spectrum gives null and keeps its place,
        // so the positions still match.
        for (size_t i = 0; i < request.markers.size(); ++i)
            out += QByteArray(i ? "," : "") +
                   jsonNumber(amplitudeAt(s.freq, s.amp, request.markers[i].hz));
        out += "]}";
    }
    out += "],\"prediction\":" + predictionJson(axes, model, verdict) + "}\n";
    std::fputs(out.constData(), stdout);
}

// --- The picture -----------------------------------------------------------------------------

// At most about `columns` pairs of (min, max) per bucket, so a long file draws as fast as a
// short one and keeps its extremes.
void thinOut(const std::vector<double> &t, const std::vector<double> &v, size_t columns,
             std::vector<double> &tOut, std::vector<double> &vOut)
{
    // Up to two values per column there is nothing to gain, and the data goes through unchanged.
    // This path replaces the outputs while the one below appends to them, so callers pass empty
    // vectors.
    if (v.size() <= 2 * columns) {
        tOut = t;
        vOut = v;
        return;
    }
    // Rounded up, so there are never more buckets than columns: for 400 columns, 10000 values give
    // buckets of 25 and 10001 give buckets of 26.
    const size_t bucket = (v.size() + columns - 1) / columns;
    for (size_t start = 0; start < v.size(); start += bucket) {
        const size_t end = std::min(v.size(), start + bucket);
        const auto [lo, hi] = std::minmax_element(v.begin() + long(start), v.begin() + long(end));
        // Whichever extreme comes earlier is written first, so the line does not run back in time
        // within a bucket. A last bucket of a single value writes that point twice, which draws
        // the same.
        const size_t first = size_t(std::min(lo, hi) - v.begin());
        const size_t second = size_t(std::max(lo, hi) - v.begin());
        tOut.push_back(t[first]);
        vOut.push_back(v[first]);
        tOut.push_back(t[second]);
        vOut.push_back(v[second]);
    }
}

// Labels of one panel placed so that no two boxes meet: peak labels rise from their peak,
// marker labels drop from the panel's top, each moved past the boxes already placed.
class LabelLayout
{
public:
    // The limits are those of the panel last begun, in its own units. One layout serves one panel,
    // and the panel must be set up first because text sizes are measured in its units.
    LabelLayout(PngPlot &plot, double xRight, double yTop) : plot(plot), xRight(xRight), yTop(yTop)
    {
    }

    void place(double x, double y, const QString &text, int colour, bool downwards)
    {
        double w, h;
        plot.textSize(text, kScale, w, h);
        // The gap is 0.3 of the mean character width; the lower bound of 1 avoids dividing by zero
        // for an empty text. With a right edge of 100, a label 10 wide and a gap of 1, a line at
        // 95 gets its label from 84 to 94.
        const double gap = 0.3 * w / double(std::max<qsizetype>(text.size(), 1));
        // A label that would leave the panel on the right stands left of its line.
        const double x0 = x + gap + w > xRight ? x - gap - w : x + gap;
        // Starts over after every move, as stepping clear of one box can run into another. The
        // loop ends because a label moves in one direction only, each time past one more of a
        // finite number of boxes.
        for (bool clash = true; clash;) {
            clash = false;
            for (const Box &b : boxes)
                // Boxes that only touch do not clash: y - h + h need not be y in doubles.
                if (x0 < b.x1 && b.x0 < x0 + w && y < b.y1 - kTouch * h &&
                    b.y0 < y + h - kTouch * h) {
                    // Going down, the label's top edge meets the lower edge of the box in its way;
                    // going up, it stands on the upper edge. Near a box from 8 to 10, a label of
                    // height 2 wanted at 9 ends up at 6 or at 10.
                    y = downwards ? b.y0 - h : b.y1;
                    clash = true;
                }
        }
        // Stored with its final place, so later labels give way to this one. Whatever matters most
        // to keep near its line has to be placed first.
        boxes.push_back({x0, y, x0 + w, y + h});
        plot.text(x0, y + 0.25 * h, text, colour, 0.0, kScale);
    }
    // The baseline of a label that hangs from the top.
    double top(const QString &text) const
    {
        double w, h;
        plot.textSize(text, kScale, w, h);
        return yTop - h;
    }

private:
    // Used both to measure and to draw; were the two to differ, the boxes would no longer match
    // the text they stand for.
    static constexpr double kScale = 0.8;
    static constexpr double kTouch = 1e-6;
    struct Box
    {
        double x0, y0, x1, y1;
    };
    PngPlot &plot;
    double xRight, yTop;
    // Holds peak and marker labels alike, so that neither kind covers the other.
    std::vector<Box> boxes;
};

void drawMarkers(PngPlot &plot, LabelLayout &labels, const Request &request, double xTop,
                 double yBottom, double yTop, bool shaftOnly)
{
    for (const Marker &m : request.markers) {
        // Bearing rates are left out when only shaft orders are wanted, and a marker right of the
        // panel is skipped, for its line would fall outside.
        if ((shaftOnly && !m.shaft) || m.hz > xTop)
            continue;
        const int colour = m.shaft ? PngPlot::Green : PngPlot::Purple;
        plot.line({m.hz, m.hz}, {yBottom, yTop}, colour, 0.8);
        labels.place(m.hz, labels.top(m.name), m.name, colour, true);
    }
}

void drawSignal(PngPlot &plot, int a, const Stages &s, size_t samples, double rate, size_t columns,
                double bottom, double top)
{
    std::vector<double> tb, vb, te, ve;
    thinOut(s.t, s.band, columns, tb, vb);
    thinOut(s.t, s.envelope, columns, te, ve);
    // One limit for both curves, so the envelope is drawn at the same scale as the signal it
    // wraps; the panel adds 15 percent above and below.
    double peak = 0;
    for (double v : s.band)
        peak = std::max(peak, std::fabs(v));
    for (double v : s.envelope)
        peak = std::max(peak, std::fabs(v));
    // Without samples the time axis still needs a width, so it runs to 1 s.
    const double tEnd = s.t.empty() ? 1.0 : s.t.back();
    const double length = double(samples) / rate;
    // The last sample stands one step before the end of the signal: 2000 samples at 2000 Hz last 1
    // s but end at 0.9995 s. Adding the step keeps a signal shown whole from being titled as an
    // excerpt.
    const QString span = tEnd + 1.0 / rate < length
                             ? QString(", first %1 s of %2 s").arg(kSignalShown).arg(length)
                             : QString();
    plot.panel(0.06, 0.33, bottom, top, 0, tEnd, -1.15 * peak, 1.15 * peak, "Time (s)",
               "Amplitude (sample units)",
               QString("%1: band-passed signal and envelope%2").arg(axisName(a)).arg(span));
    plot.line(tb, vb, PngPlot::Blue, 0.6);
    plot.line(te, ve, PngPlot::Orange, 1.2);
    plot.sideText("t", -1.3, 0.99, 1.0, "blue: signal   orange: envelope", 0.85);
}

void drawRawSpectrum(PngPlot &plot, int a, const Stages &s, double rate, const Request &request,
                     size_t columns, double bottom, double top)
{
    double hi = 0;
    for (double v : s.rawAmp)
        hi = std::max(hi, v);
    // Five decades below the strongest line: deeper is the noise of the sensor's converter.
    const double floor = hi > 0 ? hi * 1e-5 : 1e-5;
    // The curve is drawn from logarithms, and lifting each amplitude to the floor first keeps
    // log10 away from 0, where it would give minus infinity.
    std::vector<double> logAmp;
    for (double v : s.rawAmp)
        logAmp.push_back(std::log10(std::max(v, floor)));
    // The limits are exponents of ten. One decade is left free above the strongest line for the
    // marker labels: a top amplitude of 0.1 gives a range from -6 to 0, and a spectrum of zeros
    // one from -5 to 1.
    const double yTop = std::log10(hi > 0 ? hi : 1.0) + 1.0, yBottom = std::log10(floor);
    plot.logPanel(0.39, 0.64, bottom, top, 0, rate / 2.0, yBottom, yTop, "Frequency (Hz)",
                  "Amplitude",
                  QString("%1: spectrum, RMS %2, band RMS %3")
                      .arg(axisName(a))
                      .arg(s.rms, 0, 'g', 3)
                      .arg(s.bandRms, 0, 'g', 3));
    std::vector<double> fx, fy;
    thinOut(s.rawFreq, logAmp, columns, fx, fy);
    plot.line(fx, fy, PngPlot::Blue, 0.6);
    LabelLayout labels(plot, rate / 2.0, yTop);
    // Only the shaft orders are marked here; the bearing rates are marked in the envelope
    // spectrum.
    drawMarkers(plot, labels, request, rate / 2.0, yBottom, yTop, true);
}

void drawEnvelopeSpectrum(PngPlot &plot, int a, const Stages &s, const Request &request,
                          double bottom, double top)
{
    double ampTop = 0;
    for (double v : s.amp)
        ampTop = std::max(ampTop, v);
    // The headroom of 60 percent above the highest line is where the peak and marker labels go. An
    // empty or all-zero spectrum gets a height of 1 so that the panel has a range.
    const double yTop = ampTop > 0 ? 1.6 * ampTop : 1.0;
    plot.panel(0.73, 0.98, bottom, top, 0, request.fmax, 0, yTop, "Frequency (Hz)",
               "Amplitude (sample units)", QString("%1: envelope spectrum").arg(axisName(a)));
    plot.line(s.freq, s.amp, PngPlot::Blue, 1.0);
    std::vector<double> px, py;
    std::vector<size_t> peaks = s.peaks;
    for (size_t i : peaks) {
        px.push_back(s.freq[i]);
        py.push_back(s.amp[i]);
    }
    plot.points(px, py, PngPlot::Red, 0.9);
    // Peaks first: their labels rise into the headroom, the markers' hang above them.
    LabelLayout labels(plot, request.fmax, yTop);
    // Sorts the copy by frequency so that the labels are placed from left to right; the reports go
    // on using s.peaks by strength.
    std::sort(peaks.begin(), peaks.end());
    // Each label starts a little above its point, by 2 percent of the highest amplitude, and rises
    // from there if another label is in the way.
    for (size_t i : peaks)
        labels.place(s.freq[i], s.amp[i] + 0.02 * ampTop,
                     QString("%1 Hz").arg(s.freq[i], 0, 'f', 1), PngPlot::Red, false);
    drawMarkers(plot, labels, request, request.fmax, 0, yTop, false);
}

bool drawPicture(const QString &png, PlotSize size, const QString &dataPath, const Axis axes[3],
                 const Stages stages[3], const Request &request, const AnalysisSettings &settings,
                 QString &error)
{
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("%1: band-passed signal (%2-%3 Hz) with envelope, spectrum and "
                           "envelope spectrum")
                       .arg(QFileInfo(dataPath).fileName())
                       .arg(settings.band_low_hz)
                       .arg(settings.band_high_hz));
    for (int a = 0; a < 3; ++a) {
        // One row per axis, placed from the top of the page: the tops are 0.89, 0.585 and 0.28 and
        // each panel is 0.195 high, so the last one ends at 0.085. The 0.11 between rows is room
        // for axis labels and titles.
        const double top = 0.89 - a * 0.305;
        const double bottom = top - 0.195;
        // A third of the width as column count is a little more than the 0.27 and 0.25 of the page
        // that these panels span, so thinning costs no visible detail.
        drawSignal(plot, a, stages[a], axes[a].samples.size(), settings.sample_rate_hz,
                   size_t(size.width / 3), bottom, top);
        drawRawSpectrum(plot, a, stages[a], settings.sample_rate_hz, request,
                        size_t(size.width / 3), bottom, top);
        drawEnvelopeSpectrum(plot, a, stages[a], request, bottom, top);
    }
    return plot.finish(error);
}

} // namespace

// Runs from options through reading, features, prediction and stages to the picture and the
// report. The stored texts must exist before the prediction, which reads them, and the report
// comes last, so a failure on the way leaves no partial report on standard output.
int runInspect(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Reads one data file as the service does and prints its ten features per axis, their "
        "stored text, the signal's levels and envelope spectrum peaks and, with model files "
        "present, the prediction (per axis, or the class when the keeper's classes are in use) "
        "and the alarm type.");
    cli::addCommonOptions(parser);
    cli::addPictureOptions(
        parser, "Draw the band-passed signals, envelopes, spectra and envelope spectra.");
    parser.addOption({"rpm", "Shaft speed: marks 1x, 2x and 3x shaft.", "R"});
    parser.addOption({"bearing",
                      "Bearing geometry (needs --rpm): marks its defect frequencies BPFO, BPFI, "
                      "BSF, FTF and two harmonics of each in the envelope spectrum. Diameters in "
                      "one unit, contact angle in degrees (default 0).",
                      "BALLS,BALL_D,PITCH_D[,ANGLE]"});
    parser.addOption({"orders",
                      "The defect frequencies as multiples of shaft speed (needs --rpm), marked "
                      "as with --bearing.",
                      "BPFO,BPFI,BSF,FTF"});
    parser.addOption({"fmax",
                      "Top of the envelope spectrum and its peaks (default 1000 Hz or half the "
                      "sample rate).",
                      "HZ"});
    parser.addOption({"json", "Print the report as JSON."});
    parser.addPositionalArgument("FILE", "The data file (240-byte blocks of X, Y, Z floats).");
    int code = cli::Ok;
    AnalysisSettings settings;
    // The settings are read only after parsing has succeeded, as the second call is skipped when
    // the first returns false; code then holds the exit status either way.
    if (!cli::parse(parser, args, code) || !cli::analysisSettings(parser, settings, code))
        return code;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return cli::fail(cli::Usage,
                         "inspect: give exactly one data file (see 'torvoctl inspect --help')");
    Request request;
    if (!requestFromOptions(parser, settings, request, code))
        return code;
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
        // Has a block of its own so that the capture ends with it and the report printed later
        // reaches standard output.
        StdoutCapture quiet;
        const FeatureExtractor extractor = extractorFor(settings);
        for (Axis &a : axes) {
            a.features = extractor.extract_features(a.samples);
            // Writes the stored text form into the axis; both prediction paths parse it, so it has
            // to follow extract_features and precede them.
            a.features.fill(a.text);
        }
    }

    const cli::Paths paths = cli::paths(parser);
    // Made absolute so that it does not depend on the working directory, which the prediction
    // functions change for a while, and so that messages name the full folder.
    const QString modelDir = QFileInfo(paths.modelDir).absoluteFilePath();
    ClassVerdict verdict;
    // The class model is asked first and the per-axis model only if it is absent. A class model
    // that is present but broken ends the run with its error and does not fall back to the other.
    Model model =
        predictClass(modelDir, QFileInfo(paths.db).absoluteFilePath(), axes, verdict, error);
    if (model == Model::Absent)
        model = predictAxes(modelDir, axes, error);
    if (model == Model::Broken)
        return cli::fail(cli::Unreachable, "inspect: " + error);
    // Without model files the features alone are the answer, unless a model was asked for.
    if (model == Model::Absent && parser.isSet("model-dir"))
        return cli::fail(cli::Unreachable,
                         QString("inspect: no model files (rf_model.dat, scaler_mean.dat, "
                                 "scaler_std.dat) in %1")
                             .arg(modelDir));

    Stages stages[3];
    computeStages(axes, settings, request, stages);
    if (!png.isEmpty() && !drawPicture(png, size, path, axes, stages, request, settings, error))
        return cli::fail(cli::Unreachable, "inspect: " + error);
    // The picture is already drawn, so --json can be combined with it; its path is printed only
    // after the text report, which keeps the JSON output a single object.
    if (request.json) {
        printJson(path, axes, stages, request, model, verdict, settings);
        return cli::Ok;
    }
    printReport(path, trailing, axes, stages, request, model, modelDir, verdict, settings);
    if (!png.isEmpty())
        std::printf("Picture: %s\n", visibleText(png.toUtf8()).constData());
    return cli::Ok;
}
