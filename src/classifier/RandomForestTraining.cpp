// The classifier's training: the rows it learns from, the stratified test share, the forest's
// fit and its install beside the model files.

#include "classifier/RandomForestClassifier.h"

#include "classifier/ModelFiles.h"
#include "classifier/SampleScaling.h"
#include "classifier/TrainingConstants.h"
#include "log/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

using sample_type = RandomForestClassifier::sample_type;
using sample_scaling::compute_scaler;
using sample_scaling::scale_all;
using sample_scaling::to_sample;

// Looks at no more than the first dim values, so a longer row with nan behind them counts as too
// long, not as non-finite. An empty row passes here and falls to the length check.
bool is_finite_row(const std::vector<float> &row, int dim)
{
    const size_t used = std::min(row.size(), size_t(dim));
    return std::all_of(row.begin(), row.begin() + used, [](float v) { return std::isfinite(v); });
}

} // namespace

// Groups the row indices by label, works out each label's test count k, shuffles the group and
// gives its first k rows to the test set. The ordered map visits labels in ascending order, so the
// same input consumes the one generator in the same sequence. Both outputs come out grouped by
// label.
void RandomForestClassifier::stratified_split(const std::vector<sample_type> &X,
                                              const std::vector<double> &y,
                                              std::vector<sample_type> &X_train,
                                              std::vector<double> &y_train,
                                              std::vector<sample_type> &X_test,
                                              std::vector<double> &y_test, float test_size,
                                              uint32_t seed, bool keepOnlySamples)
{
    // Cleared before the size check, so a mismatch leaves all four outputs empty instead of
    // holding an earlier split.
    X_train.clear();
    y_train.clear();
    X_test.clear();
    y_test.clear();
    if (X.size() != y.size()) {
        printf("[%s] invalid param: size_X=%ld size_y=%ld\n", __func__, long(X.size()),
               long(y.size()));
        return;
    }

    std::map<double, std::vector<size_t>> by_label;
    for (size_t i = 0; i < y.size(); ++i)
        by_label[y[i]].push_back(i);

    std::mt19937 generator(seed);
    const size_t n = X.size();
    const double share = double(test_size);
    const long expected = long(std::round(double(n) * share));
    long given = 0;
    for (auto &[label, indices] : by_label) {
        const long count = long(indices.size());
        const double m = double(count) * share;
        long k = long(std::floor(m));
        // Rounds up only while the total is below the expected one, so that rounding does not add
        // up across labels. With 7 and 3 samples and a share of 0.25, expected is 3: the first
        // label has m = 1.75 and takes 2, the second has m = 0.75 and takes 1.
        if (m - std::floor(m) > 0.5 && given < expected)
            ++k;
        // The cap of count - 1 leaves a label of two or more samples at least one to train on. For
        // a single sample the floor of 1 wins and it goes to the test set, unless keepOnlySamples
        // is set. The floor can push the test set past expected: 20 labels of 2 samples at 0.1
        // give 20 test samples, not 4.
        k = keepOnlySamples && count == 1 ? 0 : std::max(1L, std::min(k, count - 1));
        given += k;

        std::shuffle(indices.begin(), indices.end(), generator);
        for (long j = 0; j < count; ++j) {
            const size_t index = indices[j];
            if (j < k) {
                X_test.push_back(X[index]);
                y_test.push_back(label);
            } else {
                X_train.push_back(X[index]);
                y_train.push_back(label);
            }
        }
    }
    const float ratio = n > 0 ? float(X_test.size()) / float(n) : 0.0f;
    printf("[%s] expect_test_size=%f actual_test_size=%f\n", __func__, double(test_size),
           double(ratio));
}

