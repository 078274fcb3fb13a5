/*
 * Classifies a row of three axes' features with one regression forest per class, each trained to
 * answer 1 for its own class and 0 for the others; the class whose forest scores highest wins.
 * Training splits off a test share, fits scaler and forests, reports on the test rows and saves
 * the files, and only then may the model be installed. Predictions use the installed model and
 * load the files when none is in memory. One mutex keeps trainings apart, while a shared one
 * guards the current model and the summary.
 */
#include "classifier/RowClassifier.h"

#include "classifier/ModelFiles.h"
#include "classifier/RowClassifierForest.h"
#include "classifier/SampleScaling.h"
#include "classifier/TrainingConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

using sample_type = RowClassifier::sample_type;

// names runs parallel to classes, so the label's position in classes picks its name. With classes
// {3, 7} and names {"a", "b"}, label 7 gives "7 (b)"; a label outside the table or without a name
// gives the bare number.
std::string class_title(int label, const std::vector<int> &classes,
                        const std::vector<std::string> &names)
{
    const auto at = std::find(classes.begin(), classes.end(), label);
    const size_t i = size_t(at - classes.begin());
    if (at == classes.end() || i >= names.size() || names[i].empty())
        return std::to_string(label);
    return std::to_string(label) + " (" + names[i] + ")";
}

// The training report in the per-axis model's form, one line per class of the table.
void print_report(const RowClassifier::Model &model, const std::vector<sample_type> &X_test,
                  const std::vector<double> &y_test, const std::vector<std::string> &names,
                  TrainingSummary &summary)
{
    const std::vector<int> &classes = model.labels;
    const size_t k = classes.size();
    std::vector<int> confusion(k * k, 0), total(k, 0), hits(k, 0);
    int allHits = 0;
    for (size_t i = 0; i < X_test.size(); ++i) {
        const int predicted = RowClassifier::predict(model, X_test[i]).label;
        // Labels need not be consecutive, so counters are indexed by position in the class table.
        // A label that is not in the table yields k, and its row is left out of the counters.
        const size_t t =
            size_t(std::find(classes.begin(), classes.end(), int(y_test[i])) - classes.begin());
        const size_t p =
            size_t(std::find(classes.begin(), classes.end(), predicted) - classes.begin());
        if (t >= k || p >= k)
            continue;
        ++confusion[t * k + p];
        ++total[t];
        if (t == p) {
            ++hits[t];
            ++allHits;
        }
    }
    std::string text = "类别准确率\n";
    char line[160];
    for (size_t c = 0; c < k; ++c) {
        if (total[c] == 0)
            continue;
        // The fixed buffer takes only the figures; the class title can have any length and is
        // therefore joined as a string.
        std::snprintf(line, sizeof line, ": %d/%d (%.4f)\n", hits[c], total[c],
                      double(float(hits[c]) / float(total[c])));
        text += "  类别 " + class_title(classes[c], classes, names) + line;
    }
    summary.accuracy = X_test.empty() ? -1.0 : double(allHits) / double(X_test.size());
    for (size_t c = 0; c < k; ++c)
        if (total[c] > 0)
            summary.recall[classes[c]] = double(hits[c]) / double(total[c]);
    std::snprintf(line, sizeof line, "测试集总准确率: %.4f\n",
                  X_test.empty() ? 0.0 : double(float(allHits) / float(X_test.size())));
    text += line;
    std::printf("[evaluate] %s\n", text.c_str());

    text = "混淆矩阵:\n预测  : ";
    for (size_t p = 0; p < k; ++p) {
        // Columns are headed by the labels themselves, in table order, which is also the order of
        // the rows.
        std::snprintf(line, sizeof line, "%3d ", classes[p]);
        text += line;
    }
    text += "\n";
    for (size_t c = 0; c < k; ++c) {
        std::snprintf(line, sizeof line, "真实 %d: ", classes[c]);
        text += line;
        for (size_t p = 0; p < k; ++p) {
            std::snprintf(line, sizeof line, "%3d ", confusion[c * k + p]);
            text += line;
        }
        text += "\n";
    }
    std::printf("[evaluate] %s\n", text.c_str());
}

} // namespace

