#pragma once
// Digital Butterworth filters designed when the chain is configured: the analogue prototype,
// moved to the cut-offs pre-warped for the sample rate, through the bilinear transform.

#include "features/FeatureExtractor.h"

#include <array>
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

// One second-order section: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

// The same design as a cascade of second-order sections, one per conjugate pair of poles (two
// for a high-pass, four for a band-pass), the gain shared among them. Requires and ensures as
// designButterworth.
bool designButterworthSections(FilterType type, double rate, double low, double high,
                               std::vector<Biquad> &sections);

// One coefficient, and the design, rounded to float as the filters run them.
float toFloat(double v);
std::pair<std::vector<float>, std::vector<float>> toFloat(const ButterworthCoeffs &coeffs);
// A section as b0, b1, b2, a1, a2 in float (plainly rounded: no stored set to keep).
std::array<float, 5> toFloat(const Biquad &section);

// True when the design, rounded to float, keeps every pole inside the unit circle and its
// two-pass gain within 0.05 of the design's at every frequency (the pass band is 1). A band narrow
// against the sample rate (or a high-pass cut-off far below it) loses that in single precision: the
// direct form's poles move with the last bits of its coefficients.
bool isFaithfulInFloat(const ButterworthCoeffs &coeffs);
// The same for the sections, each stable in float. Each section's poles depend on its own two
// coefficients only, so this holds far beyond where the single polynomial fails.
bool isFaithfulInFloat(const std::vector<Biquad> &sections);

enum class FilterForm
{
    Transfer, // the single polynomial (b, a)
    Sections, // second-order sections
    None      // neither is faithful in float, or the cut-offs name no filter
};
// Ensures: the form the chain runs the design in: the polynomial while its gain strays from the
// design's by 0.001 at most (the default sets among them, as they always ran), else whichever of
// the two strays less, if that one is faithful.
FilterForm floatForm(FilterType type, double rate, double low, double high);
