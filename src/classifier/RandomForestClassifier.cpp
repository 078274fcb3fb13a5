/*
 * Turns labelled feature rows into a standardised regression forest, serves predictions from it
 * and reports its accuracy. Training runs in stages: unusable rows are dropped, the rest may be
 * split per label, a scaler and forest are fitted in local objects, and the pair is swapped in and
 * written to disk before the held-out samples are scored. Forest, scaler and feature_dim belong
 * together, so model_mutex covers them as one unit, while summary_mutex covers the training
 * figures. A prediction that finds no forest in memory first tries to load one from the model
 * files.
 */
#include "RandomForestClassifier.h"

#include "Logging.h"
#include "classifier/ModelFiles.h"
#include "classifier/SampleScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <random>

#include <dlib/threads.h>

namespace {

using sample_type = RandomForestClassifier::sample_type;
using forest_type = RandomForestClassifier::forest_type;
using sample_scaling::compute_scaler;
using sample_scaling::scale_all;
using sample_scaling::scale_with;
using sample_scaling::to_sample;

// Looks at the first dim values at most. With dim 10, a row of 11 values whose last one is nan
// passes here and is later counted as too long, not as non-finite.
bool is_finite_row(const std::vector<float> &row, int dim)
{
    const size_t used = std::min(row.size(), size_t(dim));
    return std::all_of(row.begin(), row.begin() + used, [](float v) { return std::isfinite(v); });
}

// Round half away from zero, then clamp to 0 ... num_classes.
int clamped_class(double value, int num_classes)
{
    // Rounding comes before the comparisons and the cast to int. With num_classes 4, 2.5 gives 3,
    // -0.4 gives 0, and 4.7 rounds to 5 and is held at 4.
    const double rounded = std::round(value);
    // Written as a negated comparison so that nan, for which every comparison is false, also ends
    // up as class 0 instead of reaching the cast to int.
    if (!(rounded > 0))
        return 0;
    return rounded > num_classes ? num_classes : int(rounded);
}

// Appends while the text is at most 510 bytes and never lets it pass 511.
struct ReportText
{
    // Zero-filled, so the buffer is a valid empty string even before the first append.
    char buffer[512] = {};
    size_t length = 0;

    void append(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (length > 510)
            return;
        va_list args;
        va_start(args, format);
        const int written = vsnprintf(buffer + length, sizeof(buffer) - length, format, args);
        va_end(args);
        // vsnprintf returns the length the full text would have had, not what it stored. The sum
        // is therefore capped at 511, the place of the terminator: at length 500, a text of 40
        // bytes sets length to 511, not 540, and later appends do nothing.
        if (written > 0)
            length = std::min(length + size_t(written), sizeof(buffer) - 1);
    }
};

} // namespace

// Inside the parentheses the names mean the parameters, outside them the members. The floor of 1
// keeps at least one feature per sample and at least two classes, 0 and 1, in evaluate's tables.
RandomForestClassifier::RandomForestClassifier(int feature_dim, int num_classes)
    : feature_dim(std::max(1, feature_dim)), num_classes(std::max(1, num_classes))
{
}

std::vector<RandomForestClassifier::sample_type>
RandomForestClassifier::convert_to_dlib_format(const std::vector<std::vector<float>> &rows) const
{
    int dim;
    {
        // The dimension is copied under a short lock and the rows are converted without it, so a
        // large batch does not hold up an install. All rows of one call use the same dimension,
        // even if feature_dim changes meanwhile.
        std::shared_lock<std::shared_mutex> lock(model_mutex);
        dim = feature_dim;
    }
    std::vector<sample_type> samples;
    samples.reserve(rows.size());
    for (const auto &row : rows)
        samples.push_back(to_sample(row, dim));
    return samples;
}

void RandomForestClassifier::compute_scaler_params(const std::vector<sample_type> &samples)
{
    // Exclusive, because both scaler vectors are rewritten and a prediction must not see one of
    // them new and the other old.
    std::unique_lock<std::shared_mutex> lock(model_mutex);
    compute_scaler(samples, feature_dim, scaler_mean, scaler_std);
}

RandomForestClassifier::sample_type RandomForestClassifier::scale_sample(const sample_type &x) const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scale_with(x, scaler_mean, scaler_std, feature_dim);
}

std::vector<RandomForestClassifier::sample_type>
RandomForestClassifier::scale_samples(const std::vector<sample_type> &samples) const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scale_all(samples, scaler_mean, scaler_std, feature_dim);
}

