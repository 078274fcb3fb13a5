#pragma once
// The bands tune tries: the settings in use, the kurtogram's best, the keeper's own and a grid
// over the rate's range.

#include "torvoctl/views/BandReport.h"

#include "features/AnalysisSettings.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <utility>
#include <vector>

namespace tune {

struct Candidate
{
    AnalysisSettings settings;
    QString source;        // "in use", "kurtogram", "given" or "grid", joined where they meet
    double kurtosis = NAN; // the kurtogram's mean over the axes, for its bands
};

// How many of the kurtogram's strongest bands are tried.
constexpr int kKurtogramBands = 3;
// The grid: bands of Nyquist / 2, / 4 and / 8, each overlapping the next by half its width.
constexpr int kGridHalvings = 3;

// Ensures: the candidates in the order above (the settings in use at `rate` first, so that a tie
// keeps them), each band once; the kurtogram's only where it found something impulsive; those
// the service cannot run at the rate left out with a note saying why.
std::vector<Candidate> candidateBands(const AnalysisSettings &inUse, int rate,
                                      const BandFindings &findings,
                                      const std::vector<std::pair<int, int>> &given,
                                      QStringList &notes);

} // namespace tune
