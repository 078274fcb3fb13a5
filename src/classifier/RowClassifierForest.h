#pragma once
// The class model's forests, grown as dlib's regression trainer grows them with one sample per
// leaf, minus the work that cannot change them. On targets of 0 and 1 most of a tree lies below
// nodes whose samples all share one target; dlib splits such a node one sample at a time until
// every leaf holds one sample, so the depth grows with the rows and the training with their
// square. Every leaf below such a node holds that target, so one leaf does the same. The random
// draws the skipped splits would have taken are still taken, so the trees that follow are the
// ones dlib grows: each forest predicts exactly what dlib's trainer would have given.

#include "classifier/RandomForestClassifier.h"

#include <string>
#include <vector>

namespace row_forest {

using sample_type = RandomForestClassifier::sample_type;
using forest_type = RandomForestClassifier::forest_type;

// One forest per target vector over the same scaled samples, with num_trees trees each, a third
// of the features tried per split and seed training::kSeed, as dlib's trainer would grow them
// with one sample per leaf at least. All trees of all forests are spread over dlib's thread
// pool together, so the threads the settings give stay busy to the end.
// Requires: samples non-empty and of equal non-zero length, every targets[k] of samples.size()
// values each 0 or 1, num_trees >= 1. Ensures: true with forests[k] trained on targets[k], or
// false with error set (forests then unspecified).
bool train(const std::vector<sample_type> &samples, const std::vector<std::vector<double>> &targets,
           int num_trees, std::vector<forest_type> &forests, std::string &error);

} // namespace row_forest
