#include "ClassifierTestSupport.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using sample_type = RandomForestClassifier::sample_type;

// Samples carry their own index as feature 0, so the split's pairing can be checked.
void indexedSamples(const std::vector<std::pair<int, int>> &labelCounts,
                    std::vector<sample_type> &X, std::vector<double> &y)
{
    for (int label : repeatLabels(labelCounts)) {
        sample_type x(10);
        x = 0;
        // The index is the size before the push, so it runs on across labels: {{1, 10}, {2, 10}}
        // gives label 1 the indexes 0 to 9 and label 2 the indexes 10 to 19.
        x(0) = double(X.size());
        X.push_back(x);
        y.push_back(label);
    }
}

struct SplitCase
{
    const char *name;
    std::vector<std::pair<int, int>> labelCounts;
    float testSize;
    std::map<double, int> expectedTestCounts;
    const char *expectedLine;
    bool keepOnlySamples = false;
};

class StratifiedSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(StratifiedSplit, GivesEachLabelItsTestShareAndKeepsSamplesWithLabels)
{
    const SplitCase &c = GetParam();
    std::vector<sample_type> X, X_train, X_test;
    std::vector<double> y, y_train, y_test;
    indexedSamples(c.labelCounts, X, y);

    const std::string out = captureStdout([&] {
        RandomForestClassifier::stratified_split(X, y, X_train, y_train, X_test, y_test, c.testSize,
                                                 42, c.keepOnlySamples);
    });
    EXPECT_EQ(out, c.expectedLine);

    std::map<double, int> testCounts;
    for (double label : y_test)
        ++testCounts[label];
    EXPECT_EQ(testCounts, c.expectedTestCounts);
    ASSERT_EQ(X_train.size(), y_train.size());
    ASSERT_EQ(X_test.size(), y_test.size());
    EXPECT_EQ(X_train.size() + X_test.size(), X.size());

