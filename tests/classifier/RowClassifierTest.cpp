/*
 * Checks RowClassifier, which keeps one forest per class and answers with the label whose forest
 * scores highest. Synthetic rows go through fit or train, and the resulting model is used directly
 * or read back from its files by a new object. Other tests write damaged or mismatched files, or
 * build models with known scores, to pin down refusals and ties. The forests, labels and scores of
 * a model share one order, so position k in each belongs to the same class.
 */
#include "ClassifierTestSupport.h"

#include "classifier/ModelFiles.h"
#include "classifier/RowClassifier.h"

#include <fstream>
#include <random>

namespace {

using Sample = RowClassifier::sample_type;

// Rows of 30 features; a class moves only the first axis's features, by `step` per class index,
// so the other 20 features are noise the forests must ignore.
void makeClassRows(const std::vector<std::pair<int, int>> &labelCounts, unsigned seed, float step,
                   std::vector<Sample> &rows, std::vector<int> &labels)
{
    // The fixed seed makes the rows the same on each run with the same standard library. Rows and
    // labels are appended, never cleared, so callers pass empty vectors.
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    int index = 0;
    for (const auto &[label, count] : labelCounts) {
        for (int i = 0; i < count; ++i) {
            Sample s(RowClassifier::kRowFeatures);
            // The shift follows the class's position in the list, not its label: for classes 1, 3
            // and 4 with step 4, the first axis is centred on 0, 4 and 8.
            for (long f = 0; f < s.size(); ++f)
                s(f) = noise(generator) + (f < RowClassifier::kAxisFeatures ? step * index : 0.0);
            rows.push_back(s);
            labels.push_back(label);
        }
        ++index;
    }
}

using RowClassifierTest = ClassifierTest;

// Labels far apart as numbers (1 and 4) must not average into the ones between (2, 3).
TEST_F(RowClassifierTest, PredictsOnlyTableClassesAndSeparatesThem)
{
    std::vector<Sample> rows, test;
    std::vector<int> labels, truth;
    makeClassRows({{1, 60}, {3, 60}, {4, 60}}, 1, 4.0f, rows, labels);
    // The test rows come from a second seed, so the hits below count rows the forests have not
    // seen.
    makeClassRows({{1, 30}, {3, 30}, {4, 30}}, 2, 4.0f, test, truth);
    RowClassifier::Model model;
    std::string error;
    ASSERT_TRUE(RowClassifier::fit(rows, labels, {1, 3, 4}, 30, model, error)) << error;
    int hits = 0;
    for (size_t i = 0; i < test.size(); ++i) {
        const RowClassifier::Prediction p = RowClassifier::predict(model, test[i]);
        ASSERT_TRUE(p.label == 1 || p.label == 3 || p.label == 4) << p.label;
        ASSERT_EQ(p.scores.size(), 3u);
        // The reported score must be the highest of the per-class scores and not, for example, an
        // average or a share of their sum.
        EXPECT_DOUBLE_EQ(p.score, *std::max_element(p.scores.begin(), p.scores.end()));
        hits += p.label == truth[i];
    }
    // Integer arithmetic gives the limit: 90 test rows * 9 / 10 is 81 hits.
    EXPECT_GE(hits, int(test.size()) * 9 / 10);
}

TEST_F(RowClassifierTest, RefusesWhatCannotMakeAClassifier)
{
    std::vector<Sample> rows;
    std::vector<int> labels;
    makeClassRows({{1, 10}, {2, 10}}, 3, 3.0f, rows, labels);
    struct Case
    {
        const char *name;
        std::vector<Sample> rows;
        std::vector<int> labels;
        std::vector<int> classes;
    };
    // Each case breaks one requirement: there must be rows, at least two classes, at least one row
    // for each listed class (5 has none) and one label per row (2 labels against 20 rows).
    const std::vector<Case> cases = {
        {"no rows", {}, {}, {1, 2}},
        {"one class", rows, labels, {1}},
        {"a class without rows", rows, labels, {1, 2, 5}},
        {"labels not matching rows", rows, {1, 2}, {1, 2}},
    };
    for (const Case &c : cases) {
        RowClassifier::Model model;
        std::string error;
        EXPECT_FALSE(RowClassifier::fit(c.rows, c.labels, c.classes, 5, model, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // A refused fit must leave the model empty, so that a caller can't take a half-filled one
        // for a result.
        EXPECT_TRUE(model.empty()) << c.name;
    }
}

TEST_F(RowClassifierTest, TrainedModelReloadsFromItsFilesWithTheSamePredictions)
{
    std::vector<Sample> rows;
    std::vector<int> labels;
    makeClassRows({{2, 40}, {7, 40}, {9, 40}}, 4, 3.0f, rows, labels);
    RowClassifier trained;
    const std::string report = captureStdout([&] {
        // Training also writes the model files that the new object below depends on. An ASSERT
        // inside the lambda returns only from the lambda, so a failed training also shows up in
        // the checks after it.
        ASSERT_TRUE(trained.train(rows, labels, {2, 7, 9}, {"healthy", "early", ""}, 0.2f, 20));
    });
    // A class with a name is reported with it in brackets, and a class with an empty name without
    // brackets, hence the two patterns.
    EXPECT_NE(report.find("类别 2 (healthy): "), std::string::npos) << report;
    EXPECT_NE(report.find("类别 9: "), std::string::npos) << report;
    EXPECT_TRUE(row_model_files_present());

    RowClassifier fresh;
    for (const Sample &row : rows) {
        RowClassifier::Prediction a, b;
        // The first call uses the forests in memory and the second makes the new object load the
        // files. Scores are compared exactly, so saving may not lose any precision.
        ASSERT_TRUE(trained.predict(row, a));
        ASSERT_TRUE(fresh.predict(row, b));
        ASSERT_EQ(a.label, b.label);
        ASSERT_EQ(a.scores, b.scores);
    }
}

// A class the keeper has labelled once still trains: its row is kept out of the test share.
TEST_F(RowClassifierTest, AClassOfOneRowTrainsOnThatRow)
{
    std::vector<Sample> rows;
    std::vector<int> labels;
    makeClassRows({{1, 20}, {2, 20}, {4, 1}}, 6, 4.0f, rows, labels);
    RowClassifier classifier;
    bool trained = false;
    const std::string report = captureStdout([&] {
        trained = classifier.train(rows, labels, {1, 2, 4}, {"a", "b", "c"}, 0.2f, 10);
    });
    ASSERT_TRUE(trained) << report;
    // Of 41 rows a share of 0.2 is 8.2, so 8 are held out and 33 train. If the single row of class
    // 4 were among the 8, that class would have nothing to train on.
    EXPECT_NE(report.find("[train] total_num=41 train_num=33 test_num=8\n"), std::string::npos)
        << report;
    // The third class must still be in the model, in the order of the class list.
    EXPECT_EQ(classifier.model().labels, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(classifier.last_training().trainSamples, 33);
}

TEST_F(RowClassifierTest, DamagedFilesAreRefused)
{
    std::vector<Sample> rows;
    std::vector<int> labels;
    makeClassRows({{1, 20}, {2, 20}}, 5, 3.0f, rows, labels);
    RowClassifier::Model model;
    std::string error;
    ASSERT_TRUE(RowClassifier::fit(rows, labels, {1, 2}, 5, model, error));
    ASSERT_TRUE(save_row_model_files(model, error)) << error;
    const std::string whole = readFile("rf_classes.dat");
    // The cuts fall right after the start, in the middle and one byte before the end, so even a
    // file that lacks only its last byte must be refused.
    for (size_t cut : {size_t(3), whole.size() / 2, whole.size() - 1}) {
        std::ofstream("rf_classes.dat", std::ios::binary | std::ios::trunc)
            .write(whole.data(), std::streamsize(cut));
        RowClassifier::Model loaded;
        EXPECT_FALSE(load_row_model_files(loaded, error)) << "cut at " << cut;
    }
    // The class file is made whole again first, so that the next refusal is due to the damaged
    // deviation file alone.
    std::ofstream("rf_classes.dat", std::ios::binary | std::ios::trunc)
        .write(whole.data(), std::streamsize(whole.size()));
    std::ofstream("row_scaler_std.dat", std::ios::trunc) << "x";
    RowClassifier::Model loaded;
    EXPECT_FALSE(load_row_model_files(loaded, error));
    RowClassifier classifier;
    RowClassifier::Prediction p;
    // The outer check is on the printed text: a prediction that can't load its model must return
    // false and also say something.
    EXPECT_FALSE(captureStdout([&] { EXPECT_FALSE(classifier.predict(rows[0], p)); }).empty());
}

// Builds a model whose forest k returns scores[k] for any row. Mean 0 and deviation 1 leave the
// row unchanged by scaling. The two lists should have the same length, since labels and forests
// pair by position.
RowClassifier::Model constantModel(const std::vector<int> &labels, const std::vector<float> &scores)
{
    RowClassifier::Model model;
    model.labels = labels;
    for (float score : scores)
        model.forests.push_back(constantForest(score, RowClassifier::kRowFeatures));
    model.mean.assign(RowClassifier::kRowFeatures, 0.0);
    model.deviation.assign(RowClassifier::kRowFeatures, 1.0);
    return model;
}

// Equal scores go to the class the model lists first, whatever its number.
TEST(RowPrediction, TiesGoToTheClassListedFirst)
{
    // The first case gives 4 although 2 is the smallest label and 9 the largest, so neither number
    // order nor the last position decides. With scores 0.1, 0.7 and 0.7 the later 9 must not
    // replace 2, which needs a strict comparison when scanning forward.
    const struct
    {
        const char *name;
        std::vector<int> labels;
        std::vector<float> scores;
        int expected;
    } cases[] = {
        {"all equal", {4, 2, 9}, {0.5f, 0.5f, 0.5f}, 4},
        {"the last two highest", {4, 2, 9}, {0.1f, 0.7f, 0.7f}, 2},
        {"the first and last highest", {9, 2, 4}, {0.7f, 0.1f, 0.7f}, 9},
        {"one highest", {4, 2, 9}, {0.1f, 0.2f, 0.7f}, 9},
    };
    const Sample row = dlib::zeros_matrix<double>(RowClassifier::kRowFeatures, 1);
    for (const auto &c : cases) {
        const RowClassifier::Prediction p =
            RowClassifier::predict(constantModel(c.labels, c.scores), row);
        EXPECT_EQ(p.label, c.expected) << c.name;
        // The expected scores are widened from the same floats, because 0.1f as a double is not
        // equal to the double 0.1.
        EXPECT_EQ(p.scores, std::vector<double>(c.scores.begin(), c.scores.end())) << c.name;
    }
}

// A class file whose forests and labels do not pair up is refused: with more forests than
// labels, a prediction would read a label past the end.
TEST_F(RowClassifierTest, ForestsAndLabelsOfUnequalCountAreRefused)
{
    const struct
    {
        const char *name;
        std::vector<int> labels;
        size_t forests;
    } cases[] = {
        {"more forests than labels", {1, 2}, 3},
        {"more labels than forests", {1, 2, 3}, 2},
        {"no labels", {}, 2},
    };
    for (const auto &c : cases) {
        {
            // The file is written by hand in the order labels, forest count, forests, because only
            // this way can the two counts differ. The inner block closes the stream before the
            // load.
            std::ofstream out("rf_classes.dat", std::ios::binary | std::ios::trunc);
            dlib::serialize(c.labels, out);
            dlib::serialize(static_cast<unsigned long>(c.forests), out);
            for (size_t i = 0; i < c.forests; ++i)
                serialize(constantForest(0.5f, RowClassifier::kRowFeatures), out);
        }
        // Both scaler files are valid and of full length, so the unequal counts are the only
        // reason left for a refusal, as the exact message confirms.
        dlib::serialize("row_scaler_mean.dat")
            << std::vector<double>(RowClassifier::kRowFeatures, 0.0);
        dlib::serialize("row_scaler_std.dat")
            << std::vector<double>(RowClassifier::kRowFeatures, 1.0);
        RowClassifier::Model loaded;
        std::string error;
        EXPECT_FALSE(load_row_model_files(loaded, error)) << c.name;
        EXPECT_EQ(error, "rf_classes.dat holds " + std::to_string(c.labels.size()) +
                             " labels and " + std::to_string(c.forests) + " forests")
            << c.name;
    }
}

TEST(RowSample, TakesThreeAxesOfTenFiniteValues)
{
    // Each bad input spoils a single axis: nine values in the second, or one NaN among ten in the
    // third. Checking only the first axis, or only the total length in the NaN case, would let
    // them pass.
    const std::vector<float> ten(10, 1.5f), nine(9, 1.0f);
    std::vector<float> withNan = ten;
    withNan[4] = std::nanf("");
    Sample s;
    EXPECT_TRUE(RowClassifier::row_sample(ten, ten, ten, s));
    EXPECT_EQ(s.size(), 30);
    EXPECT_FALSE(RowClassifier::row_sample(ten, nine, ten, s));
    EXPECT_FALSE(RowClassifier::row_sample(ten, ten, withNan, s));
}

} // namespace
