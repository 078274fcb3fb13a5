#include "ClassifierTestSupport.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// TrainerFailureKeepsForestScalerAndFiles pairs these names by index with the contents it read
// earlier, so both loops there must walk the same order.
const char *const kModelFiles[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};

// Each expected piece appears in the output, in this order.
void expectInOrder(const std::string &out, const std::vector<std::string> &pieces)
{
    size_t from = 0;
    for (const std::string &piece : pieces) {
        const size_t at = out.find(piece, from);
        // ASSERT_NE leaves just this helper; the calling test is marked as failed but runs on.
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << piece << "\nin:\n"
                                         << out;
        // The next search starts behind the piece just found, so a piece listed twice must be
        // printed twice and two pieces cannot share text.
        from = at + piece.size();
    }
}

using TrainTest = ClassifierTest;

// The split works per label: a fifth of ten rows is 2, so labels 1 and 2 give 4 test rows and
// leave 16 for training. In the matrix a line is the true class and a column the predicted one,
// hence the two 2s on the diagonal.
TEST_F(TrainTest, TwentyRowsOfTwoLabelsSplitTrainSaveAndEvaluate)
{
    const auto labels = repeatLabels({{1, 10}, {2, 10}});
    const auto rows = makeRows(labels, 7);
    RandomForestClassifier classifier;
    bool trained = false;
    const std::string out =
        captureStdout([&] { trained = classifier.train(rows, labels, 0.2f, 100); });

    EXPECT_TRUE(trained);
    expectInOrder(out,
                  {
                      "[stratified_split] expect_test_size=0.200000 actual_test_size=0.200000\n",
                      "[train] total_num=20 train_num=16 test_num=4\n",
                      "[train] begin to train, and expect_trees=100\n",
                      "[train] save random-forest model success\n",
                      "[train] decision trees: expect=100 actual=100\n",
                      "[train] train done\n",
                      "[evaluate] Evaluate the train performance on X_test\n",
                      "[evaluate] 类别准确率\n"
                      "  类别 1: 2/2 (1.0000)\n"
                      "  类别 2: 2/2 (1.0000)\n"
                      "测试集总准确率: 1.0000\n\n",
                      "[evaluate] 混淆矩阵:\n"
                      "预测  :   0   1   2   3 \n"
                      "真实 0:   0   0   0   0 \n"
                      "真实 1:   0   2   0   0 \n"
                      "真实 2:   0   0   2   0 \n"
                      "真实 3:   0   0   0   0 \n\n",
                  });
    // Class 0 has a line in the matrix but no row in the test set, and the accuracy list leaves
    // out classes without rows.
    EXPECT_EQ(out.find("类别 0"), std::string::npos);
    EXPECT_EQ(classifier.get_num_trees(), 100u);
    for (const char *file : kModelFiles)
        EXPECT_TRUE(fileExists(file)) << file;
}

TEST_F(TrainTest, ZeroTestSizeTrainsOnEveryRowWithoutSplitOrEvaluation)
{
    const auto labels = repeatLabels({{1, 6}, {3, 6}});
    const auto rows = makeRows(labels, 3);
    RandomForestClassifier classifier;
    bool trained = false;
    const std::string out =
        captureStdout([&] { trained = classifier.train(rows, labels, 0.0f, 10); });
    EXPECT_TRUE(trained);
    // The whole output is compared, not pieces of it, so a stray split or evaluation line would
    // fail here.
    EXPECT_EQ(out, "[train] begin to train, and expect_trees=10\n"
                   "[train] save random-forest model success\n"
                   "[train] decision trees: expect=10 actual=10\n"
                   "[train] train done\n");
    // The scaler saw all twelve rows.
    double sum = 0;
    for (const auto &row : rows)
        sum += row[0];
    // Twelve rows went in, so the mean of column 0 must be its sum over 12; had rows been held
    // back for testing, the scaler would have seen fewer. The tolerance allows for a different
    // order of adding.
    EXPECT_NEAR(classifier.get_scaler_mean()[0], sum / 12, 1e-9);
}

