// band FILE...: where the machine rings. The fast kurtogram of each axis over the data files,
// the most impulsive bands of the three axes together and, when one is impulsive at all, the
// settings lines that make the service analyse it.

#include "features/Kurtogram.h"
#include "torvoctl/access/DataFileAxes.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/BandReport.h"
#include "torvoctl/views/PngPlot.h"

#include "features/AnalysisSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kShown = 5;
const char kAxisNames[] = {'x', 'y', 'z'};

// Ensures: true with the settings for `band` at `rate` when the service could run them: the
// band's edges in whole Hz (a top edge at Nyquist pulled to 95 % of it), the high-pass at
// 0.4 of the low edge as in the defaults. False for a band from 0 Hz or one the filters
// cannot run.
bool settingsFor(const KurtogramBand &band, int rate, AnalysisSettings &settings)
{
    const double nyquist = rate / 2.0;
    settings.sample_rate_hz = rate;
    settings.band_low_hz = int(std::lround(band.lowHz));
    settings.band_high_hz = int(std::lround(std::min(band.highHz, 0.95 * nyquist)));
    settings.highpass_hz = std::max(1, int(std::lround(0.4 * settings.band_low_hz)));
    QString ignored;
    return settings.band_low_hz > 0 && settings.check(ignored);
}

// The settings of each band of the layout, found when first asked for: checking them designs
// both filters, too slow to repeat for every band of every ranking.
class BandSettings
{
public:
    BandSettings(const std::vector<KurtogramBand> &bands, int rate)
        : bands(bands), rate(rate), state(bands.size(), 0), settings(bands.size())
    {
    }
    // The settings of band i, or null when the service could not analyse it.
    const AnalysisSettings *of(std::size_t i)
    {
        if (state[i] == 0)
            state[i] = settingsFor(bands[i], rate, settings[i]) ? 1 : -1;
        return state[i] > 0 ? &settings[i] : nullptr;
    }

private:
    const std::vector<KurtogramBand> &bands;
    int rate;
    std::vector<signed char> state; // 0 not yet known, 1 analysable, -1 not
    std::vector<AnalysisSettings> settings;
};

// A kurtosis that is not a number ranks last.
double rankable(double kurtosis)
{
    return std::isnan(kurtosis) ? -HUGE_VAL : kurtosis;
}

// Ensures: the bands the service can analyse, strongest first by `kurtosis`, each settings
// once: at most `limit` of them, and none after the one with the settings `until`, if given.
std::vector<BandProposal> ranked(const std::vector<KurtogramBand> &bands,
                                 const std::vector<double> &kurtosis, BandSettings &known,
                                 std::size_t limit, const AnalysisSettings *until = nullptr)
{
    std::vector<std::size_t> order(bands.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rankable(kurtosis[a]) > rankable(kurtosis[b]);
    });
    std::vector<BandProposal> out;
    for (const std::size_t i : order) {
        const AnalysisSettings *settings = known.of(i);
        if (!settings)
            continue;
        const bool seen = std::any_of(
            out.begin(), out.end(), [&](const BandProposal &o) { return o.settings == *settings; });
        if (seen)
            continue;
        BandProposal p;
        p.band = bands[i];
        p.band.kurtosis = kurtosis[i];
        p.settings = *settings;
        out.push_back(p);
        if (out.size() == limit || (until && *settings == *until))
            break;
    }
    return out;
}

