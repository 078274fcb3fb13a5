#pragma once
// The run-to-failure bearings as the service would see them: each snapshot's axes through the
// service's own feature chain, one row of features per file in time order.

#include "features/AnalysisSettings.h"

#include <QString>

#include <vector>

struct Bearing
{
    QString name;
    // Per snapshot, as the feature table stores them (printf %g): the ten features of the
    // horizontal axis, then of the vertical one, then of the third axis the data files repeat the
    // horizontal one in (the row the service stores).
    std::vector<std::vector<double>> rows;
    double secondsPerSnapshot = 10.0;
};

// The chain the benchmark runs: 25.6 kHz with the default chain's cut-offs scaled to the rate.
AnalysisSettings runToFailureSettings();

// Ensures: true with every bearing_*.i16 of folder in name order, each snapshot's features
// computed with settings; false with error when the folder holds none or a file is unreadable.
bool loadBearings(const QString &folder, const AnalysisSettings &settings,
                  std::vector<Bearing> &bearings, QString &error);

// Writes "bearing,snapshot,<axis>_<feature>..." with one line per snapshot.
bool writeFeatureTable(const QString &path, const std::vector<Bearing> &bearings, QString &error);