// One refused call to train(). The field expected holds the complete output, so a case also shows
// that nothing is printed after the refusal.
struct RejectCase
{
    const char *name;
    std::vector<std::vector<float>> X;
    std::vector<int> y;
    float testSize;
    int trees;
    const char *expected;
};

class TrainRejects : public ClassifierTest, public ::testing::WithParamInterface<RejectCase>
{
};

TEST_P(TrainRejects, ReportsAndChangesNothing)
{
    const RejectCase &c = GetParam();
    RandomForestClassifier classifier;
    // Starts as true so that the check below proves that train() returned false.
    bool trained = true;
    const std::string out =
        captureStdout([&] { trained = classifier.train(c.X, c.y, c.testSize, c.trees); });
    EXPECT_FALSE(trained);
    EXPECT_EQ(out, c.expected);
    // The classifier is new, so zero trees and empty scaler vectors mean that the refusal came
    // before anything was installed.
    EXPECT_EQ(classifier.get_num_trees(), 0u);
    EXPECT_TRUE(classifier.get_scaler_mean().empty());
    EXPECT_TRUE(classifier.get_scaler_std().empty());
    for (const char *file : kModelFiles)
        EXPECT_FALSE(fileExists(file)) << file;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The numbers in the messages have six decimals, so 0.2f reads 0.200000. In EveryRowNonFinite a
// single inf is enough to lose the second row; with both rows gone the empty check answers as it
// does for NoRows. In the FirstRow cases both rows are made with the same wrong width, so none is
// left to train on.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrainRejects,
    ::testing::Values(RejectCase{"NoRows", {}, {}, 0.2f, 100, "[train] X is nil\n"},
                      RejectCase{"LabelCountDiffers",
                                 makeRows({1, 2}, 1),
                                 {1},
                                 0.2f,
                                 100,
                                 "[train] invalid param: size_X=2 size_y=1\n"},
                      RejectCase{"FirstRowShort",
                                 makeRows({1, 2}, 1, 9),
                                 {1, 2},
                                 0.2f,
                                 100,
                                 "[train] invalid param: X[0].size()=9 feature_dim=10\n"},
                      RejectCase{"FirstRowLong",
                                 makeRows({1, 2}, 1, 11),
                                 {1, 2},
                                 0.2f,
                                 100,
                                 "[train] invalid param: X[0].size()=11 feature_dim=10\n"},
                      RejectCase{"EveryRowNonFinite",
                                 {std::vector<float>(10, kNaN), {1, 2, 3, kInf, 5, 6, 7, 8, 9, 10}},
                                 {1, 2},
                                 0.2f,
                                 100,
                                 "[train] drop 2 samples holding nan or inf\n[train] X is nil\n"},
                      RejectCase{"NoTrees",
                                 makeRows({1, 2}, 1),
                                 {1, 2},
                                 0.2f,
                                 0,
                                 "[train] invalid param: num_trees=0 test_size=0.200000\n"},
                      RejectCase{"NegativeTestSize",
                                 makeRows({1, 2}, 1),
                                 {1, 2},
                                 -0.5f,
                                 10,
                                 "[train] invalid param: num_trees=10 test_size=-0.500000\n"}),
    [](const ::testing::TestParamInfo<RejectCase> &info) { return info.param.name; });

