#include "baseline/NoveltyDetector.h"

#include <algorithm>

NoveltyDetector::NoveltyDetector(BaselineModel model) : baseline(std::move(model)) {}

NoveltyStep NoveltyDetector::add(const std::vector<double> &row)
{
    NoveltyStep step;
    if (!BaselineModel::isUsableRow(row, baseline.columns())) {
        ++unscored;
        step.level = current;
        return step;
    }
    step.scored = true;
    step.novelty = baseline.score(row);
    step.instantLevel = baseline.instantLevel(step.novelty.score);
    recent.push_back(step.instantLevel);
    const std::size_t k = std::size_t(baseline.options().persistence);
    if (recent.size() > k)
        recent.pop_front();
    if (recent.size() == k) {
        const int sustained = *std::min_element(recent.begin(), recent.end());
        const int reached = *std::max_element(recent.begin(), recent.end());
        if (sustained > current)
            current = sustained;
        else if (reached < current)
            current = reached;
    }
    step.level = current;
    return step;
}
