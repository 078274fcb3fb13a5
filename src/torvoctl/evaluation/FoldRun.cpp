/*
 * Picks the cross-validation that fits the request: per axis with an empty class table, by class
 * otherwise, on the folds the split already holds.
 */
#include "torvoctl/evaluation/FoldRun.h"

namespace evaluate {

bool runFolds(const Request &r, const Loaded &data, const Split &split,
              const std::function<void(int)> &onFold, CrossValidation::Outcome &outcome,
              QString &error)
{
    if (r.classes.isEmpty())
        return CrossValidation::run(data.rows, split.fold, r.folds, data.numClasses, onFold,
                                    outcome, error);
    // Filled in the order of data.rows, so index i names one row here, in data.rowSamples and in
    // split.fold.
    std::vector<int> rowLabels, tableLabels;
    std::vector<qint64> ids;
    for (const auto &row : data.rows) {
        rowLabels.push_back(row.label);
        ids.push_back(row.id);
    }
    for (const LabelClass &c : r.classes)
        tableLabels.push_back(c.label);
    return CrossValidation::runByClass(data.rowSamples, rowLabels, ids, split.fold, r.folds,
                                       tableLabels, onFold, outcome, error);
}

} // namespace evaluate