// Joins the axes in the order x, y, z, which has to be the same for training and prediction
// because the forests know features only by position. A wrong axis length or a nan or inf gives
// false, and sample may then be partly filled.
bool RowClassifier::row_sample(const std::vector<float> &x, const std::vector<float> &y,
                               const std::vector<float> &z, sample_type &sample)
{
    sample.set_size(kRowFeatures);
    long at = 0;
    for (const std::vector<float> *axis : {&x, &y, &z}) {
        if (axis->size() != size_t(kAxisFeatures))
            return false;
        for (float v : *axis) {
            if (!std::isfinite(v))
                return false;
            sample(at++) = double(v);
        }
    }
    return true;
}

// Turns the labels into one 0/1 target list per class. Labels {1, 2, 1} with classes {1, 2} give
// {1, 0, 1} and {0, 1, 0}. model is assigned only at the end, so a failure leaves it unchanged.
bool RowClassifier::fit(const std::vector<sample_type> &rows, const std::vector<int> &labels,
                        const std::vector<int> &classes, int num_trees, Model &model,
                        std::string &error)
{
    if (rows.empty() || rows.size() != labels.size()) {
        error = "no training rows";
        return false;
    }
    if (classes.size() < 2) {
        error = "a classifier needs at least two classes with rows";
        return false;
    }
    std::vector<std::vector<double>> targets;
    for (int label : classes) {
        std::vector<double> target(labels.size());
        size_t members = 0;
        for (size_t i = 0; i < labels.size(); ++i) {
            target[i] = labels[i] == label ? 1.0 : 0.0;
            members += labels[i] == label;
        }
        // Without a member the target would be all zeros, and its forest would have nothing to
        // tell the class by.
        if (members == 0) {
            error = "class " + std::to_string(label) + " has no training row";
            return false;
        }
        targets.push_back(std::move(target));
    }
    Model fitted;
    // Every forest is fitted on the same rows, so they share one scaler.
    const int dim = int(rows.front().size());
    sample_scaling::compute_scaler(rows, dim, fitted.mean, fitted.deviation);
    if (!row_forest::train(sample_scaling::scale_all(rows, fitted.mean, fitted.deviation, dim),
                           targets, num_trees, fitted.forests, error))
        return false;
    // Targets were built in the order of classes, and predict() relies on it: forest i answers for
    // labels[i].
    fitted.labels = classes;
    model = std::move(fitted);
    return true;
}

RowClassifier::Prediction RowClassifier::predict(const Model &model, const sample_type &unscaled)
{
    Prediction result;
    const sample_type scaled =
        sample_scaling::scale_with(unscaled, model.mean, model.deviation, int(model.mean.size()));
    for (size_t i = 0; i < model.forests.size(); ++i) {
        const double score = model.forests[i](scaled);
        // Scores are kept in class order. The first one is taken whatever its value, so the result
        // does not depend on the starting score; scores 0.2, 0.7, 0.7 pick the second class.
        result.scores.push_back(score);
        // Ties go to the class listed first.
        if (i == 0 || score > result.score) {
            result.score = score;
            result.label = model.labels[i];
        }
    }
    return result;
}

bool RowClassifier::train(const std::vector<sample_type> &rows, const std::vector<int> &labels,
                          const std::vector<int> &classes, const std::vector<std::string> &names,
                          float test_size, int num_trees)
{
    Model saved;
    if (!train(rows, labels, classes, names, test_size, num_trees, saved))
        return false;
    install(std::move(saved));
    return true;
}