TEST_F(TrainTest, TrainerFailureKeepsForestScalerAndFiles)
{
    const auto labels = repeatLabels({{1, 10}, {2, 10}});
    const auto rows = makeRows(labels, 11);
    RandomForestClassifier classifier;
    ASSERT_TRUE(trainQuietly(classifier, rows, labels));
    const auto mean = classifier.get_scaler_mean();
    const auto deviation = classifier.get_scaler_std();
    // Predictions, scaler and file contents are taken while the first model is in place; the
    // failed attempts below must change none of them.
    const auto before = predictAll(classifier, rows);
    std::vector<std::string> files;
    for (const char *file : kModelFiles)
        files.push_back(readFile(file));

    // Every label once: the whole set goes to test and nothing is left to train on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool trained = true;
        const std::string out = captureStdout([&] {
            // A label with a single sample goes to the test side, so three labels with one row
            // each give test_num=3 and train_num=0, a test share of 1.0 instead of 0.2. The
            // arguments are valid, so the failure comes from the fit and not from the parameter
            // checks. The second attempt shows that the first left nothing behind that alters the
            // outcome.
            trained = classifier.train(makeRows({1, 2, 3}, 5), {1, 2, 3}, 0.2f, 100);
        });
        EXPECT_FALSE(trained);
        expectInOrder(out,
                      {"[stratified_split] expect_test_size=0.200000 actual_test_size=1.000000\n",
                       "[train] total_num=3 train_num=0 test_num=3\n",
                       "[train] begin to train, and expect_trees=100\n", "[train] train failed: "});
        // Saving must not even be tried after a failed fit, or the good files on disk could be
        // overwritten.
        EXPECT_EQ(out.find("save random-forest"), std::string::npos);
    }

    EXPECT_EQ(classifier.get_scaler_mean(), mean);
    EXPECT_EQ(classifier.get_scaler_std(), deviation);
    EXPECT_EQ(predictAll(classifier, rows), before);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(kModelFiles[i]), files[i]) << kModelFiles[i];
}

// The first set has labels 1 and 2, the second 2 and 3. A classifier that trained on both in turn
// must equal one that saw just the second, so nothing of the first scaler or forest may survive.
// The exact comparison also needs training to be repeatable: the same rows must give the same
// trees.
TEST_F(TrainTest, RetrainingDependsOnlyOnTheNewData)
{
    const auto firstLabels = repeatLabels({{1, 12}, {2, 12}});
    const auto secondLabels = repeatLabels({{2, 9}, {3, 15}});
    const auto first = makeRows(firstLabels, 21, 10, 3.0f);
    const auto second = makeRows(secondLabels, 22, 10, 1.0f);

    RandomForestClassifier retrained, fresh;
    ASSERT_TRUE(trainQuietly(retrained, first, firstLabels));
    ASSERT_TRUE(trainQuietly(retrained, second, secondLabels));
    ASSERT_TRUE(trainQuietly(fresh, second, secondLabels));
    EXPECT_EQ(retrained.get_scaler_mean(), fresh.get_scaler_mean());
    EXPECT_EQ(retrained.get_scaler_std(), fresh.get_scaler_std());
    // The rows of the first set are used here because the second model never trained on them;
    // leftovers of the earlier forest would show most clearly there.
    EXPECT_EQ(predictAll(retrained, first), predictAll(fresh, first));
}

// Rows the training must leave out, and what it prints about them.
struct DropCase
{
    const char *name;
    // Positions apply one after another, so a later one counts the rows already put in: with
    // inserts at 0 and 7, the second lands in front of good row 6.
    std::vector<std::pair<size_t, std::vector<float>>> inserted; // position, row
    const char *expected;
};

class TrainDrops : public ClassifierTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(TrainDrops, LeavesBadRowsOutAndTrainsOnTheRest)
{
    const DropCase &c = GetParam();
    const auto goodLabels = repeatLabels({{1, 10}, {2, 10}});
    const auto goodRows = makeRows(goodLabels, 31);
    auto rows = goodRows;
    auto labels = goodLabels;
    for (const auto &[position, row] : c.inserted) {
        // Position 20 equals the end of the twenty good rows, so ShortRowLast appends.
        rows.insert(rows.begin() + long(position), row);
        // Each bad row brings a label of its own to keep both vectors equally long. If such a
        // label outlived its row, label 2 would have more than ten entries and the split would
        // change.
        labels.insert(labels.begin() + long(position), 2);
    }

