#pragma once

// The zero-phase steps behind filtfilt, shared by the public filter operations and the fused
// run of extract_features, which filters inside the FFT workspace instead of fresh vectors.

#include "features/FeatureExtractor.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace feature_chain {

using Coeffs = std::pair<std::vector<float>, std::vector<float>>;

// A filter as the chain runs it: the transfer function (b, a) where that is faithful in float,
// else its second-order sections (b0, b1, b2, a1, a2 each), which are.
struct FilterSet
{
    Coeffs transfer; // run when there are no sections
    std::vector<std::array<float, 5>> sections;
};

// Ensures: the chain's fourth-order Butterworth filter for the cut-offs at `rate`, the form
// chosen once per process and cut-offs; for cut-offs that name no filter get_coeffs's
// diagnostic and the identity transfer function. Safe on any thread.
FilterSet chainFilter(FilterType type, int rate, int low, int high);
// Samples of odd reflection at each end: 3 * the filter's order, in either form.
std::size_t padLength(const FilterSet &filter);

// Samples of odd reflection at each end: 3 * (max(na, nb) - 1).
std::size_t padLength(const std::vector<float> &b, const std::vector<float> &a);
// Checks a filtfilt call on n samples; prints the diagnostic when it is invalid.
bool acceptFiltfilt(const std::vector<float> &b, const std::vector<float> &a, std::size_t n);
// Zero-phase filtering of x[0..n) in work, which holds n + 2 * padLength(b, a) floats and
// does not overlap x: odd reflection, forward and backward pass from zero state. The result
// is work[padlen .. padlen + n). Requires acceptFiltfilt(b, a, n).
void filtfiltInto(const std::vector<float> &b, const std::vector<float> &a, const float *x,
                  std::size_t n, float *work);
// One filter wrapper's work on x[0..n): the filtered samples, in arena (arenaSize floats, not
// overlapping x) when the padded signal fits there, else in spare; x itself for an invalid call.
const float *filterStage(const FilterSet &filter, const float *x, std::size_t n, float *arena,
                         std::size_t arenaSize, std::vector<float> &spare);

} // namespace feature_chain
