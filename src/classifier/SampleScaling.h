#pragma once
// The classifier's input rows as samples, and the per-feature standard scaler fitted on them.

#include <dlib/matrix.h>

#include <vector>

namespace sample_scaling {

using Sample = dlib::matrix<double, 0, 1>;

// A short row is zero-filled rather than read past its end.
Sample to_sample(const std::vector<float> &row, int dim);

// Mean and sample deviation per feature; false (outputs untouched) without samples.
bool compute_scaler(const std::vector<Sample> &samples, int dim, std::vector<double> &mean,
                    std::vector<double> &deviation);

// Features without a scaler entry pass unchanged.
Sample scale_with(const Sample &x, const std::vector<double> &mean,
                  const std::vector<double> &deviation, int dim);
std::vector<Sample> scale_all(const std::vector<Sample> &samples, const std::vector<double> &mean,
                              const std::vector<double> &deviation, int dim);

} // namespace sample_scaling
