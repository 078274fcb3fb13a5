/*
 * Checks that running the training steps one by one gives what train() gives as a whole.
 * select_training_rows() turns rows and labels into samples and targets, and the static fit()
 * turns those into a fitted_model of scaler and forest without touching any classifier. The first
 * test passes data through both and compares the result with a classifier trained on the same
 * rows. The others check that a refused selection or fit reports the reason known from train() and
 * leaves no samples or trees behind.
 */
#include "ClassifierTestSupport.h"

#include <cmath>
#include <limits>

namespace {

using TrainSteps = ClassifierTest;
using sample_type = RandomForestClassifier::sample_type;

// The steps a tool runs on its own give the very model train() installs: same rows, same
// scaler, same trees, hence the same output for every row.
TEST_F(TrainSteps, SelectedRowsFittedAsideGiveTheInstalledModel)
{
    const auto labels = repeatLabels({{1, 12}, {2, 12}, {3, 12}});
    auto rows = makeRows(labels, 11, 10, 4.0f);
    rows[5][3] = std::numeric_limits<float>::quiet_NaN(); // left out by both
    rows[9].resize(6);                                    // left out by both

    RandomForestClassifier tool;
    std::vector<sample_type> samples;
    std::vector<double> y;
    bool selected = false;
    const std::string out =
        captureStdout([&] { selected = tool.select_training_rows(rows, labels, samples, y); });
    ASSERT_TRUE(selected);
    // 36 rows go in; the NaN row and the six-value row fall out, so 34 samples remain. The message
    // below counts 1, since the short row is not a nan or inf case.
    EXPECT_EQ(samples.size(), rows.size() - 2);
    EXPECT_NE(out.find("[train] drop 1 samples holding nan or inf\n"), std::string::npos) << out;

    RandomForestClassifier::fitted_model model;
    std::string error;
    ASSERT_TRUE(RandomForestClassifier::fit(samples, y, 30, false, model, error)) << error;
    EXPECT_EQ(tool.get_num_trees(), 0u) << "fit installs nothing";
    // This has to run before the train() call below, which writes these three names itself.
    for (const char *file : {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"})
        EXPECT_FALSE(fileExists(file)) << "fit writes no model file: " << file;

    RandomForestClassifier trained;
    // Test size 0 makes train() fit on all remaining rows, as fit() did; with a split the scaler
    // and trees would come from fewer rows.
    ASSERT_TRUE(trainQuietly(trained, rows, labels, 0.0f, 30));
    EXPECT_EQ(model.scaler_mean, trained.get_scaler_mean());
    EXPECT_EQ(model.scaler_std, trained.get_scaler_std());
    EXPECT_EQ(model.forest.get_num_trees(), 30u);

    for (size_t i = 0; i < samples.size(); ++i) {
        std::vector<float> row(samples[i].begin(), samples[i].end());
        EXPECT_EQ(model.predict(samples[i]), predictOne(trained, row)) << "row " << i;
    }
}

struct Refusal
{
    const char *name;
    std::vector<std::vector<float>> X;
    std::vector<int> y;
    const char *line;
};

class SelectRejects : public ClassifierTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(SelectRejects, WithTrainsOwnLine)
{
    RandomForestClassifier classifier;
    // The outputs start with stale content and selected starts as true, so the checks below fail
    // if a refusal returns early without clearing samples.
    std::vector<sample_type> samples{sample_type(10)};
    std::vector<double> y{1.0};
    bool selected = true;
    const std::string out = captureStdout([&] {
        selected = classifier.select_training_rows(GetParam().X, GetParam().y, samples, y);
    });
    EXPECT_FALSE(selected);
    EXPECT_EQ(out, GetParam().line);
    EXPECT_TRUE(samples.empty());
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

// Dropping comes before the empty check, which is why EveryRowNan prints two lines. A lone row of
// nine finite values is not dropped but refused, with its length named.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectRejects,
    ::testing::Values(Refusal{"NoRows", {}, {}, "[train] X is nil\n"},
                      Refusal{"SizesDiffer",
                              {std::vector<float>(10, 1.0f)},
                              {1, 2},
                              "[train] invalid param: size_X=1 size_y=2\n"},
                      Refusal{"EveryRowNan",
                              {std::vector<float>(10, kNan)},
                              {1},
                              "[train] drop 1 samples holding nan or inf\n[train] X is nil\n"},
                      Refusal{"FirstRowShort",
                              {std::vector<float>(9, 1.0f)},
                              {1},
                              "[train] invalid param: X[0].size()=9 feature_dim=10\n"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

TEST_F(TrainSteps, FitWithoutSamplesFailsWithTrainsReason)
{
    RandomForestClassifier::fitted_model model;
    std::string error;
    // fit() hands its reason back through error instead of printing it, so the text carries no
    // [train] tag.
    EXPECT_FALSE(RandomForestClassifier::fit({}, {}, 10, false, model, error));
    EXPECT_EQ(error, "no training samples left: every label holds a single sample");
    EXPECT_EQ(model.forest.get_num_trees(), 0u);
}

} // namespace
