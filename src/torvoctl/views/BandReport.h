#pragma once
// What `torvoctl band` found: the kurtograms of the three axes and the one band it proposes
// for the service, which analyses every axis in the same band.

#include "features/AnalysisSettings.h"
#include "features/Kurtogram.h"
#include "torvoctl/views/PngPlot.h"

#include <QStringList>

#include <vector>

// One band the service can analyse, with the settings that make it do so.
struct BandProposal
{
    KurtogramBand band; // kurtosis: the mean of the three axes'
    double axisKurtosis[3] = {0, 0, 0};
    int axisRank[3] = {0, 0, 0}; // the band's place on each axis's own ranking, from 1
    AnalysisSettings settings;
};

struct BandFindings
{
    int rate = 0;
    QStringList files;
    std::vector<KurtogramBand> kurtograms[3];
    std::vector<BandProposal> proposals; // strongest first
    // The largest mean kurtosis of the proposals; NaN when there is none or it is not finite.
    double largest = 0;
    // True when `largest` is finite and at least Kurtogram::kImpulsive: only then are settings
    // proposed.
    bool impulsive() const;
};

// "0" for a whole level, "1.6" for a third one.
QString bandLevelText(double level);

// The four lines of analysis.conf that make the service analyse `s`, under `heading`.
void printSettingsLines(const char *heading, const AnalysisSettings &s);
// The same settings as one JSON object.
QByteArray settingsJson(const AnalysisSettings &s);

void printBandText(const BandFindings &findings);
// Ensures: true with the kurtograms drawn at png; false with error and no file.
bool drawBandPicture(const QString &png, PlotSize size, const BandFindings &findings,
                     QString &error);
void printBandJson(const BandFindings &findings);