    RandomForestClassifier withBadRows, reference;
    bool trained = false;
    std::string out;
    // The two captures are nested because train() reports dropped rows twice: per reason on
    // standard output, and as one total in the log.
    const std::string log = captureLog(
        [&] { out = captureStdout([&] { trained = withBadRows.train(rows, labels, 0.2f, 20); }); });
    ASSERT_TRUE(trained);
    // The counts after the drop line are those of the good rows alone, which shows that dropping
    // comes before the split.
    expectInOrder(out, {c.expected, "[train] total_num=20 train_num=16 test_num=4\n"});
    const size_t dropped = c.inserted.size();
    // With two inserted rows the log must read "Training leaves out 2 of 22 samples".
    EXPECT_NE(log.find("Training leaves out " + std::to_string(dropped) + " of " +
                       std::to_string(20 + dropped) + " samples"),
              std::string::npos)
        << log;
    // The reference goes through trainQuietly with its default settings, which must amount to the
    // 0.2f and 20 trees used above; otherwise the exact comparisons below would fail for that
    // reason alone.
    ASSERT_TRUE(trainQuietly(reference, goodRows, goodLabels));

    // A single NaN in a column would turn its mean into NaN, so finite means show that no bad row
    // reached the scaler.
    for (double m : withBadRows.get_scaler_mean())
        EXPECT_TRUE(std::isfinite(m));
    EXPECT_EQ(withBadRows.get_scaler_mean(), reference.get_scaler_mean());
    EXPECT_EQ(withBadRows.get_scaler_std(), reference.get_scaler_std());
    EXPECT_EQ(predictAll(withBadRows, goodRows), predictAll(reference, goodRows));
}

// Three reasons are counted apart: not finite, too short, too long. An empty row counts as short,
// as the second insert of ShortRowsAfterTheFirst shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrainDrops,
    ::testing::Values(
        // The length check then applies to the first row that remains.
        DropCase{"NanFirstAndInfLater",
                 {{0, std::vector<float>(10, kNaN)}, {7, {1, 2, 3, 4, kInf, 6, 7, 8, 9, 10}}},
                 "[train] drop 2 samples holding nan or inf\n"},
        DropCase{"ShortRowsAfterTheFirst",
                 {{3, {1, 2, 3, 4, 5, 6, 7}}, {12, {}}},
                 "[train] drop 2 rows shorter than feature_dim=10\n"},
        // One short row is left out wherever it stands, the lowest id included.
        DropCase{
            "ShortRowFirst", {{0, {1, 2, 3}}}, "[train] drop 1 rows shorter than feature_dim=10\n"},
        DropCase{"ShortRowInTheMiddle",
                 {{10, {1, 2, 3}}},
                 "[train] drop 1 rows shorter than feature_dim=10\n"},
        DropCase{
            "ShortRowLast", {{20, {1, 2, 3}}}, "[train] drop 1 rows shorter than feature_dim=10\n"},
        DropCase{"LongRowFirst",
                 {{0, std::vector<float>(11, 20.0f)}},
                 "[train] drop 1 rows longer than feature_dim=10\n"}),
    [](const ::testing::TestParamInfo<DropCase> &info) { return info.param.name; });

TEST_F(TrainTest, SingleRowTrainsWithUnitDeviation)
{
    const auto rows = makeRows({2}, 41);
    RandomForestClassifier classifier;
    // Test size 0 is needed: with a split, the only sample of label 2 would go to the test side
    // and leave nothing to fit.
    ASSERT_TRUE(trainQuietly(classifier, rows, {2}, 0.0f, 5));
    // One row has no spread, and scaling by a deviation of 0 would divide by zero; the scaler
    // therefore stores 1.0 for each of the ten columns.
    EXPECT_EQ(classifier.get_scaler_std(), std::vector<double>(10, 1.0));
    // With label 2 as the sole target each tree can answer nothing but 2, even for a row far from
    // the one it was trained on.
    EXPECT_EQ(predictAll(classifier, {rows[0], std::vector<float>(10, -1e6f)}),
              (std::vector<double>{2.0, 2.0}));
}

