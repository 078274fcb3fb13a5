/*
 * Counts pairs of true and predicted class and derives precision, recall, F1 and accuracy from the
 * counts. Adding fills a sparse table, and the figures are recomputed from it on request, so they
 * can be read between additions. A ratio with a zero denominator is reported as 0.
 */
#include "torvoctl/evaluation/ClassScores.h"

#include <set>

void ClassScores::add(int truth, int predicted)
{
    // A new pair starts at 0 here. The total must rise with it, as accuracy divides by it.
    ++cells[{truth, predicted}];
    ++all;
}

std::vector<int> ClassScores::classes() const
{
    std::set<int> seen;
    for (const auto &[key, n] : cells) {
        seen.insert(key.first);
        seen.insert(key.second);
    }
    return std::vector<int>(seen.begin(), seen.end());
}

long ClassScores::count(int truth, int predicted) const
{
    const auto it = cells.find({truth, predicted});
    return it == cells.end() ? 0 : it->second;
}

long ClassScores::support(int truth) const
{
    long n = 0;
    for (const auto &[key, count] : cells)
        n += key.first == truth ? count : 0;
    return n;
}

long ClassScores::predictedAs(int predicted) const
{
    long n = 0;
    for (const auto &[key, count] : cells)
        n += key.second == predicted ? count : 0;
    return n;
}

long ClassScores::correct() const
{
    long n = 0;
    for (const auto &[key, count] : cells)
        n += key.first == key.second ? count : 0;
    return n;
}

double ClassScores::precision(int c) const
{
    const long p = predictedAs(c);
    return p ? double(count(c, c)) / double(p) : 0.0;
}

double ClassScores::recall(int c) const
{
    const long s = support(c);
    return s ? double(count(c, c)) / double(s) : 0.0;
}

double ClassScores::f1(int c) const
{
    const double p = precision(c), r = recall(c);
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
}

double ClassScores::accuracy() const
{
    return all ? double(correct()) / double(all) : 0.0;
}

double ClassScores::balancedAccuracy() const
{
    double sum = 0;
    int n = 0;
    // Classes seen only as predictions have no recall to average. Recalls of 1.0 and 0.5 give
    // 0.75, however many rows each class has.
    for (int c : classes())
        if (support(c) > 0) {
            sum += recall(c);
            ++n;
        }
    return n ? sum / n : 0.0;
}
