/*
 * Turns the scores of single rows into a lasting level, which add moves by the lowest and highest
 * score of a sliding window and restore sets up again from earlier scores.
 */
#include "baseline/NoveltyDetector.h"

#include <algorithm>

NoveltyDetector::NoveltyDetector(BaselineModel model) : baseline(std::move(model)) {}

NoveltyStep NoveltyDetector::add(const std::vector<double> &row)
{
    NoveltyStep step;
    // An unusable row stays out of the window, so it neither breaks nor lengthens a run of scores.
    if (!BaselineModel::isUsableRow(row, baseline.columns())) {
        ++unscored;
        step.level = current;
        return step;
    }
    step.scored = true;
    step.novelty = baseline.score(row);
    step.instantLevel = baseline.instantLevel(step.novelty.score);
    recent.push_back(step.novelty.score);
    const std::size_t k = std::size_t(baseline.options().persistence);
    if (recent.size() > k)
        recent.pop_front();
    if (recent.size() == k) {
        // The level the lowest score reaches is one that all of them reach.
        const int sustained =
            baseline.instantLevel(*std::min_element(recent.begin(), recent.end()));
        const double highest = *std::max_element(recent.begin(), recent.end());
        // With margins 2 and 3, an alarm followed by 1.9, 1.5 and 1.2 drops to alert, not to 0, as
        // 1.9 is still at least 1.
        const int held = highest >= baseline.options().alertMargin ? 2 : highest >= 1.0 ? 1 : 0;
        if (sustained > current)
            current = sustained;
        else if (held < current)
            current = held;
    }
    step.level = current;
    return step;
}

void NoveltyDetector::restore(const std::vector<double> &scores, int level)
{
    const std::size_t k = std::size_t(baseline.options().persistence);
    recent.assign(scores.size() > k ? scores.end() - std::ptrdiff_t(k) : scores.begin(),
                  scores.end());
    current = std::clamp(level, 0, 2);
}
