#pragma once
// The service's training tried on the folds of a split: the per-axis model, or with a class
// table the class model, as evaluate runs it.

#include "torvoctl/evaluation/CrossValidation.h"
#include "torvoctl/evaluation/EvaluationRequest.h"
#include "torvoctl/evaluation/FoldSplit.h"
#include "torvoctl/evaluation/LabelledRows.h"

#include <QString>

#include <functional>

namespace evaluate {

// Requires: `split` made by splitRows from `data`. Ensures: true with `outcome` filled; false
// with error naming the fold whose training failed.
bool runFolds(const Request &r, const Loaded &data, const Split &split,
              const std::function<void(int)> &onFold, CrossValidation::Outcome &outcome,
              QString &error);

} // namespace evaluate
