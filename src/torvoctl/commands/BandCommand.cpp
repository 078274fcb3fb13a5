// band FILE...: where the machine rings. The fast kurtogram of each axis over the data files,
// the most impulsive bands and the settings lines that make the service analyse the best one.

#include "features/Kurtogram.h"
#include "torvoctl/access/DataFileAxes.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/PngPlot.h"
#include "torvoctl/views/TextForms.h"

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

// One proposed band and the settings that analyse it.
struct Choice
{
    KurtogramBand band;
    AnalysisSettings settings;
};

// Ensures: true with the settings for `band` at `rate` when the service could run them: the
// band's edges in whole Hz (a top edge at Nyquist pulled to 95 % of it), the high-pass at
// 0.4 of the low edge as in the defaults. False for a band from 0 Hz or one too narrow for
// single precision.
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

// The strongest bands the service can analyse, strongest first, each band once.
std::vector<Choice> choose(std::vector<KurtogramBand> bands, int rate)
{
    std::stable_sort(
        bands.begin(), bands.end(),
        [](const KurtogramBand &a, const KurtogramBand &b) { return a.kurtosis > b.kurtosis; });
    std::vector<Choice> chosen;
    for (const KurtogramBand &b : bands) {
        Choice c{b, {}};
        if (!settingsFor(b, rate, c.settings))
            continue;
        const bool seen = std::any_of(chosen.begin(), chosen.end(),
                                      [&](const Choice &o) { return o.settings == c.settings; });
        if (!seen)
            chosen.push_back(c);
        if (chosen.size() == std::size_t(kShown))
            break;
    }
    return chosen;
}

QString levelText(double level)
{
    return QString::number(level, 'f', std::fabs(level - std::round(level)) < 1e-9 ? 0 : 1);
}

void printText(const QStringList &files, int rate, const std::vector<Choice> choices[3])
{
    std::printf("Kurtogram of %lld data file(s) at %d Hz: spectral kurtosis of each band's "
                "envelope (0 for noise and steady tones, high where impacts ring)\n",
                (long long)files.size(), rate);
    for (int a = 0; a < 3; ++a) {
        std::printf("\n%c axis\n", QChar(kAxisNames[a]).toUpper().toLatin1());
        if (choices[a].empty()) {
            std::printf("  no band the service can analyse\n");
            continue;
        }
        std::printf("  %-5s %-16s %6s %10s\n", "rank", "band (Hz)", "level", "kurtosis");
        for (std::size_t i = 0; i < choices[a].size(); ++i) {
            const Choice &c = choices[a][i];
            const QString band =
                QString("%1-%2").arg(c.settings.band_low_hz).arg(c.settings.band_high_hz);
            std::printf("  %-5zu %-16s %6s %10.2f\n", i + 1, band.toUtf8().constData(),
                        levelText(c.band.level).toUtf8().constData(), c.band.kurtosis);
        }
        const AnalysisSettings &s = choices[a].front().settings;
        std::printf("  Settings for the best band (analysis.conf):\n"
                    "    sample_rate_hz = %d\n    highpass_hz = %d\n    band_low_hz = %d\n"
                    "    band_high_hz = %d\n",
                    s.sample_rate_hz, s.highpass_hz, s.band_low_hz, s.band_high_hz);
    }
}

void printJson(const QStringList &files, int rate, const std::vector<Choice> choices[3])
{
    QByteArray out = "{\"sample_rate_hz\":" + QByteArray::number(rate) + ",\"files\":[";
    for (int i = 0; i < files.size(); ++i) {
        out += i ? "," : "";
        cli::appendJsonString(out, files[i]);
    }
    out += "],\"axes\":[";
    for (int a = 0; a < 3; ++a) {
        out += QByteArray(a ? "," : "") + "{\"axis\":\"" + kAxisNames[a] + "\",\"bands\":[";
        for (std::size_t i = 0; i < choices[a].size(); ++i) {
            const Choice &c = choices[a][i];
            out += QString("%1{\"low_hz\":%2,\"high_hz\":%3,\"level\":%4,\"kurtosis\":%5}")
                       .arg(i ? "," : "")
                       .arg(c.settings.band_low_hz)
                       .arg(c.settings.band_high_hz)
                       .arg(levelText(c.band.level))
                       .arg(c.band.kurtosis, 0, 'g', 6)
                       .toUtf8();
        }
        out += "],\"settings\":";
        if (choices[a].empty()) {
            out += "null}";
            continue;
        }
        const AnalysisSettings &s = choices[a].front().settings;
        out += QString("{\"sample_rate_hz\":%1,\"highpass_hz\":%2,\"band_low_hz\":%3,"
                       "\"band_high_hz\":%4}}")
                   .arg(s.sample_rate_hz)
                   .arg(s.highpass_hz)
                   .arg(s.band_low_hz)
                   .arg(s.band_high_hz)
                   .toUtf8();
    }
    out += "]}\n";
    std::fputs(out.constData(), stdout);
}

