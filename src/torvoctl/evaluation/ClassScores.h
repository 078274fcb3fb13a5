#pragma once

#include <map>
#include <utility>
#include <vector>

// A confusion table over class numbers and the figures read from it. Classes are whatever
// numbers were added, as truth or as prediction.
class ClassScores
{
public:
    void add(int truth, int predicted);

    // The classes that occur as truth or as prediction, ascending.
    std::vector<int> classes() const;
    long count(int truth, int predicted) const;
    long support(int truth) const;
    long predictedAs(int predicted) const;
    long correct() const;
    long total() const { return all; }

    // 0 where nothing was predicted as (precision) or truly is (recall) the class.
    double precision(int c) const;
    double recall(int c) const;
    double f1(int c) const;
    double accuracy() const;
    // The mean recall over the classes that occur as truth.
    double balancedAccuracy() const;

private:
    std::map<std::pair<int, int>, long> cells;
    long all = 0;
};
