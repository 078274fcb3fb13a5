// The class model's own tree growing against dlib's trainer itself: on every table row the
// forests must predict exactly what dlib's trainer, run as the class model ran it before (one
// regression forest per class on 0/1 targets behind the shared scaler), gives them.

#include "ClassifierTestSupport.h"

#include "classifier/ModelFiles.h"
#include "classifier/RowClassifier.h"
#include "classifier/SampleScaling.h"

#include <cmath>
#include <functional>
#include <random>

namespace {

using Sample = RowClassifier::sample_type;

struct Fixture
{
    const char *name;
    std::vector<Sample> rows;
    std::vector<int> labels;
    std::vector<int> classes;
};

// `count` rows, row r of class classes[r % classes.size()], feature i of value(label, i).
Fixture build(const char *name, const std::vector<int> &classes, int count,
              const std::function<double(int, long)> &value)
{
    Fixture f{name, {}, {}, classes};
    for (int row = 0; row < count; ++row) {
        const int label = classes[size_t(row) % classes.size()];
        Sample s(RowClassifier::kRowFeatures);
        for (long i = 0; i < s.size(); ++i)
            s(i) = value(label, i);
        f.rows.push_back(s);
        f.labels.push_back(label);
    }
    return f;
}

// Four overlapping classes on features of very different scales, as stored rows are.
Fixture overlapping()
{
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    return build("overlapping classes", {1, 2, 3, 4}, 400, [&](int label, long i) {
        return std::pow(10.0, double(i % 5) - 2.0) * (label + 1.5 * noise(generator));
    });
}

// Coarse values (ties between different rows), one constant feature, and rows repeated under
// another label: the splits dlib makes where values tie, or where no split separates anything.
Fixture ties()
{
    std::mt19937 generator(11);
    std::uniform_int_distribution<int> level(0, 3);
    Fixture f =
        build("ties, a constant feature and repeated rows", {1, 2, 3}, 300, [&](int label, long i) {
            return i == 5 ? 2.5 : double(level(generator) + (i < 4 ? label : 0));
        });
    for (size_t row = 0; row < 300; row += 10) {
        f.rows.push_back(f.rows[row]);
        f.labels.push_back(1 + f.labels[row] % 3);
    }
    return f;
}

// A class of one row: most trees' bootstrap misses it, so their root holds only zeros.
Fixture singleRow()
{
    Fixture f = overlapping();
    f.name = "a class of one row";
    f.rows.resize(120);
    f.labels.resize(120);
    f.rows.push_back(f.rows.front() * 3.0);
    f.labels.push_back(9);
    f.classes.push_back(9);
    return f;
}

// Classes apart on every feature.
Fixture separable()
{
    std::mt19937 generator(3);
    std::normal_distribution<double> noise(0.0, 0.3);
    return build("separable classes", {2, 5}, 200,
                 [&](int label, long) { return label + noise(generator); });
}

size_t nodeCount(const RowClassifier::forest_type &forest)
{
    size_t nodes = 0;
    for (const auto &tree : forest.get_internal_tree_nodes())
        nodes += tree.size();
    return nodes;
}

// The class model as dlib's trainer grew it before: one forest per class on 0/1 targets, each
// behind the scaler of the same rows.
RowClassifier::Model dlibModel(const Fixture &f, int trees)
{
    RowClassifier::Model model;
    for (int label : f.classes) {
        std::vector<double> target;
        for (int l : f.labels)
            target.push_back(l == label ? 1.0 : 0.0);
        RandomForestClassifier::fitted_model one;
        std::string error;
        if (!RandomForestClassifier::fit(f.rows, target, trees, false, one, error))
            ADD_FAILURE() << error;
        model.mean = one.scaler_mean;
        model.deviation = one.scaler_std;
        model.labels.push_back(label);
        model.forests.push_back(std::move(one.forest));
    }
    return model;
}

// Every row, and each row moved half-way to the next one, so that the thresholds between values
// are crossed as well.
std::vector<Sample> probesOf(const Fixture &f)
{
    std::vector<Sample> probes = f.rows;
    for (size_t i = 0; i + 1 < f.rows.size(); ++i)
        probes.push_back((f.rows[i] + f.rows[i + 1]) / 2.0);
    return probes;
}

} // namespace

using RowForestTest = ClassifierTest;

TEST_F(RowForestTest, PredictsExactlyWhatDlibsTrainerGives)
{
    constexpr int kTrees = 20;
    for (const Fixture &f : {overlapping(), ties(), singleRow(), separable()}) {
        SCOPED_TRACE(f.name);
        RowClassifier::Model model;
        std::string error;
        ASSERT_TRUE(RowClassifier::fit(f.rows, f.labels, f.classes, kTrees, model, error)) << error;
        ASSERT_EQ(model.labels, f.classes);
        ASSERT_EQ(model.forests.size(), f.classes.size());
        const RowClassifier::Model reference = dlibModel(f, kTrees);
        ASSERT_EQ(reference.mean, model.mean);
        ASSERT_EQ(reference.deviation, model.deviation);
        const std::vector<Sample> probes = probesOf(f);
        for (size_t k = 0; k < f.classes.size(); ++k) {
            ASSERT_EQ(model.forests[k].get_num_trees(), size_t(kTrees));
            int differing = 0;
            for (const Sample &probe : probes) {
                const Sample scaled = sample_scaling::scale_with(probe, model.mean, model.deviation,
                                                                 RowClassifier::kRowFeatures);
                differing += reference.forests[k](scaled) != model.forests[k](scaled);
            }
            EXPECT_EQ(differing, 0) << "class " << f.classes[k] << " of " << probes.size();
            // The same trees without the splits below one-target nodes.
            EXPECT_LT(nodeCount(model.forests[k]), nodeCount(reference.forests[k]))
                << "class " << f.classes[k];
            std::string why;
            EXPECT_TRUE(forest_is_sound(model.forests[k], RowClassifier::kRowFeatures, why)) << why;
        }
    }
}

// The files of a model dlib's trainer grew (as every earlier version saved them) load and decide
// every row as the model trained now does.
TEST_F(RowForestTest, FilesOfTheEarlierTrainerLoadAndAgree)
{
    const Fixture f = overlapping();
    std::string error;
    ASSERT_TRUE(save_row_model_files(dlibModel(f, 20), error)) << error;
    RowClassifier::Model loaded, fitted;
    ASSERT_TRUE(load_row_model_files(loaded, error)) << error;
    ASSERT_TRUE(RowClassifier::fit(f.rows, f.labels, f.classes, 20, fitted, error)) << error;
    for (const Sample &probe : probesOf(f)) {
        const RowClassifier::Prediction was = RowClassifier::predict(loaded, probe);
        const RowClassifier::Prediction now = RowClassifier::predict(fitted, probe);
        ASSERT_EQ(was.label, now.label);
        ASSERT_EQ(was.scores, now.scores);
    }
}
