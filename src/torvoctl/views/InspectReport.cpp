// inspect's report of one data file, as text or as JSON.

#include "torvoctl/access/DataFileAxes.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Inspection.h"
#include "torvoctl/views/FeatureNames.h"
#include "torvoctl/views/TextForms.h"

#include "decision/AlarmDecision.h"
#include "log/LogText.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace inspect {

namespace {

const char kAxisNames[] = {'x', 'y', 'z'};

QByteArray amplitudeText(double v)
{
    // NaN and infinity become a dash, which keeps the marker table's columns in place.
    return std::isfinite(v) ? QByteArray::number(v, 'g', 6) : QByteArray("-");
}

QByteArray jsonNumber(double v, int digits = 9)
{
    // JSON has no form for NaN or infinity, so they become null. Nine digits are enough to restore
    // a float exactly; callers that need a double restored exactly pass 17.
    return std::isfinite(v) ? QByteArray::number(v, 'g', digits) : QByteArray("null");
}

QString className(const ClassVerdict &verdict, int label)
{
    // A label without a class entry gives an empty name, so the callers need no check of their
    // own.
    const LabelClass *cls = findClass(verdict.classes, label);
    return cls ? cls->name : QString();
}

// Takes one of three paths: no model, one class verdict for the whole file, or one number per
// axis. Only the class path reads the verdict, and only the axis path reads the predictions stored
// in the axes.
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
        // Scores and labels are paired by position; testing both sizes ends the table at the
        // shorter list instead of reading past it.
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
    // The alarm is picked from the unrounded predictions; the rounding above is for display only.
    std::printf("Alarm type: %d\n",
                pickPriorityValue(axes[0].prediction, axes[1].prediction, axes[2].prediction));
}

// The JSON counterpart of printPrediction, with the same three paths. The "model" value tells a
// reader which shape follows: "classes" has labelled scores, "axes" has three bare numbers in the
// order x, y, z.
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
            // The QByteArray around the separator is needed: without it this would add two char
            // pointers, which does not compile. A label with no class entry is still listed, with
            // an empty name and alarm 0.
            out += QByteArray(i ? "," : "") +
                   "{\"label\":" + QByteArray::number(verdict.labels[i]) + ",\"name\":";
            cli::appendJsonString(out, c ? c->name : QString());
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

} // namespace

QString axisName(int a)
{
    // The index must be 0, 1 or 2, as nothing checks it here; 0 gives "X". The picture's titles
    // use this too.
    return QChar(kAxisNames[a]).toUpper();
}

void printReport(const QString &path, qint64 trailing, const Axis axes[3], const Stages stages[3],
                 const Request &request, Model model, const QString &modelDir,
                 const ClassVerdict &verdict, const AnalysisSettings &settings)
{
    // The first axis stands for all three in the sample count. Twelve bytes hold one sample of
    // each axis, so 25600 samples with 5 trailing bytes give 25600 * 12 + 5 = 307205 bytes.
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
    // Filled per axis but printed per feature, so all three axes are gathered before the first row
    // is written.
    std::array<float, kFeatureCount> values[3];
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
        // Peaks are indices into freq and amp, not frequencies, so one index fetches both numbers.
        // They are listed in their stored order, which need not be ascending.
        for (size_t i : stages[a].peaks)
            std::printf(" %.2f Hz (%g)", stages[a].freq[i], stages[a].amp[i]);
        std::printf("%s\n", stages[a].peaks.empty() ? " none" : "");
    }
    if (!request.markers.empty()) {
        std::printf("\nMarkers (shaft %.4f Hz): envelope amplitude x, y, z\n", request.shaftHz);
        // The temporary byte arrays live until the whole printf call ends, so their constData
        // pointers stay valid while it reads them.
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

// Builds the whole object in memory and writes it at the end. The physical argument must already
// be JSON text, since it is inserted unquoted and unescaped; the text "null" means there is none.
void printJson(const QString &path, const Axis axes[3], const Stages stages[3],
               const Request &request, Model model, const ClassVerdict &verdict,
               const AnalysisSettings &settings, const QByteArray &physical)
{
    QByteArray out = "{\"file\":";
    cli::appendJsonString(out, path);
    out +=
        ",\"samples\":" + QByteArray::number(qulonglong(axes[0].samples.size())) + ",\"settings\":";
    cli::appendJsonString(out, settings.text());
    // A shaft frequency of zero or less counts as unknown and is written as null, so a reader
    // cannot take it for a measured 0 Hz.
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
        // The left side is already a QByteArray, so adding the char from kAxisNames appends the
        // letter itself.
        out += QByteArray(a ? "," : "") + "{\"axis\":\"" + kAxisNames[a] +
               "\",\"rms\":" + jsonNumber(s.rms) + ",\"band_rms\":" + jsonNumber(s.bandRms) +
               ",\"features\":{";
        const auto values = featureValues(axes[a].features);
        // The feature names go out as keys without escaping, which holds as long as they contain
        // no quotes or backslashes.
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
        // One entry per marker in the order of the "markers" array above, which carries the names.
        // A non-finite amplitude becomes null rather than being left out, so the positions still
        // match.
        for (size_t i = 0; i < request.markers.size(); ++i)
            out += QByteArray(i ? "," : "") +
                   jsonNumber(amplitudeAt(s.freq, s.amp, request.markers[i].hz));
        out += "]}";
    }
    out += "],\"prediction\":" + predictionJson(axes, model, verdict);
    // Only with a profile or a speed: without them the object stays as it was.
    if (physical != "null")
        out += ",\"physical\":" + physical;
    out += "}\n";
    // Written with fputs because a percent sign in a path or name would be taken as a format by
    // printf.
    std::fputs(out.constData(), stdout);
}

} // namespace inspect
