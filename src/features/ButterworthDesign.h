#pragma once
// Digital Butterworth filters designed when the chain is configured: the analogue prototype,
// moved to the cut-offs pre-warped for the sample rate, through the bilinear transform.

#include "features/FeatureExtractor.h"

#include <vector>

// (b, a) in double, a[0] == 1; b has order + 1 taps for a high-pass, 2 * order + 1 for a
// band-pass.
struct ButterworthCoeffs
{
    std::vector<double> b, a;
};

// The order the chain's filters have, whatever order a caller names.
constexpr int kButterworthOrder = 4;

// Requires: 0 < low < rate / 2; for BANDPASS also low < high < rate / 2 (high is ignored for
// HIGHPASS). Ensures: true with the fourth-order design, unit gain in the pass band and -3 dB
// at each cut-off (one pass); false, coeffs untouched, for cut-offs outside those ranges.
bool designButterworth(FilterType type, double rate, double low, double high,
                       ButterworthCoeffs &coeffs);

// One coefficient, and the design, rounded to float as the filters run them.
float toFloat(double v);
std::pair<std::vector<float>, std::vector<float>> toFloat(const ButterworthCoeffs &coeffs);

// True when the design, rounded to float, keeps every pole inside the unit circle and its
// two-pass gain within 0.05 of the design's at every frequency (the pass band is 1). A band narrow
// against the sample rate (or a high-pass cut-off far below it) loses that in single precision: the
// direct form's poles move with the last bits of its coefficients.
bool isFaithfulInFloat(const ButterworthCoeffs &coeffs);