// The service analyses one band on every axis: bands ranked by the mean of the axes' kurtosis,
// each with its place on every axis's own ranking.
void propose(BandFindings &f)
{
    const std::vector<KurtogramBand> &layout = f.kurtograms[0];
    std::vector<double> mean(layout.size(), 0.0), perAxis[3];
    for (int a = 0; a < 3; ++a)
        for (std::size_t i = 0; i < layout.size(); ++i) {
            perAxis[a].push_back(f.kurtograms[a][i].kurtosis);
            mean[i] += f.kurtograms[a][i].kurtosis / 3.0;
        }
    BandSettings known(layout, f.rate);
    f.proposals = ranked(layout, mean, known, kShown);
    for (BandProposal &p : f.proposals) {
        for (int a = 0; a < 3; ++a) {
            // Every axis ranks the same bands, so the walk ends at the proposal's settings.
            const std::vector<BandProposal> above =
                ranked(layout, perAxis[a], known, layout.size(), &p.settings);
            p.axisRank[a] = int(above.size());
            p.axisKurtosis[a] = above.back().band.kurtosis;
        }
    }
    f.largest = f.proposals.empty() ? NAN : f.proposals.front().band.kurtosis;
}

} // namespace

int runBand(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Finds the band where the machine rings: the fast kurtogram (spectral kurtosis over a "
        "dyadic bank of bands) of each axis over the data files, the most impulsive bands the "
        "service can analyse on all three axes together and, unless nothing impulsive is "
        "found, the settings lines for the best one.");
    cli::addCommonOptions(parser);
    parser.addOption({"rate",
                      "The files' sample rate in Hz (default: the settings' "
                      "sample_rate_hz).",
                      "HZ"});
    parser.addOption({"json", "Print the result as JSON."});
    cli::addPictureOptions(parser, "Draw the kurtogram of each axis.");
    parser.addPositionalArgument("FILE...", "Data files of one machine and sensor.");
    int code = cli::Ok;
    if (!cli::parseArguments(parser, args, code))
        return code;
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty())
        return cli::fail(cli::Usage, "band: give one or more data files (see 'torvoctl band "
                                     "--help')");
    int rate = 0;
    if (parser.isSet("rate")) {
        // A new sensor's rate may not yet fit the band in the settings file.
        bool ok = false;
        rate = parser.value("rate").toInt(&ok);
        if (!ok || rate <= 0)
            return cli::fail(cli::Usage, QString("band: --rate wants a whole number of Hz above "
                                                 "0, not '%1'")
                                             .arg(parser.value("rate")));
    } else {
        AnalysisSettings settings;
        if (!cli::analysisSettings(parser, settings, code))
            return code;
        rate = settings.sample_rate_hz;
    }
    PlotSize size;
    QString png;
    if (!cli::pictureFromOptions(parser, "band", size, png, code))
        return code;

    QLoggingCategory::setFilterRules("default.debug=false");
    Kurtogram kurtograms[3] = {Kurtogram(rate), Kurtogram(rate), Kurtogram(rate)};
    QStringList paths;
    for (const QString &file : files) {
        const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        std::vector<float> axes[3];
        qint64 trailing = 0;
        QString error;
        if (!readDataFileAxes(path, axes, trailing, error))
            return cli::fail(cli::Unreachable, "band: " + error);
        if (axes[0].size() < 2 * std::size_t(Kurtogram::kMinBins))
            return cli::fail(cli::Unreachable,
                             QString("band: the data file %1 is too short: %2 samples per axis, "
                                     "the kurtogram wants at least %3")
                                 .arg(path)
                                 .arg(axes[0].size())
                                 .arg(2 * Kurtogram::kMinBins));
        for (int a = 0; a < 3; ++a)
            kurtograms[a].add(axes[a]);
        paths << path;
    }
    BandFindings findings;
    findings.rate = rate;
    findings.files = paths;
    for (int a = 0; a < 3; ++a)
        findings.kurtograms[a] = kurtograms[a].bands();
    propose(findings);
    QString error;
    if (!png.isEmpty() && !drawBandPicture(png, size, findings, error))
        return cli::fail(cli::Unreachable, "band: " + error);
    if (parser.isSet("json"))
        printBandJson(findings);
    else
        printBandText(findings);
    if (!png.isEmpty() && !parser.isSet("json"))
        std::printf("\nPicture: %s\n", png.toUtf8().constData());
    return cli::Ok;
}
