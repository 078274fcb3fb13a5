#include "classifier/RowClassifierForest.h"

#include "classifier/TrainingConstants.h"

#include <dlib/threads.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using Extractor = dlib::dense_feature_extractor;
using Node = dlib::internal_tree_node<Extractor>;
using row_forest::sample_type;

// dlib's trainer settings for the class model: a third of the features per split, one sample
// per leaf at least (the only leaf size for which a skipped subtree is known to hold exactly
// size - 1 nodes, each drawing its features once).
constexpr double kFeatureShare = 1.0 / 3.0;
constexpr uint32_t kNoParent = std::numeric_limits<uint32_t>::max();
// Below this many samples insertion sort beats the radix passes.
constexpr uint32_t kRadixFrom = 64;

// An order-preserving unsigned key of a finite float, -0 and +0 alike (they compare equal).
uint32_t orderKey(float value)
{
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

float valueOf(uint32_t key)
{
    const uint32_t bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// One tree at a time over shared columns; each item holds a sample's key (high half) and its
// index (low half), in the order dlib's stable sorts leave its (value, index) pairs.
class TreeGrower
{
public:
    TreeGrower(const std::vector<std::vector<float>> &columns, const std::vector<double> &y,
               size_t featsPerNode)
        : columns(columns), y(y), featsPerNode(featsPerNode), items(y.size()), spare(y.size())
    {
        extractor.setup(std::vector<sample_type>(1, sample_type(long(columns.size()))),
                        std::vector<double>(1, 0.0));
    }

    void grow(dlib::rand &rnd, std::vector<Node> &tree, std::vector<float> &leaves);

private:
    struct Range
    {
        double sumy;
        uint32_t begin, end;
        uint32_t parent; // kNoParent: the root
        bool left;
        uint32_t size() const { return end - begin; }
    };
    struct Split
    {
        double score = -std::numeric_limits<double>::infinity();
        double leftSum = 0, rightSum = 0;
        uint32_t at = 0;
        float threshold = 0;
        uint32_t feature = 0;
    };

    static uint32_t sampleOf(uint64_t item) { return uint32_t(item); }
    static uint32_t keyOf(uint64_t item) { return uint32_t(item >> 32); }
    bool pure(const Range &r) const;
    void sortRange(const Range &r, uint32_t feature);
    Split splitOf(const Range &r) const;
    Split bestSplit(const Range &r, const std::vector<uint32_t> &feats);

    const std::vector<std::vector<float>> &columns;
    const std::vector<double> &y;
    const size_t featsPerNode;
    Extractor extractor;
    std::vector<uint64_t> items, spare;
};

bool TreeGrower::pure(const Range &r) const
{
    const double first = y[sampleOf(items[r.begin])];
    for (uint32_t i = r.begin + 1; i < r.end; ++i)
        if (y[sampleOf(items[i])] != first)
            return false;
    return true;
}

// A stable sort by the feature's float value, as std::stable_sort orders dlib's pairs.
void TreeGrower::sortRange(const Range &r, uint32_t feature)
{
    const float *column = columns[feature].data();
    uint64_t *a = items.data() + r.begin;
    const uint32_t m = r.size();
    for (uint32_t i = 0; i < m; ++i)
        a[i] = uint64_t(orderKey(column[sampleOf(a[i])])) << 32 | sampleOf(a[i]);
    if (m < kRadixFrom) {
        for (uint32_t i = 1; i < m; ++i) {
            const uint64_t item = a[i];
            uint32_t j = i;
            for (; j > 0 && keyOf(a[j - 1]) > keyOf(item); --j)
                a[j] = a[j - 1];
            a[j] = item;
        }
        return;
    }
    uint64_t *from = a, *to = spare.data();
    for (int shift = 32; shift < 64; shift += 8) {
        uint32_t count[257] = {};
        for (uint32_t i = 0; i < m; ++i)
            ++count[((from[i] >> shift) & 0xffu) + 1];
        if (std::find(count + 1, count + 257, m) != count + 257)
            continue; // one byte value throughout: the pass would change nothing
        for (int b = 0; b < 256; ++b)
            count[b + 1] += count[b];
        for (uint32_t i = 0; i < m; ++i)
            to[count[(from[i] >> shift) & 0xffu]++] = from[i];
        std::swap(from, to);
    }
    if (from != a)
        std::copy(from, from + m, a);
}

// dlib's split of a sorted range: the cut between two distinct values that leaves the smallest
// squared deviation, the first of equals; none (score -1) when every value is the same.
TreeGrower::Split TreeGrower::splitOf(const Range &r) const
{
    uint32_t bestI = r.begin;
    double bestScore = -1;
    double leftSum = 0;
    double bestLeftSum = y[sampleOf(items[r.begin])];
    const uint32_t size = r.size();
    size_t leftSize = 0;
    for (uint32_t i = r.begin; i + 1 < r.end; ++i) {
        ++leftSize;
        leftSum += y[sampleOf(items[i])];
        if (keyOf(items[i]) == keyOf(items[i + 1]))
            continue;
        const double rightSum = r.sumy - leftSum;
        const double score =
            leftSum * leftSum / double(leftSize) + rightSum * rightSum / double(size - leftSize);
        if (score > bestScore) {
            bestScore = score;
            bestI = i;
            bestLeftSum = leftSum;
        }
    }
    Split split;
    split.score = bestScore;
    split.leftSum = bestLeftSum;
    split.rightSum = r.sumy - bestLeftSum;
    split.at = bestI + 1;
    split.threshold = (valueOf(keyOf(items[bestI])) + valueOf(keyOf(items[bestI + 1]))) / 2;
    return split;
}

TreeGrower::Split TreeGrower::bestSplit(const Range &r, const std::vector<uint32_t> &feats)
{
    Split best;
    for (const uint32_t feature : feats) {
        sortRange(r, feature);
        const Split split = splitOf(r);
        if (best.score < split.score) {
            best = split;
            best.feature = feature;
        }
    }
    // Sorting again by the feature the range is already sorted by would change nothing.
    if (best.feature != feats.back())
        sortRange(r, best.feature);
    return best;
}

void TreeGrower::grow(dlib::rand &rnd, std::vector<Node> &tree, std::vector<float> &leaves)
{
    const uint32_t n = uint32_t(y.size());
    tree.clear();
    leaves.clear();
    if (n <= 1) {
        leaves.push_back(float(y.empty() ? 0.0 : y[0]));
        return;
    }
    double sumy = 0;
    for (uint64_t &item : items) {
        item = uint32_t(rnd.get_integer(n));
        sumy += y[sampleOf(item)];
    }
    // Leaves are numbered from n while the tree grows, as in dlib, and moved down at the end.
    const uint32_t maxNodes = n;
    auto link = [&](uint32_t parent, bool left, uint32_t to) {
        (left ? tree[parent].left : tree[parent].right) = to;
    };
    auto addLeaf = [&](uint32_t parent, bool left, double value) {
        link(parent, left, maxNodes + uint32_t(leaves.size()));
        leaves.push_back(float(value));
    };
    std::vector<Range> stack{Range{sumy, 0, n, kNoParent, false}};
    std::vector<uint32_t> feats;
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        if (pure(r)) {
            // dlib would split it into one-sample leaves of this target through size - 1 nodes,
            // each drawing its features: the draws are taken, the splits are not.
            for (uint32_t k = 1; k < r.size(); ++k)
                extractor.get_random_features(rnd, featsPerNode, feats);
            const double value = y[sampleOf(items[r.begin])];
            if (r.parent == kNoParent) {
                tree.push_back(Node{maxNodes, maxNodes + 1, 0.0f, 0});
                leaves.assign(2, float(value));
            } else {
                addLeaf(r.parent, r.left, value);
            }
            continue;
        }
        const uint32_t node = uint32_t(tree.size());
        tree.emplace_back();
        if (r.parent != kNoParent)
            link(r.parent, r.left, node);
        extractor.get_random_features(rnd, featsPerNode, feats);
        const Split best = bestSplit(r, feats);
        tree[node].split_threshold = best.threshold;
        tree[node].split_feature = best.feature;
        const Range left{best.leftSum, r.begin, best.at, node, true};
        const Range right{best.rightSum, best.at, r.end, node, false};
        for (const Range &child : {left, right}) {
            if (child.size() > 1)
                stack.push_back(child);
            else
                addLeaf(node, child.left, child.sumy / child.size());
        }
    }
    const uint32_t offset = maxNodes - uint32_t(tree.size());
    for (Node &node : tree) {
        if (node.left >= maxNodes)
            node.left -= offset;
        if (node.right >= maxNodes)
            node.right -= offset;
    }
}

} // namespace