bool RandomForestClassifier::train(const std::vector<std::vector<float>> &X,
                                   const std::vector<int> &y, float test_size, int num_trees)
{
    // Held until return, evaluation included, so a second train() cannot replace the model or the
    // summary between the steps.
    std::lock_guard<std::mutex> training(train_mutex);
    // The parameters are judged after the two checks of the rows' shape and before the rows
    // themselves, so every input keeps the one complaint it has always had.
    if (!X.empty() && X.size() == y.size() &&
        (num_trees < 1 || !std::isfinite(test_size) || test_size < 0)) {
        printf("[%s] invalid param: num_trees=%d test_size=%f\n", __func__, num_trees,
               double(test_size));
        return false;
    }
    std::vector<sample_type> samples;
    std::vector<double> labels;
    if (!select_training_rows(X, y, samples, labels))
        return false;

    std::vector<sample_type> X_train, X_test;
    std::vector<double> y_train, y_test;
    // A share this small counts as none. stratified_split() would still take a sample of every
    // label, so it is bypassed and all rows are moved into the training set.
    if (std::fabs(test_size) < 1e-6) {
        X_train = std::move(samples);
        y_train = std::move(labels);
    } else {
        const long total = long(samples.size());
        stratified_split(samples, labels, X_train, y_train, X_test, y_test, test_size,
                         training::kSeed);
        printf("[%s] total_num=%ld train_num=%ld test_num=%ld\n", __func__, total,
               long(X_train.size()), long(X_test.size()));
    }

    printf("[%s] begin to train, and expect_trees=%d\n", __func__, num_trees);
    // The live model keeps serving predictions until the new one is complete.
    fitted_model model;
    std::string error;
    if (!fit(X_train, y_train, num_trees, test_size > 0, model, error)) {
        printf("[%s] train failed: %s\n", __func__, error.c_str());
        return false;
    }

    const long trees = long(model.forest.get_num_trees());
    if (!install_and_save(std::move(model), error)) {
        printf("[%s] save random-forest model failed: %s\n", __func__, error.c_str());
        return false;
    }
    printf("[%s] save random-forest model success\n", __func__);
    printf("[%s] decision trees: expect=%d actual=%ld\n", __func__, num_trees, trees);
    printf("[%s] train done\n", __func__);
    {
        std::lock_guard<std::mutex> lock(summary_mutex);
        // A fresh summary drops the previous training's accuracy and recall. evaluate() fills them
        // in afterwards, so it must come after this reset, and after the lock's scope, because it
        // takes summary_mutex itself.
        summary = TrainingSummary();
        summary.samples = long(X_train.size() + X_test.size());
        summary.trainSamples = long(X_train.size());
        summary.testSamples = long(X_test.size());
        summary.trees = trees;
    }

    // evaluate() runs the installed forest and does its own scaling, so it needs the install done
    // and X_test unscaled.
    if (!X_test.empty())
        evaluate(X_test, y_test);
    return true;
}