TEST_F(TrainTest, SaveFailureLeavesTheModelAsItWas)
{
    // A directory in the way cannot be opened as a file, even by root.
    std::filesystem::create_directory("rf_model.dat");
    const auto labels = repeatLabels({{1, 10}, {2, 10}});
    const auto rows = makeRows(labels, 51);
    RandomForestClassifier classifier;
    bool trained = true;
    const std::string out =
        captureStdout([&] { trained = classifier.train(rows, labels, 0.0f, 10); });
    EXPECT_FALSE(trained);
    EXPECT_EQ(out, "[train] begin to train, and expect_trees=10\n"
                   "[train] save random-forest model failed: Unable to open rf_model.dat for "
                   "writing.\n");
    // None before, none after: a model the next start cannot load does not decide now.
    EXPECT_EQ(classifier.get_num_trees(), 0u);
    EXPECT_EQ(classifier.get_scaler_mean(), std::vector<double>());
}

// Evaluation on a forest whose every tree answers `leaf`, loaded from files.
struct EvaluateCase
{
    const char *name;
    float leaf;
    // These are the true labels, one per test row; they may lie outside the class range, since
    // evaluate() clamps them too.
    std::vector<double> labels;
    const char *accuracy;
    const char *matrix;
};

class Evaluate : public ClassifierTest, public ::testing::WithParamInterface<EvaluateCase>
{
};

TEST_P(Evaluate, RoundsClampsAndCounts)
{
    const EvaluateCase &c = GetParam();
    // Mean 0 and deviation 1 leave the inputs unscaled.
    writeModelFiles(constantForest(c.leaf, 10), std::vector<double>(10, 0.0),
                    std::vector<double>(10, 1.0));
    RandomForestClassifier classifier;
    // Shows that the written files are in use before anything is evaluated. The leaf is widened
    // from float, as 4.6f and the double 4.6 differ.
    ASSERT_EQ(predictAll(classifier, makeRows({1}, 1)), std::vector<double>{double(c.leaf)});

    // The content of the rows does not matter, because each tree gives the same leaf for any
    // input; just their count and their length of 10 do.
    const std::vector<RandomForestClassifier::sample_type> X(
        c.labels.size(), RandomForestClassifier::sample_type(10));
    const std::string out = captureStdout([&] { classifier.evaluate(X, c.labels); });
    EXPECT_EQ(out, std::string("[evaluate] Evaluate the train performance on X_test\n") +
                       "[evaluate] " + c.accuracy + "\n" + "[evaluate] " + c.matrix + "\n");
}

// Values are rounded first and clamped to 0..4 afterwards. 2.5 becomes 3, so label 3 is a hit and
// label 2 lands in column 3: 1 of 2. -0.4 becomes 0 and label -2 clamps to 0, so labels 0 and -2
// are hits and label 1 lands in column 0: 2 of 3. Class 4 has neither an accuracy line nor a
// matrix cell, so in the first case label 1, predicted as 4, leaves the matrix all zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Evaluate,
    ::testing::Values(
        // 4.6 and label 5 both clamp to class 4: a hit, but listed nowhere.
        EvaluateCase{
            "AboveTheBoundCountsOnlyOverall",
            4.6f,
            {5, 4, 1},
            "类别准确率\n  类别 1: 0/1 (0.0000)\n测试集总准确率: 0.6667\n",
            "混淆矩阵:\n预测  :   0   1   2   3 \n真实 0:   0   0   0   0 \n"
            "真实 1:   0   0   0   0 \n真实 2:   0   0   0   0 \n真实 3:   0   0   0   0 \n"},
        EvaluateCase{
            "HalfRoundsAwayFromZero",
            2.5f,
            {3, 2},
            "类别准确率\n  类别 2: 0/1 (0.0000)\n  类别 3: 1/1 (1.0000)\n"
            "测试集总准确率: 0.5000\n",
            "混淆矩阵:\n预测  :   0   1   2   3 \n真实 0:   0   0   0   0 \n"
            "真实 1:   0   0   0   0 \n真实 2:   0   0   0   1 \n真实 3:   0   0   0   1 \n"},
        EvaluateCase{
            "NegativeClampsToZero",
            -0.4f,
            {0, -2, 1},
            "类别准确率\n  类别 0: 2/2 (1.0000)\n  类别 1: 0/1 (0.0000)\n"
            "测试集总准确率: 0.6667\n",
            "混淆矩阵:\n预测  :   0   1   2   3 \n真实 0:   2   0   0   0 \n"
            "真实 1:   1   0   0   0 \n真实 2:   0   0   0   0 \n真实 3:   0   0   0   0 \n"}),
    [](const ::testing::TestParamInfo<EvaluateCase> &info) { return info.param.name; });

