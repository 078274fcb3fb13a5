/*
 * Orders the results of the bands tried and prints them on standard output, as text or as one JSON
 * object. The ranking has to come before the printing: both printers number the results by their
 * position and take the proposed settings from the first one. A result with a failure text is
 * still listed, with its reason in place of the evaluation's figures.
 */
#include "torvoctl/views/TuneReport.h"

#include "torvoctl/views/BandReport.h"
#include "torvoctl/views/TextForms.h"

#include "log/LogText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Balanced accuracies no further apart than this count as equal, which leaves the order to the
// alarm counts.
constexpr double kSameFigure = 1e-9;

// JSON has no NaN or infinity, so either becomes null and the output stays parseable.
QByteArray jsonNumber(double v)
{
    return std::isfinite(v) ? QByteArray::number(v, 'g', 6) : QByteArray("null");
}

QByteArray shown(const QString &text)
{
    return visibleText(text.toUtf8());
}

// A band from 500 to 2000 Hz reads "500-2000".
QString bandText(const AnalysisSettings &s)
{
    return QString("%1-%2").arg(s.band_low_hz).arg(s.band_high_hz);
}

} // namespace

void rankTuneResults(std::vector<TuneResult> &results)
{
    // Stable, so results equal on every figure stay in the order the candidates came in.
    std::stable_sort(results.begin(), results.end(), [](const TuneResult &a, const TuneResult &b) {
        // Failures are settled first, because the figures of a failed result are no measure of its
        // band. This also makes a look at the first result enough to tell whether any band was
        // evaluated.
        if (a.failure.isEmpty() != b.failure.isEmpty())
            return a.failure.isEmpty();
        // Means of the same recalls summed in another order differ in their last bits.
        if (std::fabs(a.balancedAccuracy - b.balancedAccuracy) > kSameFigure)
            return a.balancedAccuracy > b.balancedAccuracy;
        // At equal accuracy, a band with 1 missed and 5 false alarms comes before one with 2
        // missed and none false.
        if (a.alarms.missed() != b.alarms.missed())
            return a.alarms.missed() < b.alarms.missed();
        return a.alarms.falseAlarms < b.alarms.falseAlarms;
    });
}

void printTuneText(const TuneFindings &f)
{
    std::printf("Bands tried on %ld labelled data files (%s) at %d Hz, classes %s\n", f.files,
                shown(f.source).constData(), f.rate, shown(f.classes).constData());
    std::printf("Each band: the service's features of every file, then %d folds by %s as "
                "'torvoctl evaluate --group %s' runs them, scored per file\n",
                f.folds, f.grouping.toUtf8().constData(), f.grouping.toUtf8().constData());
    std::printf("%.1f s: kurtogram %.1f s, features %.1f s, folds %.1f s (%d threads)\n\n",
                f.seconds, f.kurtogramSeconds, f.featureSeconds, f.foldSeconds, f.threads);
    std::printf("  %-4s %-13s %9s %-22s %9s %9s %13s %13s\n", "rank", "band (Hz)", "high-pass",
                "from", "kurtosis", "balanced", "false alarms", "missed alarms");
    for (std::size_t i = 0; i < f.results.size(); ++i) {
        const TuneResult &r = f.results[i];
        // NaN stands for a candidate without a kurtosis: a dash here, null in the JSON.
        const QString kurtosis = std::isnan(r.candidate.kurtosis)
                                     ? QString("-")
                                     : QString::number(r.candidate.kurtosis, 'f', 2);
        // The columns up to the kurtosis keep their widths, so failed rows stay aligned with the
        // others; the reason then takes the place of the figures.
        if (!r.failure.isEmpty()) {
            std::printf("  %-4s %-13s %9d %-22s %9s   not evaluated: %s\n", "-",
                        bandText(r.candidate.settings).toUtf8().constData(),
                        r.candidate.settings.highpass_hz, r.candidate.source.toUtf8().constData(),
                        kurtosis.toUtf8().constData(), shown(r.failure).constData());
            continue;
        }
        // Each count is shown against the cases where that error was possible: 3/40 is 3 false
        // alarms among 40 quiet ones, while missed alarms are set against the alarming ones.
        const QString falseAlarms = QString("%1/%2").arg(r.alarms.falseAlarms).arg(r.alarms.quiet);
        const QString missed = QString("%1/%2").arg(r.alarms.missed()).arg(r.alarms.alarming);
        // Failed results come last in the ranking, so the position plus one numbers the evaluated
        // bands from 1 without gaps.
        std::printf("  %-4zu %-13s %9d %-22s %9s %9s %13s %13s\n", i + 1,
                    bandText(r.candidate.settings).toUtf8().constData(),
                    r.candidate.settings.highpass_hz, r.candidate.source.toUtf8().constData(),
                    kurtosis.toUtf8().constData(),
                    EvaluationReport::number(r.balancedAccuracy).toUtf8().constData(),
                    falseAlarms.toUtf8().constData(), missed.toUtf8().constData());
    }
    // A fold without groups prints no line but keeps its number: with the second of three empty,
    // the lines name folds 1 and 3.
    for (std::size_t k = 0; k < f.foldGroups.size(); ++k)
        if (!f.foldGroups[k].isEmpty())
            std::printf("%sFold %zu tests %s\n", k == 0 ? "\n" : "", k + 1,
                        shown(f.foldGroups[k].join(", ")).constData());
    for (const QString &note : f.notes)
        std::printf("Note: %s\n", shown(note).constData());
    // The first result may be absent or failed, so its settings must not be read before this
    // check.
    if (!f.found()) {
        std::printf("\nNo band could be evaluated; no settings are proposed.\n");
        return;
    }
    printSettingsLines("\nSettings for the best band (analysis.conf; nothing was changed: paste "
                       "them, restart the service, and retrain once rows of the new band are "
                       "labelled):",
                       f.results.front().candidate.settings);
}