bool row_forest::train(const std::vector<sample_type> &samples,
                       const std::vector<std::vector<double>> &targets, int num_trees,
                       std::vector<forest_type> &forests, std::string &error)
{
    if (samples.empty() || num_trees < 1) {
        error = "no training samples";
        return false;
    }
    const size_t dim = size_t(samples.front().size());
    // Feature by feature, as the sorts read them; dlib's pairs hold the values as float too.
    std::vector<std::vector<float>> columns(dim, std::vector<float>(samples.size()));
    for (size_t s = 0; s < samples.size(); ++s)
        for (size_t f = 0; f < dim; ++f)
            columns[f][s] = float(samples[s](long(f)));
    const size_t featsPerNode = size_t(std::max(1.0, std::round(double(dim) * kFeatureShare)));
    const std::string seed = std::to_string(training::kSeed);
    const size_t trees = size_t(num_trees);

    std::vector<std::vector<std::vector<Node>>> nodes(targets.size(),
                                                      std::vector<std::vector<Node>>(trees));
    std::vector<std::vector<std::vector<float>>> leaves(targets.size(),
                                                        std::vector<std::vector<float>>(trees));
    std::atomic<bool> failed{false};
    try {
        dlib::parallel_for(0, long(targets.size() * trees), [&](long task) {
            const size_t k = size_t(task) / trees, t = size_t(task) % trees;
            try {
                // dlib seeds tree t with the seed followed by t.
                dlib::rand rnd(seed + std::to_string(t));
                TreeGrower(columns, targets[k], featsPerNode).grow(rnd, nodes[k][t], leaves[k][t]);
            } catch (const std::bad_alloc &) {
                failed = true;
            }
        });
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    if (failed) {
        error = "out of memory while growing the class model's trees";
        return false;
    }
    forests.clear();
    for (size_t k = 0; k < targets.size(); ++k) {
        Extractor extractor;
        extractor.setup(std::vector<sample_type>(1, samples.front()), std::vector<double>(1, 0.0));
        forests.emplace_back(std::move(extractor), std::move(nodes[k]), std::move(leaves[k]));
    }
    return true;
}