// Blue (0) through white to red (the largest kurtosis of the picture).
void heat(double share, int &r, int &g, int &b)
{
    share = std::clamp(share, 0.0, 1.0);
    r = int(std::lround(share < 0.5 ? 255 * 2 * share : 255));
    b = int(std::lround(share < 0.5 ? 255 : 255 * 2 * (1 - share)));
    g = int(std::lround(255 * (1 - std::fabs(2 * share - 1))));
}

bool drawPicture(const QString &png, PlotSize size, int rate,
                 const std::vector<KurtogramBand> bands[3], const std::vector<Choice> choices[3],
                 QString &error)
{
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle("Kurtogram: spectral kurtosis per band and level (blue 0, red the largest)");
    for (int a = 0; a < 3; ++a) {
        double top = 0, deepest = 0;
        for (const KurtogramBand &b : bands[a]) {
            top = std::max(top, b.kurtosis);
            deepest = std::max(deepest, b.level);
        }
        const double vy1 = 0.89 - a * 0.305, vy0 = vy1 - 0.195;
        // Levels downwards, one row each, in the order they were computed.
        std::vector<double> rows;
        for (const KurtogramBand &b : bands[a])
            if (rows.empty() || rows.back() != b.level)
                rows.push_back(b.level);
        const double n = double(std::max<std::size_t>(rows.size(), 1));
        plot.panel(0.08, 0.96, vy0, vy1, 0, rate / 2.0, -n, 0, "Frequency (Hz)", "Level (rows)",
                   QString("%1 axis: largest kurtosis %2%3")
                       .arg(QChar(kAxisNames[a]).toUpper())
                       .arg(top, 0, 'f', 2)
                       .arg(choices[a].empty()
                                ? QString()
                                : QString(", best band for the service %1-%2 Hz")
                                      .arg(choices[a].front().settings.band_low_hz)
                                      .arg(choices[a].front().settings.band_high_hz)));
        for (const KurtogramBand &b : bands[a]) {
            const double row = double(std::find(rows.begin(), rows.end(), b.level) - rows.begin());
            int r, g, bl;
            heat(top > 0 ? std::max(0.0, b.kurtosis) / top : 0.0, r, g, bl);
            plot.fill(b.lowHz, -row - 1, b.highHz, -row, r, g, bl);
        }
        for (std::size_t i = 0; i < rows.size(); ++i)
            plot.text(rate / 2.0 * 0.005, -double(i) - 0.5, levelText(rows[i]), PngPlot::Black, 0.0,
                      0.7);
    }
    return plot.finish(error);
}

} // namespace

int runBand(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Finds the band where the machine rings: the fast kurtogram (spectral kurtosis over a "
        "dyadic bank of bands) of each axis over the data files, the most impulsive bands the "
        "service can analyse and the settings lines for the best one.");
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
    std::vector<KurtogramBand> bands[3];
    std::vector<Choice> choices[3];
    for (int a = 0; a < 3; ++a) {
        bands[a] = kurtograms[a].bands();
        choices[a] = choose(bands[a], rate);
    }
    QString error;
    if (!png.isEmpty() && !drawPicture(png, size, rate, bands, choices, error))
        return cli::fail(cli::Unreachable, "band: " + error);
    if (parser.isSet("json"))
        printJson(paths, rate, choices);
    else
        printText(paths, rate, choices);
    if (!png.isEmpty() && !parser.isSet("json"))
        std::printf("\nPicture: %s\n", png.toUtf8().constData());
    return cli::Ok;
}