bool RandomForestClassifier::select_training_rows(const std::vector<std::vector<float>> &X,
                                                  const std::vector<int> &y,
                                                  std::vector<sample_type> &samples,
                                                  std::vector<double> &labels) const
{
    // Printed as part of train()'s report.
    const char *const report = "train";
    int dim;
    {
        // An install can change feature_dim, so it is copied under the lock. The lock is released
        // before the rows are scanned, so a long scan does not hold up an install.
        std::shared_lock<std::shared_mutex> lock(model_mutex);
        dim = feature_dim;
    }
    samples.clear();
    labels.clear();
    if (X.empty()) {
        printf("[%s] X is nil\n", report);
        return false;
    }
    if (X.size() != y.size()) {
        printf("[%s] invalid param: size_X=%ld size_y=%ld\n", report, long(X.size()),
               long(y.size()));
        return false;
    }

    // A sensor glitch yields "nan"/"inf" features; one such row would poison every mean.
    std::vector<size_t> kept;
    // Holds indices into X, so y[i] still belongs to its row after others are dropped. With dim =
    // 10, finite rows of 10, 9, 12 and 10 values plus one holding nan leave 4 indices here, then 2
    // in fitting, and the log reports 3 of 5 left out.
    kept.reserve(X.size());
    for (size_t i = 0; i < X.size(); ++i)
        if (is_finite_row(X[i], dim))
            kept.push_back(i);
    const long nonFinite = long(X.size() - kept.size());
    if (nonFinite > 0)
        printf("[%s] drop %ld samples holding nan or inf\n", report, nonFinite);
    if (kept.empty()) {
        printf("[%s] X is nil\n", report);
        return false;
    }
    // Stored texts with parts that are not numbers give rows of another length; such a row is
    // left out wherever it stands, only a set without one row of feature_dim values is refused.
    const size_t firstSize = X[kept.front()].size();
    long shorter = 0, longer = 0;
    std::vector<size_t> fitting;
    fitting.reserve(kept.size());
    for (size_t i : kept) {
        if (X[i].size() == size_t(dim))
            fitting.push_back(i);
        else
            ++(X[i].size() < size_t(dim) ? shorter : longer);
    }
    kept.swap(fitting);
    if (kept.empty()) {
        // The printed length is that of the first row without nan or inf, noted before the swap
        // emptied kept.
        printf("[%s] invalid param: X[0].size()=%ld feature_dim=%d\n", report, long(firstSize),
               dim);
        return false;
    }
    if (shorter > 0)
        printf("[%s] drop %ld rows shorter than feature_dim=%d\n", report, shorter, dim);
    if (longer > 0)
        printf("[%s] drop %ld rows longer than feature_dim=%d\n", report, longer, dim);
    if (nonFinite + shorter + longer > 0)
        TORVO_LOG(
            "Training leaves out {} of {} samples: {} holding nan or inf, {} not of {} values",
            nonFinite + shorter + longer, X.size(), nonFinite, shorter + longer, dim);

    samples.reserve(kept.size());
    labels.reserve(kept.size());
    for (size_t i : kept) {
        samples.push_back(to_sample(X[i], dim));
        labels.push_back(double(y[i]));
    }
    return true;
}

bool RandomForestClassifier::fit(const std::vector<sample_type> &X_train,
                                 const std::vector<double> &y_train, int num_trees, bool verbose,
                                 fitted_model &model, std::string &error)
{
    if (X_train.empty()) {
        // dlib's own check would raise a fatal error, and a second one aborts the process.
        error = "no training samples left: every label holds a single sample";
        return false;
    }
    const int dim = int(X_train.front().size());
    // Built aside and moved into model only after the trainer succeeded, so a failure leaves the
    // caller's model as it was.
    fitted_model fitted;
    // The scaler comes from the samples given here alone, so a held-out test share does not
    // influence it. It travels with the forest, because predictions must be scaled by the same
    // figures the trees were split on.
    compute_scaler(X_train, dim, fitted.scaler_mean, fitted.scaler_std);

    dlib::random_forest_regression_trainer<dlib::dense_feature_extractor> trainer;
    trainer.set_num_trees(size_t(num_trees));
    trainer.set_min_samples_per_leaf(1);
    trainer.set_feature_subsampling_fraction(1.0 / 3.0);
    // set_seed takes text, hence the conversion. A fixed seed makes the trainer's random draws
    // repeat from one training to the next.
    trainer.set_seed(std::to_string(training::kSeed));
    if (verbose)
        trainer.be_verbose();
    else
        trainer.be_quiet();
    try {
        fitted.forest =
            trainer.train(scale_all(X_train, fitted.scaler_mean, fitted.scaler_std, dim), y_train);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    model = std::move(fitted);
    return true;
}

bool RandomForestClassifier::install_and_save(fitted_model &&model, std::string &error)
{
    // Saved first: a model the next start cannot load must not decide now either.
    if (!save_model_files(model.forest, model.scaler_mean, model.scaler_std, error))
        return false;
    // The files are written without this lock, so predictions go on meanwhile; it covers only the
    // moves. All four fields change under it together, so no prediction pairs a new forest with an
    // old scaler. feature_dim has to be read before scaler_mean is moved from.
    std::unique_lock<std::shared_mutex> lock(model_mutex);
    feature_dim = int(model.scaler_mean.size());
    rf_model = std::move(model.forest);
    scaler_mean = std::move(model.scaler_mean);
    scaler_std = std::move(model.scaler_std);
    return true;
}
