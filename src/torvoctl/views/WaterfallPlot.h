#pragma once
// waterfall's picture: per axis the spectra of a target's kept files over time, one column per
// file, coloured by level relative to the strongest line of the picture.

#include "torvoctl/views/PngPlot.h"

#include <QString>

#include <vector>

// One kept file's spectra, binned to the picture's frequency rows.
struct WaterfallColumn
{
    double time = 0; // seconds since the epoch, UTC
    qint64 rowId = 0;
    std::vector<double> bins[3]; // per axis, the largest amplitude in each bin from 0 to fmax
};

// A frequency of the machine drawn across every panel: "1x", "BPFO".
struct WaterfallMarker
{
    QString name;
    double hz = 0;
};

struct WaterfallPicture
{
    QString target;
    bool envelope = false;
    double fmax = 0;
    std::vector<WaterfallColumn> columns; // by time
    std::vector<WaterfallMarker> markers; // from the target's profile; none without one
};

// The number of frequency bins a column holds.
constexpr int kWaterfallBins = 160;
// The levels drawn: from the strongest line down to this many dB below it.
constexpr double kWaterfallRangeDb = 60.0;

// Ensures: true with the picture at `png`; false with error (no file left behind).
bool drawWaterfall(const QString &png, PlotSize size, const WaterfallPicture &w, QString &error);
