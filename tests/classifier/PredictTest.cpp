/*
 * Checks what RandomForestClassifier::predict and predict_batch return and print when files are
 * absent, damaged, of another width or good. A call first checks the row length, then loads the
 * model files if no forest is held, and answers -1 with a printed line on failure. The tests reach
 * these states through the files in the current directory, either by training, which saves them,
 * or by writing them directly. Expected values come from a classifier that trained on the same
 * data, or from a forest whose single leaf value is known.
 */
#include "ClassifierTestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using PredictTest = ClassifierTest;

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST_F(PredictTest, WrongLengthRowIsRejectedBeforeAnyLoad)
{
    RandomForestClassifier classifier;
    double value = 0;
    // No model files exist here, so a load attempt would print its own failure line. The exact
    // match on the length message shows that the row was refused first, against the default width
    // of 10.
    const std::string out =
        captureStdout([&] { value = classifier.predict(std::vector<float>(9, 1.0f)); });
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(out, "invalid param: sample_size=9 feature_dim=10\n");
}

TEST_F(PredictTest, FailuresGoToTheServiceLogFromPredict)
{
    // The two rows take the two failure paths in turn: nine values fail the length check, while
    // ten pass it and then fail on the absent files. The log must hold one line for each, in that
    // order.
    RandomForestClassifier classifier;
    const std::string log = captureLog(
        [&] {
            predictOne(classifier, std::vector<float>(9, 1.0f));
            predictOne(classifier, std::vector<float>(10, 1.0f));
        },
        true);

    EXPECT_EQ(log, "predict invalid param: sample_size-------sample.size:9--------feature_dim10\n"
                   "predict load model failure:--------------\n");
}