// Trains and saves but leaves the model in use alone: the caller receives the new one in saved and
// passes it to install() when ready. saved is written only on success.
bool RowClassifier::train(const std::vector<sample_type> &rows, const std::vector<int> &labels,
                          const std::vector<int> &classes, const std::vector<std::string> &names,
                          float test_size, int num_trees, Model &saved)
{
    std::lock_guard<std::mutex> training(train_mutex);
    std::vector<double> y(labels.begin(), labels.end());
    std::vector<sample_type> X_train, X_test;
    std::vector<double> y_train, y_test;
    if (test_size > 0) {
        // Every class needs a row of its own to train on, even one the keeper has labelled
        // only once.
        RandomForestClassifier::stratified_split(rows, y, X_train, y_train, X_test, y_test,
                                                 test_size, training::kSeed, true);
        std::printf("[train] total_num=%ld train_num=%ld test_num=%ld\n", long(rows.size()),
                    long(X_train.size()), long(X_test.size()));
    } else {
        X_train = rows;
        y_train = y;
    }
    std::printf("[train] begin to train, and expect_trees=%d\n", num_trees);
    Model model;
    std::string error;
    // stratified_split() works on double labels, so they are turned back into int here. If rows
    // and labels differed in size, the split left X_train empty and fit() refuses it.
    const std::vector<int> trainLabels(y_train.begin(), y_train.end());
    if (!fit(X_train, trainLabels, classes, num_trees, model, error)) {
        std::printf("[train] train failed: %s\n", error.c_str());
        return false;
    }
    TrainingSummary trained;
    trained.samples = long(rows.size());
    trained.trainSamples = long(X_train.size());
    trained.testSamples = long(X_test.size());
    trained.trees = num_trees;
    // The report runs on the local model, so it needs no lock and no install.
    if (!X_test.empty())
        print_report(model, X_test, y_test, names, trained);
    // A model that is not on disk stays out of use: the caller keeps its class table with the
    // model in use, and the next start would load the old files.
    if (!save_row_model_files(model, error)) {
        std::printf("[train] save random-forest model failed: %s\n", error.c_str());
        return false;
    }
    saved = std::move(model);
    {
        std::unique_lock<std::shared_mutex> lock(model_mutex);
        summary = trained;
    }
    std::printf("[train] train random-forest model finished, classes=%zu trees=%d\n",
                classes.size(), num_trees);
    return true;
}

bool RowClassifier::predict(const sample_type &unscaled, Prediction &prediction)
{
    if (unscaled.size() != kRowFeatures)
        return false;
    {
        std::shared_lock<std::shared_mutex> lock(model_mutex);
        if (!current.empty()) {
            prediction = predict(current, unscaled);
            return true;
        }
    }
    // A shared lock cannot be upgraded, so it is released and the exclusive one taken. Another
    // thread may have loaded or installed a model in between, hence the second check. A failed
    // load leaves current empty, so the next call tries the files again.
    std::unique_lock<std::shared_mutex> lock(model_mutex);
    if (current.empty()) {
        Model loaded;
        std::string error;
        if (!load_row_model_files(loaded, error)) {
            std::printf("[predict] load model failure: %s\n", error.c_str());
            return false;
        }
        current = std::move(loaded);
    }
    prediction = predict(current, unscaled);
    return true;
}

TrainingSummary RowClassifier::last_training() const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return summary;
}

bool RowClassifier::has_model() const
{
    // Tells only whether a model is in memory: before the first prediction or install this is
    // false even when model files exist.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return !current.empty();
}

RowClassifier::Model RowClassifier::model() const
{
    // Returns a copy made under the lock, so a later install does not affect what the caller
    // holds.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return current;
}

void RowClassifier::install(Model &&model)
{
    // Labels, scaler and forests are replaced in one exclusive step, so a prediction sees either
    // the old model or the new one. The files are not touched; train() has written them before.
    std::unique_lock<std::shared_mutex> lock(model_mutex);
    current = std::move(model);
}
