#pragma once

// The zero-phase steps behind filtfilt, shared by the public filter operations and the fused
// run of extract_features, which filters inside the FFT workspace instead of fresh vectors.

#include <cstddef>
#include <utility>
#include <vector>

namespace feature_chain {

using Coeffs = std::pair<std::vector<float>, std::vector<float>>;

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
const float *filterStage(const Coeffs &coeffs, const float *x, std::size_t n, float *arena,
                         std::size_t arenaSize, std::vector<float> &spare);

} // namespace feature_chain