using EvaluateInput = ClassifierTest;

TEST_F(EvaluateInput, EmptyOrMismatchedTestSetIsSkipped)
{
    writeModelFiles(constantForest(1.0f, 10), std::vector<double>(10, 0.0),
                    std::vector<double>(10, 1.0));
    RandomForestClassifier classifier;
    // The result is not needed; the call makes sure that a working model is in place, so the
    // skipping below is due to the test sets.
    predictAll(classifier, makeRows({1}, 1));
    const RandomForestClassifier::sample_type x(10), shortX(9);
    // In order: both empty, no labels, no rows, two rows for one label, and a row of nine values
    // where the model takes ten.
    const std::vector<
        std::pair<std::vector<RandomForestClassifier::sample_type>, std::vector<double>>>
        cases = {{{}, {}}, {{x}, {}}, {{}, {1}}, {{x, x}, {1}}, {{shortX}, {1}}};
    for (const auto &testCase : cases) {
        const std::string out =
            captureStdout([&] { classifier.evaluate(testCase.first, testCase.second); });
        EXPECT_EQ(out, "[evaluate] Evaluate the train performance on X_test\n"
                       "[evaluate] neither X_test nor y_test is nil\n");
    }
}

TEST_F(EvaluateInput, TextsStopAt511Bytes)
{
    writeModelFiles(constantForest(1.0f, 10), std::vector<double>(10, 0.0),
                    std::vector<double>(10, 1.0));
    // Sixty classes make both texts far too long: the accuracy title takes 16 bytes and each class
    // line at least 25, so the uncut text would pass 1500 bytes.
    RandomForestClassifier classifier(10, 60);
    predictAll(classifier, makeRows({1}, 1));
    std::vector<double> labels;
    for (int c = 0; c < 60; ++c)
        labels.push_back(c);
    const std::vector<RandomForestClassifier::sample_type> X(
        labels.size(), RandomForestClassifier::sample_type(10));
    const std::string out = captureStdout([&] { classifier.evaluate(X, labels); });

    const std::string head = "[evaluate] Evaluate the train performance on X_test\n[evaluate] ";
    const std::string between = "\n[evaluate] 混淆矩阵:";
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    ASSERT_EQ(out.rfind(head, 0), 0u);
    const size_t split = out.find(between);
    ASSERT_NE(split, std::string::npos);
    const std::string accuracy = out.substr(head.size(), split - head.size());
    // The newline and "[evaluate] " take 12 bytes, so the matrix text starts at split + 12. The
    // length is one byte less than the rest of the output, leaving out the final newline.
    const std::string matrix = out.substr(split + 12, out.size() - split - 13);
    // The limit counts bytes, not characters, and a Chinese character takes three in UTF-8, so a
    // cut may fall inside one.
    EXPECT_EQ(accuracy.size(), 511u);
    EXPECT_EQ(accuracy.rfind("类别准确率\n  类别 0: 0/1 (0.0000)\n  类别 1: 1/1 (1.0000)\n", 0),
              0u);
    EXPECT_EQ(matrix.size(), 511u);
    EXPECT_EQ(matrix.rfind("混淆矩阵:\n预测  :   0   1   2 ", 0), 0u);
    // The closing newline is printed after the cut text and is not part of the 511 bytes.
    EXPECT_EQ(out.back(), '\n');
}

} // namespace