TEST_F(PredictTest, WithoutFilesEveryCallTriesToLoadAndFails)
{
    RandomForestClassifier classifier;
    std::vector<double> values;
    // All three rows have the right length, so each reaches the load. Three identical lines show
    // that a failed load is not remembered and the next row tries again.
    const std::string out = captureStdout([&] {
        values = classifier.predict_batch(makeRows({1, 2, 3}, 1));
    });
    EXPECT_EQ(values, (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(out, "[predict] load model failure: Unable to open rf_model.dat for reading.\n"
                   "[predict] load model failure: Unable to open rf_model.dat for reading.\n"
                   "[predict] load model failure: Unable to open rf_model.dat for reading.\n");
}

TEST_F(PredictTest, FreshClassifierLoadsTheFilesAndPredictsLikeTheTrainedOne)
{
    const auto labels = repeatLabels({{1, 15}, {2, 15}, {3, 15}});
    const auto rows = makeRows(labels, 61, 10, 4.0f);
    // The probes use another seed and a wider spread than the training rows, so that agreement is
    // tested on rows the forest was not fitted to.
    const auto probes = makeRows(repeatLabels({{1, 5}, {2, 5}, {3, 5}}), 62, 10, 6.0f);
    RandomForestClassifier trained;
    ASSERT_TRUE(trainQuietly(trained, rows, labels, 0.2f, 100));
    std::vector<double> expected;
    captureStdout([&] { expected = trained.predict_batch(probes); });

    // The file holds exactly what dlib's own serialiser writes for this forest.
    RandomForestClassifier::forest_type forest;
    // The file is read with dlib alone and serialised again. Equal bytes mean that nothing was
    // added to or left out of dlib's format.
    dlib::deserialize("rf_model.dat") >> forest;
    std::ostringstream canonical;
    serialize(forest, canonical);
    EXPECT_EQ(readFile("rf_model.dat"), canonical.str());

    // This object never trained, so its first prediction has to load the files. The empty output
    // shows that a successful load prints nothing.
    RandomForestClassifier loaded;
    std::vector<double> values;
    const std::string out = captureStdout([&] { values = loaded.predict_batch(probes); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(values, expected);
    EXPECT_EQ(loaded.get_feature_dim(), 10);
    EXPECT_EQ(loaded.get_num_trees(), 100u);
    EXPECT_EQ(loaded.get_scaler_mean(), trained.get_scaler_mean());
    EXPECT_EQ(loaded.get_scaler_std(), trained.get_scaler_std());

    // Neither reads the files again once it holds a forest.
    for (const char *file : {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"})
        std::filesystem::remove(file);
    // With the files gone, a second load attempt would fail and give -1, so equal predictions
    // prove that both objects answer from memory.
    captureStdout([&] {
        EXPECT_EQ(trained.predict_batch(probes), expected);
        EXPECT_EQ(loaded.predict_batch(probes), expected);
    });
}

// The first half stays intact, so a reader gets through the start of the file and runs out of
// bytes later, unlike with a missing file.
void truncateHalf(const char *file)
{
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
}

using Node = dlib::internal_tree_node<dlib::dense_feature_extractor>;

// Writes rf_model.dat in the forest's own layout, with nodes no trainer would make.
void writeRawForest(size_t features, const std::vector<std::vector<Node>> &trees,
                    const std::vector<std::vector<float>> &leaves)
{
    // The order is fixed by how dlib reads a forest back: its type name, the extractor's name and
    // feature count, then the trees and the leaves. The stream closes on return, before a
    // classifier opens the file.
    std::ofstream out("rf_model.dat", std::ios::binary);
    dlib::serialize(std::string("random_forest_regression_function"), out);
    dlib::serialize(std::string("dense_feature_extractor"), out);
    dlib::serialize(features, out);
    dlib::serialize(trees, out);
    dlib::serialize(leaves, out);
}

// One way to damage a good set. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores. A plain function pointer is enough because the lambdas capture
// nothing.
struct BrokenCase
{
    const char *name;
    void (*breakFiles)();
};

class BrokenModelFiles : public ClassifierTest, public ::testing::WithParamInterface<BrokenCase>
{
};

TEST_P(BrokenModelFiles, FailEveryCallKeepNothingAndRecoverOnceRepaired)
{
    const auto labels = repeatLabels({{1, 10}, {2, 10}});
    const auto rows = makeRows(labels, 71);
    double expected = 0;
    {
        // The classifier that trained lives only in this block, since it holds its forest in
        // memory and would go on predicting whatever happens to the files.
        RandomForestClassifier trained;
        ASSERT_TRUE(trainQuietly(trained, rows, labels, 0.0f, 10));
        expected = predictOne(trained, rows[0]);
    }
    std::vector<std::pair<std::string, std::string>> good;
    for (const char *file : {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"})
        good.emplace_back(file, readFile(file));

    // Without the set's digests, as earlier versions saved it, so that each check of the files'
    // content is what refuses them.
    std::filesystem::remove("model_files.sha256");
    GetParam().breakFiles();
    RandomForestClassifier classifier;
    std::vector<double> values;
    // Two rows go in so that the load is tried twice: both must fail, and the count of two lines
    // shows that the first failure left nothing behind that the second row could use.
    const std::string out = captureStdout([&] {
        values = classifier.predict_batch({rows[0], rows[1]});
    });
    EXPECT_EQ(values, (std::vector<double>{-1, -1}));
    EXPECT_EQ(count(out, "[predict] load model failure: "), 2u) << out;
    // Some cases leave part of the set readable. With only the deviation missing, the forest and
    // mean still parse, yet neither may be kept.
    EXPECT_EQ(classifier.get_num_trees(), 0u);
    EXPECT_TRUE(classifier.get_scaler_mean().empty());
    EXPECT_TRUE(classifier.get_scaler_std().empty());
    EXPECT_EQ(classifier.get_feature_dim(), 10);

    // The same object is used after the repair, so its earlier failures must not stop it from
    // loading. The digests stay absent, and the restored files load without them.
    for (const auto &[file, content] : good)
        std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(predictOne(classifier, rows[0]), expected);
}

// In the raw forests one node with two leaves allows child indices 1 and 2, so 7 is outside, and a
// right child of 0 leads back to the root. Where mean and deviation both have 9 entries they agree
// with each other, so only a comparison with the forest's 10 features can refuse them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModelFiles,
    ::testing::Values(
        BrokenCase{"ModelMissing", [] { std::filesystem::remove("rf_model.dat"); }},
        BrokenCase{"MeanMissing", [] { std::filesystem::remove("scaler_mean.dat"); }},
        BrokenCase{"StdMissing", [] { std::filesystem::remove("scaler_std.dat"); }},
        BrokenCase{"ModelTruncated", [] { truncateHalf("rf_model.dat"); }},
        BrokenCase{"StdTruncated", [] { truncateHalf("scaler_std.dat"); }},
        BrokenCase{"StdWrongLength",
                   [] { dlib::serialize("scaler_std.dat") << std::vector<double>(9, 1.0); }},
        BrokenCase{"MeanAndStdShorterThanForest",
                   [] {
                       dlib::serialize("scaler_mean.dat") << std::vector<double>(9, 0.0);
                       dlib::serialize("scaler_std.dat") << std::vector<double>(9, 1.0);
                   }},
        BrokenCase{"ModelOfAnotherType",
                   [] { dlib::serialize("rf_model.dat") << std::vector<double>(10, 1.0); }},
        BrokenCase{"ChildBeyondTheLeaves",
                   [] {
                       writeRawForest(10, {{Node{1, 7, 0.0f, 0}}}, {{1.0f, 2.0f}});
                   }},
        BrokenCase{
            "ChildPointingBack",
            [] {
                writeRawForest(10, {{Node{1, 0, 0.0f, 0}, Node{2, 3, 0.0f, 1}}}, {{1.0f, 2.0f}});
            }},
        BrokenCase{"SplitFeatureBeyondTheRow",
                   [] {
                       writeRawForest(10, {{Node{1, 2, 0.0f, 10}}}, {{1.0f, 2.0f}});
                   }},
        BrokenCase{"NoTrees", [] { writeRawForest(10, {}, {}); }}),
    [](const ::testing::TestParamInfo<BrokenCase> &info) { return info.param.name; });

TEST_F(PredictTest, ConstantForestReturnsItsLeafExactly)
{
    // Mean 5 and deviation 3 really change the scaled row, but each path ends in the same leaf
    // value, so the result must be exactly 2 even for entries of -1e30.
    writeModelFiles(constantForest(2.0f, 10), std::vector<double>(10, 5.0),
                    std::vector<double>(10, 3.0));
    RandomForestClassifier classifier;
    for (const auto &row :
         {std::vector<float>(10, 0.0f), std::vector<float>(10, -1e30f), makeRows({3}, 81)[0]})
        EXPECT_EQ(predictOne(classifier, row), 2.0);
}

TEST_F(PredictTest, LoadThatChangesFeatureDimRejectsRowsOfTheOldLength)
{
    writeModelFiles(constantForest(3.0f, 12), std::vector<double>(12, 0.0),
                    std::vector<double>(12, 1.0));
    RandomForestClassifier classifier;
    double value = 0;
    // A row of 10 passes the first check against the default width and triggers the load, which
    // sets the width to 12. The length must be checked again after that, or a 10-value row would
    // reach a 12-feature forest.
    const std::string out =
        captureStdout([&] { value = classifier.predict(std::vector<float>(10, 1.0f)); });
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(out, "invalid param: sample_size=10 feature_dim=12\n");
    EXPECT_EQ(classifier.get_feature_dim(), 12);
    EXPECT_EQ(predictOne(classifier, std::vector<float>(12, 1.0f)), 3.0);
}

TEST_F(PredictTest, ForestOnLabelsOneAndThreeReturnsUnroundedValuesBetween)
{
    // Heavily overlapping classes: near the middle the trees disagree.
    const auto labels = repeatLabels({{1, 40}, {3, 40}});
    auto rows = makeRows(labels, 91, 10, 25.0f);
    RandomForestClassifier classifier;
    ASSERT_TRUE(trainQuietly(classifier, rows, labels, 0.0f, 100));

    std::vector<float> middle(10);
    for (int i = 0; i < 10; ++i)
        middle[i] = 20.0f + float(i);
    // The forest averages its trees, so trees that disagree between 1 and 3 give a fraction.
    // Rounding to a class number would make the last check fail.
    const double value = predictOne(classifier, middle);
    EXPECT_GT(value, 1.0);
    EXPECT_LT(value, 3.0);
    EXPECT_NE(value, std::round(value));
}

TEST_F(PredictTest, BatchGivesEachRowItsPredictionAndMinusOneForBadRows)
{
    const auto labels = repeatLabels({{1, 10}, {2, 10}});
    const auto rows = makeRows(labels, 101);
    RandomForestClassifier classifier;
    ASSERT_TRUE(trainQuietly(classifier, rows, labels, 0.0f, 10));
    // The rows are first predicted one by one. The batch must give the same values at positions 0
    // and 2, so the bad row between them neither stops the batch nor shifts the results.
    const double first = predictOne(classifier, rows.front());
    const double last = predictOne(classifier, rows.back());
    std::vector<double> values;
    const std::string out = captureStdout([&] {
        values =
            classifier.predict_batch({rows.front(), std::vector<float>(11, 1.0f), rows.back()});
    });
    EXPECT_EQ(values, (std::vector<double>{first, -1, last}));
    EXPECT_EQ(out, "invalid param: sample_size=11 feature_dim=10\n");
}

} // namespace