void printTuneJson(const TuneFindings &f)
{
    QByteArray out = "{\"sample_rate_hz\":" + QByteArray::number(f.rate) + ",\"source\":";
    cli::appendJsonString(out, f.source);
    out += ",\"files\":" + QByteArray::number(qlonglong(f.files)) + ",\"classes\":";
    cli::appendJsonString(out, f.classes);
    out += ",\"grouping\":";
    cli::appendJsonString(out, f.grouping);
    out += ",\"folds\":" + QByteArray::number(f.folds) +
           ",\"threads\":" + QByteArray::number(f.threads) + ",\"bands\":[";
    for (std::size_t i = 0; i < f.results.size(); ++i) {
        const TuneResult &r = f.results[i];
        const AnalysisSettings &s = r.candidate.settings;
        // Only numbers and fixed words go through arg(). Free text is appended afterwards by
        // appendJsonString, so a "%1" inside it is not taken for a placeholder.
        out += QString("%1{\"rank\":%2,\"low_hz\":%3,\"high_hz\":%4,\"highpass_hz\":%5,\"from\":")
                   .arg(i ? "," : "")
                   .arg(r.failure.isEmpty() ? QString::number(i + 1) : QString("null"))
                   .arg(s.band_low_hz)
                   .arg(s.band_high_hz)
                   .arg(s.highpass_hz)
                   .toUtf8();
        cli::appendJsonString(out, r.candidate.source);
        out += ",\"kurtosis\":" + jsonNumber(r.candidate.kurtosis);
        // A failed band's object ends here with its reason and has none of the keys below, so a
        // reader has to look for "failure" before using the figures.
        if (!r.failure.isEmpty()) {
            out += ",\"failure\":";
            cli::appendJsonString(out, r.failure);
            out += "}";
            continue;
        }
        out += ",\"rows\":" + QByteArray::number(qlonglong(r.rows)) +
               ",\"balanced_accuracy\":" + jsonNumber(r.balancedAccuracy) +
               ",\"accuracy\":" + jsonNumber(r.accuracy) +
               ",\"false_alarms\":" + QByteArray::number(qlonglong(r.alarms.falseAlarms)) +
               ",\"quiet\":" + QByteArray::number(qlonglong(r.alarms.quiet)) +
               ",\"missed_alarms\":" + QByteArray::number(qlonglong(r.alarms.missed())) +
               ",\"alarming\":" + QByteArray::number(qlonglong(r.alarms.alarming)) +
               ",\"fold_balanced_accuracy\":[";
        for (std::size_t k = 0; k < r.foldBalancedAccuracy.size(); ++k)
            out += (k ? "," : "") + jsonNumber(r.foldBalancedAccuracy[k]);
        out += "]}";
    }
    out += "],\"fold_groups\":[";
    // A fold without groups is written as an empty array, so the index in fold_groups stays the
    // fold's number less one.
    for (std::size_t k = 0; k < f.foldGroups.size(); ++k) {
        out += k ? ",[" : "[";
        for (int g = 0; g < f.foldGroups[k].size(); ++g) {
            out += g ? "," : "";
            cli::appendJsonString(out, f.foldGroups[k][g]);
        }
        out += "]";
    }
    out += "],\"notes\":[";
    for (int i = 0; i < f.notes.size(); ++i) {
        out += i ? "," : "";
        cli::appendJsonString(out, f.notes[i]);
    }
    out += "],\"settings\":";
    // The key is present either way, and null says that no band could be evaluated.
    out += f.found() ? settingsJson(f.results.front().candidate.settings) : QByteArray("null");
    out += ",\"seconds\":" + jsonNumber(f.seconds) +
           ",\"stage_seconds\":{\"kurtogram\":" + jsonNumber(f.kurtogramSeconds) +
           ",\"features\":" + jsonNumber(f.featureSeconds) +
           ",\"folds\":" + jsonNumber(f.foldSeconds) + "}}\n";
    std::fputs(out.constData(), stdout);
}