void RandomForestClassifier::stratified_split(
    const std::vector<sample_type> &X, const std::vector<double> &y,
    std::vector<sample_type> &X_train, std::vector<double> &y_train,
    std::vector<sample_type> &X_test, std::vector<double> &y_test, float test_size, uint32_t seed)
{
    // The outputs are emptied before the size check, so a mismatch leaves all four empty. They
    // must be other vectors than X and y, which are still read below.
    X_train.clear();
    y_train.clear();
    X_test.clear();
    y_test.clear();
    if (X.size() != y.size()) {
        printf("[%s] invalid param: size_X=%ld size_y=%ld\n", __func__, long(X.size()),
               long(y.size()));
        return;
    }

    // An ordered map visits the labels in ascending order whatever the order of the rows. Since
    // all labels draw from one generator, that order is part of what makes a seed repeatable.
    std::map<double, std::vector<size_t>> by_label;
    for (size_t i = 0; i < y.size(); ++i)
        by_label[y[i]].push_back(i);

    std::mt19937 generator(seed);
    const size_t n = X.size();
    const double share = double(test_size);
    // The rounded overall test count. It limits the rounding up per label below, but not the
    // minimum of one sample per label, so the final test set can be larger than this.
    const long expected = long(std::round(double(n) * share));
    long given = 0;
    for (auto &[label, indices] : by_label) {
        const long count = long(indices.size());
        const double m = double(count) * share;
        long k = long(std::floor(m));
        // A fraction above one half earns an extra sample while the overall target is not reached.
        // With a share of 0.2 and labels of 10 and 13 samples, expected is 5: the first label
        // gives 2, the second has 2.6 and is raised to 3.
        if (m - std::floor(m) > 0.5 && given < expected)
            ++k;
        // Leaves at least one sample for training when a label has two or more, even with a share
        // of 1. A label with a single sample gives it to the test set, since the lower bound of 1
        // is applied last, and so is absent from training.
        k = std::max(1L, std::min(k, count - 1));
        given += k;

        // Shuffles indices rather than samples; the first k of them become the test part. Both
        // output sets end up grouped by label.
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
    // Held until the evaluation is over, so a second train() cannot replace the model or the
    // summary between this one's install and its scoring.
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
    // Zero needs its own branch: stratified_split takes at least one test sample from every label,
    // even for a share of 0. Here the test vectors stay empty and no evaluation follows.
    if (std::fabs(test_size) < 1e-6) {
        X_train = std::move(samples);
        y_train = std::move(labels);
    } else {
        const long total = long(samples.size());
        stratified_split(samples, labels, X_train, y_train, X_test, y_test, test_size, 42);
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

    // Counted before the call below, which moves the forest out of model.
    const long trees = long(model.forest.get_num_trees());
    // A failed write ends the training here, with the new model already in use but the summary
    // still describing the previous successful training.
    if (!install_and_save(std::move(model), error)) {
        printf("[%s] save random-forest model failed: %s\n", __func__, error.c_str());
        return false;
    }
    printf("[%s] save random-forest model success\n", __func__);
    printf("[%s] decision trees: expect=%d actual=%ld\n", __func__, num_trees, trees);
    printf("[%s] train done\n", __func__);
    {
        std::lock_guard<std::mutex> lock(summary_mutex);
        // Starts from a fresh summary so that no accuracy or recall of an earlier training
        // survives. evaluate() adds those figures afterwards; without a test set they keep their
        // initial values.
        summary = TrainingSummary();
        summary.samples = long(X_train.size() + X_test.size());
        summary.trainSamples = long(X_train.size());
        summary.testSamples = long(X_test.size());
        summary.trees = trees;
    }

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
    kept.reserve(X.size());
    // Non-finite rows are sorted out before lengths are compared, so a row that is both too short
    // and holds nan is counted once, as non-finite.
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
    // With dim 10 and finite rows of 10, 9 and 12 values, the first is kept, shorter becomes 1 and
    // longer becomes 1.
    for (size_t i : kept) {
        if (X[i].size() == size_t(dim))
            fitting.push_back(i);
        else
            ++(X[i].size() < size_t(dim) ? shorter : longer);
    }
    kept.swap(fitting);
    if (kept.empty()) {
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
    // kept holds positions in the original X, so indexing X and y with the same i keeps each row
    // paired with its label.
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
    fitted_model fitted;
    // The scaler comes from the training samples alone, so held-out samples have no influence on
    // the scaling they are later judged with.
    compute_scaler(X_train, dim, fitted.scaler_mean, fitted.scaler_std);

    dlib::random_forest_regression_trainer<dlib::dense_feature_extractor> trainer;
    trainer.set_num_trees(size_t(num_trees));
    trainer.set_min_samples_per_leaf(1);
    trainer.set_feature_subsampling_fraction(1.0 / 3.0);
    // A fixed seed, like the 42 given to the split, so that the random choices repeat from one
    // training to the next.
    trainer.set_seed("42");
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
    // The caller's model is assigned only after the trainer has succeeded; both failure returns
    // leave it as it was.
    model = std::move(fitted);
    return true;
}

double RandomForestClassifier::fitted_model::predict(const sample_type &unscaled) const
{
    // The dimension is taken from the model's own scaler, so this works without a classifier and
    // without its locks. The caller must pass a sample of that length, as no check is made here.
    const int dim = int(scaler_mean.size());
    return forest(scale_with(unscaled, scaler_mean, scaler_std, dim));
}

bool RandomForestClassifier::install_and_save(fitted_model &&model, std::string &error)
{
    {
        std::unique_lock<std::shared_mutex> lock(model_mutex);
        // feature_dim follows the scaler inside the same exclusive step, so predict() cannot check
        // a row against one model's size and scale it with another's.
        feature_dim = int(model.scaler_mean.size());
        rf_model = std::move(model.forest);
        scaler_mean = std::move(model.scaler_mean);
        scaler_std = std::move(model.scaler_std);
    }
    // Writing files is slow, so it runs under a shared lock: predictions go on, while installs and
    // loads wait and cannot change the three members halfway through the save.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return save_model_files(rf_model, scaler_mean, scaler_std, error);
}

void RandomForestClassifier::evaluate(const std::vector<sample_type> &X_test,
                                      const std::vector<double> &y_test) const
{
    printf("[%s] Evaluate the train performance on X_test\n", __func__);
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    // The samples were cut to the feature_dim of an earlier moment. Their length is compared with
    // the current one before scaling, in case the model has been replaced since.
    const bool rowsFit = std::all_of(X_test.begin(), X_test.end(),
                                     [&](const sample_type &x) { return x.size() == feature_dim; });
    if (X_test.empty() || y_test.empty() || X_test.size() != y_test.size() || !rowsFit) {
        printf("[%s] neither X_test nor y_test is nil\n", __func__);
        return;
    }
    if (rf_model.get_num_trees() == 0) {
        printf("[%s] no model to evaluate\n", __func__);
        return;
    }

    const std::vector<sample_type> scaled = scale_all(X_test, scaler_mean, scaler_std, feature_dim);
    std::vector<double> outputs(scaled.size());
    // Each index writes its own slot of outputs, so the workers need no lock among themselves. The
    // shared lock held by this thread keeps the forest unchanged until they have finished.
    dlib::parallel_for(0, long(scaled.size()), [&](long i) { outputs[i] = rf_model(scaled[i]); });
    // clamped_class can return num_classes itself, which makes num_classes + 1 possible values.
    // With 4 classes bound is 5, and truth 2 predicted as 3 is counted in cell 2 * 5 + 3 = 13.
    const int bound = num_classes + 1;
    std::vector<int> confusion(size_t(bound) * bound, 0);
    std::vector<int> rowTotal(bound, 0), rowHits(bound, 0);
    int hits = 0;
    for (size_t i = 0; i < scaled.size(); ++i) {
        const int predicted = clamped_class(outputs[i], num_classes);
        const int truth = clamped_class(y_test[i], num_classes);
        ++confusion[size_t(truth) * bound + predicted];
        ++rowTotal[truth];
        if (predicted == truth) {
            ++rowHits[truth];
            ++hits;
        }
    }

    ReportText accuracy;
    accuracy.append("类别准确率\n");
    for (int c = 0; c < num_classes; ++c)
        if (rowTotal[c] > 0)
            accuracy.append("  类别 %d: %d/%d (%.4f)\n", c, rowHits[c], rowTotal[c],
                            double(float(rowHits[c]) / float(rowTotal[c])));
    accuracy.append("测试集总准确率: %.4f\n", double(float(hits) / float(scaled.size())));
    {
        // Taken while model_mutex is held. Code that needs both must keep this order, model_mutex
        // first, or two threads could block each other.
        std::lock_guard<std::mutex> lock(summary_mutex);
        summary.accuracy = double(hits) / double(scaled.size());
        summary.recall.clear();
        // Labels without a test sample get no entry, which also avoids a division by zero.
        for (int c = 0; c < bound; ++c)
            if (rowTotal[c] > 0)
                summary.recall[c] = double(rowHits[c]) / double(rowTotal[c]);
    }
    printf("[%s] %s\n", __func__, accuracy.buffer);

    ReportText matrix;
    matrix.append("混淆矩阵:\n预测  : ");
    for (int p = 0; p < num_classes; ++p)
        matrix.append("%3d ", p);
    matrix.append("\n");
    // One line per true class and one column per predicted class, so correct predictions stand on
    // the diagonal.
    for (int c = 0; c < num_classes; ++c) {
        matrix.append("真实 %d: ", c);
        for (int p = 0; p < num_classes; ++p)
            matrix.append("%3d ", confusion[size_t(c) * bound + p]);
        matrix.append("\n");
    }
    printf("[%s] %s\n", __func__, matrix.buffer);
}

double RandomForestClassifier::predict(const std::vector<float> &sample)
{
    std::shared_lock<std::shared_mutex> shared(model_mutex);
    std::unique_lock<std::shared_mutex> exclusive(model_mutex, std::defer_lock);
    // A row of the wrong length skips the load and is refused below without touching the files.
    if (sample.size() == size_t(feature_dim) && rf_model.get_num_trees() == 0) {
        // A shared_mutex cannot be upgraded in place; asking for the exclusive lock while still
        // holding the shared one would block this thread on itself. Hence the release first and
        // the second look at the forest after it.
        shared.unlock();
        exclusive.lock();
        // Another caller may have loaded the model while this one waited.
        if (rf_model.get_num_trees() == 0) {
            // Loaded into locals, because a failed read can leave its outputs partly filled. The
            // members stay empty then, and the next fitting row tries the files again.
            forest_type forest;
            std::vector<double> mean, deviation;
            std::string error;
            if (!load_model_files(forest, mean, deviation, error)) {
                printf("[%s] load model failure: %s\n", __func__, error.c_str());
                TORVO_LOG("load model failure:--------------");
                return -1;
            }
            rf_model = std::move(forest);
            scaler_mean = std::move(mean);
            scaler_std = std::move(deviation);
            feature_dim = int(scaler_mean.size());
        }
    }
    // Checked again after a load, which may have changed feature_dim.
    if (sample.size() != size_t(feature_dim)) {
        printf("invalid param: sample_size=%ld feature_dim=%d\n", long(sample.size()), feature_dim);
        TORVO_LOG("invalid param: sample_size-------sample.size:{}--------feature_dim{}",
                  sample.size(), feature_dim);
        return -1;
    }
    // Runs under whichever lock is held: shared normally, exclusive for the call that has just
    // found no forest. The result is not rounded or clamped, unlike in evaluate().
    return rf_model(
        scale_with(to_sample(sample, feature_dim), scaler_mean, scaler_std, feature_dim));
}

std::vector<double>
RandomForestClassifier::predict_batch(const std::vector<std::vector<float>> &samples)
{
    std::vector<double> results;
    results.reserve(samples.size());
    // Results keep the order of the rows, with -1 in the place of a row that failed. Each row
    // takes the lock anew, so a model installed midway serves the remaining rows.
    for (const auto &row : samples)
        results.push_back(predict(row));
    return results;
}

TrainingSummary RandomForestClassifier::last_training() const
{
    // Returns a copy made under the lock. Between a training's install and the end of its
    // evaluation it can show the new counts without accuracy figures.
    std::lock_guard<std::mutex> lock(summary_mutex);
    return summary;
}

int RandomForestClassifier::get_feature_dim() const
{
    // The value can change over the object's life, as an install or a load sets it to the length
    // of the model's scaler.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return feature_dim;
}

int RandomForestClassifier::get_num_classes() const
{
    // Read without a lock because it is set in the constructor and not changed afterwards.
    return num_classes;
}

size_t RandomForestClassifier::get_num_trees() const
{
    // Zero until a training or a load has put a forest in memory; asking does not start a load.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return rf_model.get_num_trees();
}

std::vector<double> RandomForestClassifier::get_scaler_mean() const
{
    // A copy, valid after the lock is gone. Calls for mean and deviation lock separately, so an
    // install between them can give vectors of two different models.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scaler_mean;
}

std::vector<double> RandomForestClassifier::get_scaler_std() const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scaler_std;
}
