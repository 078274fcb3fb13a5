#pragma once
// The bands the kurtogram proposes for the service, which analyses all three axes in one band.

#include "torvoctl/views/BandReport.h"

#include "features/AnalysisSettings.h"
#include "features/Kurtogram.h"

// Ensures: true with the settings for `band` at `rate` when the service could run them: the
// band's edges in whole Hz (a top edge at Nyquist pulled to 95 % of it), the high-pass at
// 0.4 of the low edge as in the defaults. False for a band from 0 Hz or one the filters
// cannot run.
bool settingsForBand(const KurtogramBand &band, int rate, AnalysisSettings &settings);

// Fills f.proposals (strongest first by the mean of the axes' kurtosis, each with its place on
// every axis's own ranking) and f.largest from f.kurtograms and f.rate.
void proposeBands(BandFindings &f);
