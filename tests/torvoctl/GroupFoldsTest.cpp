// Dealing whole groups to folds: known answers for the worst class share, and over random
// tables the promises of the header (every fold used, the same folds for the same seed).

#include "torvoctl/evaluation/GroupFolds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace {

using Table = std::vector<std::vector<long>>;

// The largest distance of any fold's share of any class from 1 / folds.
double worstShareError(const Table &counts, const std::vector<int> &fold, int folds)
{
    double worst = 0;
    for (size_t c = 0; c < counts[0].size(); ++c) {
        double total = 0;
        std::vector<double> held(size_t(folds), 0.0);
        for (size_t g = 0; g < counts.size(); ++g) {
            total += double(counts[g][c]);
            held[size_t(fold[g])] += double(counts[g][c]);
        }
        for (int f = 0; total > 0 && f < folds; ++f)
            worst = std::max(worst, std::fabs(held[size_t(f)] / total - 1.0 / folds));
    }
    return worst;
}

struct KnownAnswer
{
    const char *name;
    Table counts; // groups x classes; every group of a different size, so no seed matters
    int folds;
    double worst; // the worst class-share error of the deal
};

// Each worst error is a ratio of small whole numbers; the next possible value is more than
// 1e-3 away, so 1e-6 tells the deal apart from any other. The figures after each name are what
// dealing small groups first, or costing a group without the fold's content, gives instead.
const KnownAnswer kKnown[] = {
    {"two classes, two folds (small first 0.278, blind cost 0.045)",
     {{5, 4}, {2, 4}, {2, 0}, {2, 5}, {0, 5}},
     2,
     1.0 / 22},
    {"three classes, three folds (0.233, 0.200)",
     {{3, 0, 2}, {2, 3, 4}, {0, 2, 1}, {5, 6, 3}, {6, 3, 3}, {4, 1, 1}},
     3,
     0.066667},
    {"three classes, two folds (0.206, 0.167)",
     {{6, 3, 5}, {1, 3, 3}, {4, 2, 0}, {2, 0, 2}, {4, 6, 5}, {2, 3, 0}},
     2,
     0.033333},
    {"a class in few groups (0.300, 0.417)",
     {{1, 0, 6}, {2, 1, 0}, {3, 5, 5}, {6, 3, 0}, {4, 6, 1}},
     2,
     1.0 / 12},
    {"as many folds as the small groups (0.283, 0.262)",
     {{6, 0}, {4, 1}, {3, 4}, {1, 3}, {6, 6}},
     3,
     0.119048},
};

TEST(GroupFolds, KnownTablesGiveTheirWorstClassShare)
{
    for (const KnownAnswer &k : kKnown) {
        SCOPED_TRACE(k.name);
        for (const uint32_t seed : {1u, 7u, 2026u}) {
            const std::vector<int> fold = GroupFolds::deal(k.counts, k.folds, seed);
            ASSERT_EQ(fold.size(), k.counts.size());
            EXPECT_NEAR(worstShareError(k.counts, fold, k.folds), k.worst, 1e-6);
        }
    }
}

TEST(GroupFolds, TheFirstTableSharesEachClassAsWorkedOut)
{
    // {5,4} and {0,5} against {2,4}, {2,0} and {2,5}: class 0 is 5 of 11 to 6 of 11, class 1
    // 9 of 18 each.
    const Table counts = {{5, 4}, {2, 4}, {2, 0}, {2, 5}, {0, 5}};
    const std::vector<int> fold = GroupFolds::deal(counts, 2, 1);
    EXPECT_EQ(fold[0], fold[4]);
    EXPECT_EQ(fold[1], fold[2]);
    EXPECT_EQ(fold[1], fold[3]);
    EXPECT_NE(fold[0], fold[1]);
}

TEST(GroupFolds, RandomTablesUseEveryFoldAndTheSameSeedGivesTheSameDeal)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        const size_t groups = 1 + random() % 9;
        const size_t classes = 1 + random() % 4;
        const int folds = 1 + int(random() % groups);
        Table counts(groups, std::vector<long>(classes));
        for (auto &group : counts)
            for (long &count : group)
                count = long(random() % 5) * (random() % 3 == 0 ? 0 : 1);
        const uint32_t seed = random();
        const std::vector<int> fold = GroupFolds::deal(counts, folds, seed);
        ASSERT_EQ(fold.size(), groups);
        const std::set<int> used(fold.begin(), fold.end());
        ASSERT_EQ(int(used.size()), folds) << "round " << round;
        ASSERT_EQ(*used.begin(), 0);
        ASSERT_EQ(*used.rbegin(), folds - 1);
        ASSERT_EQ(GroupFolds::deal(counts, folds, seed), fold) << "round " << round;
    }
}

} // namespace
