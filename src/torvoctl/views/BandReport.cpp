/*
 * Writes the band findings to standard output, as a table for people or as one JSON object for
 * programs. Both turn on impulsive(): without it the text stops after saying so, while the JSON
 * still carries the bands and kurtograms but null for the settings. The settings shown are those
 * of the first proposal, so the proposals must come strongest first, and there must be at least
 * one whenever `largest` counts as impulsive.
 */
#include "torvoctl/views/BandReport.h"

#include "torvoctl/views/TextForms.h"

#include <cmath>
#include <cstdio>

namespace {

// Indexed by the same 0 to 2 as kurtograms, axisKurtosis and axisRank, so the order must match
// theirs.
const char kAxisNames[] = {'x', 'y', 'z'};

// JSON has no way to write NaN or infinity, so these become null. Others keep six significant
// digits: 1234.5678 is written 1234.57.
QByteArray jsonNumber(double v)
{
    return std::isfinite(v) ? QByteArray::number(v, 'g', 6) : QByteArray("null");
}

} // namespace

bool BandFindings::impulsive() const
{
    // The comparison alone would turn NaN away but let infinity through.
    return std::isfinite(largest) && largest >= Kurtogram::kImpulsive;
}

QString bandLevelText(double level)
{
    // The tolerance lets a computed level a rounding error away from 3 still read "3"; 1.585 reads
    // "1.6".
    return QString::number(level, 'f', std::fabs(level - std::round(level)) < 1e-9 ? 0 : 1);
}

void printSettingsLines(const char *heading, const AnalysisSettings &s)
{
    std::printf("%s\n    sample_rate_hz = %d\n    highpass_hz = %d\n    band_low_hz = %d\n"
                "    band_high_hz = %d\n",
                heading, s.sample_rate_hz, s.highpass_hz, s.band_low_hz, s.band_high_hz);
}

QByteArray settingsJson(const AnalysisSettings &s)
{
    return QString("{\"sample_rate_hz\":%1,\"highpass_hz\":%2,\"band_low_hz\":%3,"
                   "\"band_high_hz\":%4}")
        .arg(s.sample_rate_hz)
        .arg(s.highpass_hz)
        .arg(s.band_low_hz)
        .arg(s.band_high_hz)
        .toUtf8();
}

void printBandText(const BandFindings &f)
{
    // The cast fits the size to %lld whichever integer type Qt gives it: int in Qt 5, qsizetype in
    // Qt 6.
    std::printf("Kurtogram of %lld data file(s) at %d Hz: spectral kurtosis of each band's "
                "envelope (0 for noise and steady tones, high where impacts ring)\n\n",
                (long long)f.files.size(), f.rate);
    if (!f.impulsive()) {
        const QString largest = std::isfinite(f.largest) ? QString::number(f.largest, 'f', 2)
                                                         : QString("not a finite number");
        std::printf("Nothing impulsive found: the largest kurtosis of a band the service can "
                    "analyse is %s, below %g; no settings are proposed.\n",
                    largest.toUtf8().constData(), Kurtogram::kImpulsive);
        // Leaving here also keeps front() at the end from being asked of an empty list.
        return;
    }
    std::printf("Bands for the service, which analyses all three axes in one band (kurtosis: the "
                "mean of the axes'; each axis's own kurtosis and rank beside it)\n");
    std::printf("  %-5s %-16s %6s %9s %12s %12s %12s\n", "rank", "band (Hz)", "level", "kurtosis",
                "x (rank)", "y (rank)", "z (rank)");
    for (std::size_t i = 0; i < f.proposals.size(); ++i) {
        const BandProposal &p = f.proposals[i];
        const QString band =
            QString("%1-%2").arg(p.settings.band_low_hz).arg(p.settings.band_high_hz);
        QByteArray axes;
        // The inner text is made first, then padded on the left to 12, so "2.31 (4)" gets four
        // spaces. With the leading space this matches the heading's " %12s", and is why the row's
        // format has no space before the axes.
        for (int a = 0; a < 3; ++a)
            axes +=
                QString(" %1")
                    .arg(QString("%1 (%2)").arg(p.axisKurtosis[a], 0, 'f', 2).arg(p.axisRank[a]),
                         12)
                    .toUtf8();
        std::printf("  %-5zu %-16s %6s %9.2f%s\n", i + 1, band.toUtf8().constData(),
                    bandLevelText(p.band.level).toUtf8().constData(), p.band.kurtosis,
                    axes.constData());
    }
    printSettingsLines("Settings for the best band (analysis.conf):", f.proposals.front().settings);
}

void printBandJson(const BandFindings &f)
{
    QByteArray out = "{\"sample_rate_hz\":" + QByteArray::number(f.rate) + ",\"files\":[";
    for (int i = 0; i < f.files.size(); ++i) {
        out += i ? "," : "";
        cli::appendJsonString(out, f.files[i]);
    }
    out += "],\"impulsive\":" + QByteArray(f.impulsive() ? "true" : "false") +
           ",\"largest_kurtosis\":" + jsonNumber(f.largest) + ",\"bands\":[";
    for (std::size_t i = 0; i < f.proposals.size(); ++i) {
        const BandProposal &p = f.proposals[i];
        out += QString("%1{\"low_hz\":%2,\"high_hz\":%3,\"level\":%4,\"kurtosis\":")
                   .arg(i ? "," : "")
                   .arg(p.settings.band_low_hz)
                   .arg(p.settings.band_high_hz)
                   .arg(bandLevelText(p.band.level))
                   .toUtf8() +
               jsonNumber(p.band.kurtosis) + ",\"axes\":[";
        for (int a = 0; a < 3; ++a)
            out += QByteArray(a ? "," : "") + "{\"axis\":\"" + kAxisNames[a] +
                   "\",\"kurtosis\":" + jsonNumber(p.axisKurtosis[a]) +
                   ",\"rank\":" + QByteArray::number(p.axisRank[a]) + "}";
        out += "]}";
    }
    out += "],\"settings\":";
    // front() is evaluated only on the impulsive branch, as there may be no proposals otherwise.
    out += f.impulsive() ? settingsJson(f.proposals.front().settings) : QByteArray("null");
    // The whole kurtogram of each axis: per level, its equal bands from 0 Hz up.
    out += ",\"kurtograms\":[";
    for (int a = 0; a < 3; ++a) {
        out += QByteArray(a ? "," : "") + "{\"axis\":\"" + kAxisNames[a] + "\",\"levels\":[";
        const std::vector<KurtogramBand> &bands = f.kurtograms[a];
        for (std::size_t i = 0; i < bands.size(); ++i) {
            // The bands lie in one flat list, and a new level opens where the value differs from
            // the one before. Levels 0, 1, 1 give one object with one kurtosis and a second with
            // two. The bands of a level must therefore be adjacent and hold exactly the same
            // double.
            const bool first = i == 0 || bands[i - 1].level != bands[i].level;
            // From the second level on, the previous level's list and object are closed first.
            if (first)
                out += QByteArray(i ? "]}," : "") +
                       "{\"level\":" + bandLevelText(bands[i].level).toUtf8() + ",\"kurtosis\":[";
            out += QByteArray(first ? "" : ",") + jsonNumber(bands[i].kurtosis);
        }
        // Without bands no level was opened, so only the levels list and the axis object are
        // closed; otherwise the last level's list and object come first.
        out += bands.empty() ? "]}" : "]}]}";
    }
    out += "]}\n";
    std::fputs(out.constData(), stdout);
}
