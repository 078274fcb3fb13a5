#pragma once

#include <cstdint>
#include <vector>

// Whole groups (rows, machines, days) dealt to folds so that every fold holds about its share of
// each class, as far as the groups allow.
class GroupFolds
{
public:
    // classCounts[g][c]: the items of class c in group g, every group with the same number of
    // classes. Requires: 1 <= folds <= number of groups. Ensures: one fold per group, from 0 to
    // folds - 1, no fold left empty; the same input and seed give the same folds.
    static std::vector<int> deal(const std::vector<std::vector<long>> &classCounts, int folds,
                                 uint32_t seed);
};
