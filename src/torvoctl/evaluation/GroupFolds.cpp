#include "torvoctl/evaluation/GroupFolds.h"

#include <algorithm>
#include <numeric>
#include <random>

std::vector<int> GroupFolds::deal(const std::vector<std::vector<long>> &classCounts, int folds,
                                  uint32_t seed)
{
    const size_t groups = classCounts.size();
    const size_t classes = groups ? classCounts[0].size() : 0;
    std::vector<long> size(groups, 0);
    std::vector<double> classTotal(classes, 0.0);
    for (size_t g = 0; g < groups; ++g)
        for (size_t c = 0; c < classes; ++c) {
            size[g] += classCounts[g][c];
            classTotal[c] += double(classCounts[g][c]);
        }
    // Large groups first, so the small ones can even out what they leave; ties in shuffled order.
    std::vector<size_t> order(groups);
    std::iota(order.begin(), order.end(), size_t(0));
    std::mt19937 generator(seed);
    std::shuffle(order.begin(), order.end(), generator);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return size[a] > size[b]; });

    const double share = 1.0 / folds;
    std::vector<std::vector<double>> held(size_t(folds), std::vector<double>(classes, 0.0));
    std::vector<long> foldSize(size_t(folds), 0);
    std::vector<int> fold(groups, 0);
    // No fold stays empty: taking a group costs an empty fold no more than any other (the
    // difference is 2 * sum of held * taken / total^2, never negative), and on a tie the smaller
    // fold wins, so the first `folds` groups open one fold each.
    for (size_t n = 0; n < groups; ++n) {
        const size_t g = order[n];
        int best = -1;
        double bestCost = 0;
        for (int f = 0; f < folds; ++f) {
            // How far the fold's share of each class moves from 1/folds by taking the group.
            double cost = 0;
            for (size_t c = 0; c < classes; ++c) {
                if (classTotal[c] <= 0)
                    continue;
                const double before = held[size_t(f)][c] / classTotal[c] - share;
                const double after =
                    (held[size_t(f)][c] + double(classCounts[g][c])) / classTotal[c] - share;
                cost += after * after - before * before;
            }
            if (best < 0 || cost < bestCost - 1e-12 ||
                (cost < bestCost + 1e-12 && foldSize[size_t(f)] < foldSize[size_t(best)])) {
                best = f;
                bestCost = cost;
            }
        }
        fold[g] = best;
        foldSize[size_t(best)] += std::max(size[g], 1L);
        for (size_t c = 0; c < classes; ++c)
            held[size_t(best)][c] += double(classCounts[g][c]);
    }
    return fold;
}
