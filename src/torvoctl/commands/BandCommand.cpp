// band FILE...: where the machine rings. The fast kurtogram of each axis over the data files,
// the most impulsive bands of the three axes together and, when one is impulsive at all, the
// settings lines that make the service analyse it.

#include "features/Kurtogram.h"
#include "torvoctl/access/DataFileAxes.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/evaluation/BandProposals.h"
#include "torvoctl/views/BandReport.h"
#include "torvoctl/views/PngPlot.h"

#include "features/AnalysisSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Three kurtograms, one per axis, are built for one sample rate and fed each file in turn, so the
// files must share that rate. Their bands go with the rate and the paths into the findings, which
// proposeBands completes before the picture and the report use them. Options are checked before a
// data file is opened, and one unreadable or short file ends the run without a partial result.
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
        // toInt clears ok for text such as "25.6" or "fast", and the second test turns away zero
        // and negative numbers, so the kurtograms get a positive rate from this option.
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
        // The absolute, cleaned path makes the result independent of the working directory:
        // "x/../a.dat" given in /m is read and reported as /m/a.dat.
        const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        std::vector<float> axes[3];
        qint64 trailing = 0;
        QString error;
        if (!readDataFileAxes(path, axes, trailing, error))
            return cli::fail(cli::Unreachable, "band: " + error);
        // The length is tested per file and not over the sum, because each file is added on its
        // own: two short files do not make up one long enough. Exactly 2 * kMinBins samples still
        // pass.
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
    // It needs the rate and all three kurtograms in place, and it leaves its result in findings,
    // so it stands after the loop and before the output.
    proposeBands(findings);
    QString error;
    // Drawing comes before printing, so a picture that cannot be written ends the command with no
    // report on standard output.
    if (!png.isEmpty() && !drawBandPicture(png, size, findings, error))
        return cli::fail(cli::Unreachable, "band: " + error);
    if (parser.isSet("json"))
        printBandJson(findings);
    else
        printBandText(findings);
    // The line is left out with --json, where it would follow the JSON and spoil it for a parser.
    if (!png.isEmpty() && !parser.isSet("json"))
        std::printf("\nPicture: %s\n", png.toUtf8().constData());
    return cli::Ok;
}
