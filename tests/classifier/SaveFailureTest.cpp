// A model that cannot be written stays out of use: the one in use before still decides.

#include "ClassifierTestSupport.h"

#include "classifier/RowClassifier.h"

#include <sys/stat.h>

namespace {

using SaveFailureTest = ClassifierTest;

// Something the save cannot replace where the temporary of `file` belongs, even for root.
void blockSave(const char *file)
{
    ASSERT_EQ(mkdir((std::string(file) + ".tmp").c_str(), 0700), 0);
}

TEST_F(SaveFailureTest, AxisModelThatCannotBeSavedIsNotInstalled)
{
    RandomForestClassifier classifier;
    const std::vector<int> low = repeatLabels({{1, 20}, {2, 20}});
    ASSERT_TRUE(trainQuietly(classifier, makeRows(low, 1), low, 0.0f, 10));
    const std::vector<float> probe = makeRows({3}, 9)[0];
    const double before = predictOne(classifier, probe);

    for (const char *file : {"rf_model.dat", "scaler_std.dat"}) {
        SCOPED_TRACE(file);
        blockSave(file);
        // Labels far from the first ones: a model installed anyway would move the prediction.
        const std::vector<int> high = repeatLabels({{3, 20}, {4, 20}});
        EXPECT_FALSE(trainQuietly(classifier, makeRows(high, 2), high, 0.0f, 10));
        EXPECT_DOUBLE_EQ(predictOne(classifier, probe), before);
        ASSERT_EQ(rmdir((std::string(file) + ".tmp").c_str()), 0);
    }
}

TEST_F(SaveFailureTest, ClassModelThatCannotBeSavedIsNotInstalled)
{
    // Rows of 30 features; class k moves every feature by 5 * k.
    const auto rowsOf = [](const std::vector<int> &labels, unsigned seed) {
        std::vector<RowClassifier::sample_type> rows;
        const std::vector<std::vector<float>> axis = makeRows(labels, seed, 30);
        for (const auto &values : axis) {
            RowClassifier::sample_type s(RowClassifier::kRowFeatures);
            for (long f = 0; f < s.size(); ++f)
                s(f) = values[size_t(f)];
            rows.push_back(s);
        }
        return rows;
    };
    RowClassifier classifier;
    const std::vector<int> first = repeatLabels({{1, 12}, {2, 12}});
    bool trained = false;
    captureStdout([&] {
        trained = classifier.train(rowsOf(first, 1), first, {1, 2}, {"a", "b"}, 0.0f, 10);
    });
    ASSERT_TRUE(trained);

    blockSave("rf_classes.dat");
    const std::vector<int> second = repeatLabels({{5, 12}, {6, 12}});
    RowClassifier::Model saved;
    captureStdout([&] {
        trained = classifier.train(rowsOf(second, 2), second, {5, 6}, {"e", "f"}, 0.0f, 10);
        EXPECT_FALSE(
            classifier.train(rowsOf(second, 2), second, {5, 6}, {"e", "f"}, 0.0f, 10, saved));
    });
    EXPECT_FALSE(trained);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(classifier.model().labels, (std::vector<int>{1, 2}));
}

} // namespace