    // Every input sample lands exactly once, still beside its own label.
    std::vector<int> seen(X.size(), 0);
    auto check = [&](const std::vector<sample_type> &part, const std::vector<double> &labels) {
        for (size_t i = 0; i < part.size(); ++i) {
            const size_t index = size_t(part[i](0));
            ASSERT_LT(index, X.size());
            ++seen[index];
            EXPECT_EQ(labels[i], y[index]);
        }
    };
    check(X_train, y_train);
    check(X_test, y_test);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StratifiedSplit,
    ::testing::Values(
        SplitCase{"TenAndTen",
                  {{1, 10}, {2, 10}},
                  0.2f,
                  {{1, 2}, {2, 2}},
                  "[stratified_split] expect_test_size=0.200000 actual_test_size=0.200000\n"},
        // 1.6 rounds up while the running total is below round(2.8) = 3; the single
        // sample of label 3 goes to test entirely.
        SplitCase{"EightFiveOne",
                  {{1, 8}, {2, 5}, {3, 1}},
                  0.2f,
                  {{1, 2}, {2, 1}, {3, 1}},
                  "[stratified_split] expect_test_size=0.200000 actual_test_size=0.285714\n"},
        // The class model keeps label 3's single sample to train on; the others split alike.
        SplitCase{"EightFiveOneKeepingTheOnlySample",
                  {{1, 8}, {2, 5}, {3, 1}},
                  0.2f,
                  {{1, 2}, {2, 1}},
                  "[stratified_split] expect_test_size=0.200000 actual_test_size=0.214286\n",
                  true},
        SplitCase{"TwoSamplesKeepingOnlySamples",
                  {{4, 2}, {5, 1}},
                  0.1f,
                  {{4, 1}},
                  "[stratified_split] expect_test_size=0.100000 actual_test_size=0.333333\n",
                  true},
        SplitCase{"TwoSamplesSmallShare",
                  {{4, 2}},
                  0.1f,
                  {{4, 1}},
                  "[stratified_split] expect_test_size=0.100000 actual_test_size=0.500000\n"},
        SplitCase{"TwoSamplesLargeShare",
                  {{4, 2}},
                  0.9f,
                  {{4, 1}},
                  "[stratified_split] expect_test_size=0.900000 actual_test_size=0.500000\n"},
        // Labels go in ascending order whatever the input order: 1 to 3 round 0.6 up and
        // reach round(3.4) = 3, so label 4 no longer rounds its 1.6 up.
        SplitCase{"RunningTotalStopsRoundingUp",
                  {{4, 8}, {1, 3}, {2, 3}, {3, 3}},
                  0.2f,
                  {{1, 1}, {2, 1}, {3, 1}, {4, 1}},
                  "[stratified_split] expect_test_size=0.200000 actual_test_size=0.235294\n"}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

TEST(StratifiedSplitSeed, SameSeedGivesSamePartition)
{
    std::vector<sample_type> X;
    std::vector<double> y;
    indexedSamples({{1, 30}, {2, 17}, {3, 9}}, X, y);
    // Returns the sample indexes in the order the split left them, so two runs must agree on the
    // order as well as on the sides.
    auto partition = [&](uint32_t seed) {
        std::vector<sample_type> X_train, X_test;
        std::vector<double> y_train, y_test;
        captureStdout([&] {
            RandomForestClassifier::stratified_split(X, y, X_train, y_train, X_test, y_test, 0.2f,
                                                     seed);
        });
        std::vector<double> order;
        for (const auto &x : X_train)
            order.push_back(x(0));
        // Indexes start at 0, so -1 cannot be one of them. It marks where training ends, and a
        // boundary in another place gives a different vector.
        order.push_back(-1);
        for (const auto &x : X_test)
            order.push_back(x(0));
        return order;
    };
    EXPECT_EQ(partition(42), partition(42));
}

TEST(Scaler, MeanAndSampleDeviationPerFeature)
{
    RandomForestClassifier classifier;
    // Feature 0 varies (1, 3), feature 1 is constant 7, the rest grow with the sample.
    std::vector<std::vector<float>> rows = {{1, 7, 0, 0, 0, 0, 0, 0, 0, 0},
                                            {3, 7, 2, 2, 2, 2, 2, 2, 2, 2}};
    classifier.compute_scaler_params(classifier.convert_to_dlib_format(rows));
    const std::vector<double> mean = classifier.get_scaler_mean();
    const std::vector<double> deviation = classifier.get_scaler_std();
    ASSERT_EQ(mean.size(), 10u);
    ASSERT_EQ(deviation.size(), 10u);
    EXPECT_DOUBLE_EQ(mean[0], 2.0);
    // Divides by n - 1: the values 1 and 3 lie 1 away from the mean 2, so the deviation is the
    // root of (1 + 1) / 1. Dividing by n would give 1.
    EXPECT_DOUBLE_EQ(deviation[0], std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(mean[1], 7.0);
    // A constant feature has deviation 0, which is stored as 1 so that scaling does not divide by
    // zero.
    EXPECT_DOUBLE_EQ(deviation[1], 1.0);
    EXPECT_DOUBLE_EQ(mean[2], 1.0);
    EXPECT_DOUBLE_EQ(deviation[2], std::sqrt(2.0));

    const sample_type scaled = classifier.scale_sample(classifier.convert_to_dlib_format(rows)[1]);
    // The second row has 3 as feature 0, so scaling gives (3 - 2) / sqrt(2). Its constant feature
    // becomes (7 - 7) / 1 = 0.
    EXPECT_DOUBLE_EQ(scaled(0), 1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(scaled(1), 0.0);

    // No samples leave the scaler as it was.
    classifier.compute_scaler_params({});
    EXPECT_EQ(classifier.get_scaler_mean(), mean);
    EXPECT_EQ(classifier.get_scaler_std(), deviation);
}

// With one sample n - 1 is 0 and no deviation can be computed, so each feature gets 1 and scaling
// only subtracts the mean.
TEST(Scaler, SingleSampleGetsUnitDeviation)
{
    RandomForestClassifier classifier;
    const auto rows = makeRows({2}, 1);
    classifier.compute_scaler_params(classifier.convert_to_dlib_format(rows));
    const std::vector<double> deviation = classifier.get_scaler_std();
    ASSERT_EQ(deviation.size(), 10u);
    for (double d : deviation)
        EXPECT_EQ(d, 1.0);
    // The mean of a single row is the row itself, widened to double without loss.
    EXPECT_DOUBLE_EQ(classifier.get_scaler_mean()[3], double(rows[0][3]));
}

TEST(Convert, WidensTheFirstFeatureDimValuesAndZeroFillsShortRows)
{
    RandomForestClassifier classifier;
    // The first row has 11 values, one more than the feature count, and its 99 must not appear.
    // The second has two, so features 2 to 9 must be filled.
    const std::vector<std::vector<float>> rows = {{0.1f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99},
                                                  {1.5f, 2.5f}};
    const auto samples = classifier.convert_to_dlib_format(rows);
    ASSERT_EQ(samples.size(), 2u);
    ASSERT_EQ(samples[0].size(), 10);
    // Compared with the widened float because 0.1f is not the same number as the double 0.1.
    EXPECT_EQ(samples[0](0), double(0.1f));
    EXPECT_EQ(samples[0](9), 9.0);
    ASSERT_EQ(samples[1].size(), 10);
    EXPECT_EQ(samples[1](1), 2.5);
    EXPECT_EQ(samples[1](2), 0.0);
    EXPECT_EQ(samples[1](9), 0.0);
}

} // namespace
