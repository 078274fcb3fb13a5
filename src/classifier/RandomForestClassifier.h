#pragma once

#include <dlib/matrix.h>
#include <dlib/random_forest.h>

#include "classifier/TrainingSummary.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// Random-forest regressor over class numbers: standardises each feature with the
// training set's mean and deviation, keeps both beside the forest and in three model
// files of the working directory ("rf_model.dat", "scaler_mean.dat", "scaler_std.dat").
//
// Safe for concurrent use: predictions share the model, a training builds its forest
// aside and swaps it in with the scaler in one short exclusive step, and trainings
// never overlap.
class RandomForestClassifier
{
public:
    using sample_type = dlib::matrix<double, 0, 1>;
    using forest_type = dlib::random_forest_regression_function<dlib::dense_feature_extractor>;

    // Values below 1 are raised to 1.
    explicit RandomForestClassifier(int feature_dim = 10, int num_classes = 4);

    // One sample per row holding its first feature_dim values widened to double.
    // Requires every row to hold at least feature_dim values (shorter rows are zero-filled).
    std::vector<sample_type>
    convert_to_dlib_format(const std::vector<std::vector<float>> &rows) const;
    // Sets the scaler from the samples' mean and sample deviation; no samples: unchanged.
    void compute_scaler_params(const std::vector<sample_type> &samples);
    // (x - mean) / std per feature. Requires a scaler and a sample of feature_dim values.
    sample_type scale_sample(const sample_type &x) const;
    std::vector<sample_type> scale_samples(const std::vector<sample_type> &samples) const;
    // Splits per label so every label gives at least one sample to the test set, except that
    // with keepOnlySamples a label's only sample stays in training (a model that needs a
    // sample of every label to train on); deterministic for a given seed. Prints the achieved
    // test share.
    static void stratified_split(const std::vector<sample_type> &X, const std::vector<double> &y,
                                 std::vector<sample_type> &X_train, std::vector<double> &y_train,
                                 std::vector<sample_type> &X_test, std::vector<double> &y_test,
                                 float test_size, uint32_t seed, bool keepOnlySamples = false);

    // Trains num_trees trees on the labelled rows (test_size of them held out for
    // evaluation, 0 for none), installs forest and scaler and writes the model files.
    // True when a forest was trained and saved; otherwise the model in use is unchanged.
    // Runs select_training_rows, fit and the install, in that order.
    bool train(const std::vector<std::vector<float>> &X, const std::vector<int> &y, float test_size,
               int num_trees);

    // A forest with the scaler it was trained behind, not (yet) installed in a classifier.
    struct fitted_model
    {
        forest_type forest;
        std::vector<double> scaler_mean;
        std::vector<double> scaler_std;

        // The forest's unrounded output for one unscaled sample of scaler_mean.size() values.
        double predict(const sample_type &unscaled) const;
    };

    // The rows train() learns from, as samples of feature_dim values with their labels: rows
    // holding nan or inf and rows of another length are dropped wherever they stand (each kind
    // with a "[train] drop" line, and one service-log line with the counts). Ensures: false,
    // with train()'s "[train]" line printed, when X is empty, differs from y in size, or keeps
    // no row (no row of feature_dim values: the X[0] line); the classifier is never changed.
    bool select_training_rows(const std::vector<std::vector<float>> &X, const std::vector<int> &y,
                              std::vector<sample_type> &samples, std::vector<double> &labels) const;
    // Standardises X_train and trains num_trees trees on it with the service's settings (one
    // sample per leaf at least, a third of the features per split, training::kSeed; dlib's progress
    // lines when verbose). Requires: samples of equal length, num_trees >= 1. Ensures: true with
    // model set, or false with error set (empty X_train or a trainer failure). Prints nothing
    // else, touches no classifier and no file, so it may run beside predictions and trainings.
    static bool fit(const std::vector<sample_type> &X_train, const std::vector<double> &y_train,
                    int num_trees, bool verbose, fitted_model &model, std::string &error);
    // train()'s last step: writes the three model files, then swaps model in as this
    // classifier's forest and scaler. False with error set when a file could not be written;
    // the model in use then stays.
    bool install_and_save(fitted_model &&model, std::string &error);
    // Prints per-class accuracy and the confusion matrix of the model on unscaled samples.
    void evaluate(const std::vector<sample_type> &X_test, const std::vector<double> &y_test) const;

    // The forest's unrounded output for one row of feature_dim values, or -1 on failure.
    // Loads the model files when no forest is in memory.
    double predict(const std::vector<float> &sample);
    // As predict(), false instead of -1: no model could be loaded or the row has another length.
    bool predict(const std::vector<float> &sample, double &value);
    std::vector<double> predict_batch(const std::vector<std::vector<float>> &samples);

    // The last successful train()'s counts and test-share figures.
    TrainingSummary last_training() const;

    int get_feature_dim() const;
    int get_num_classes() const;
    size_t get_num_trees() const;
    std::vector<double> get_scaler_mean() const;
    std::vector<double> get_scaler_std() const;

private:
    forest_type rf_model;
    std::vector<double> scaler_mean;
    std::vector<double> scaler_std;
    int feature_dim;
    int num_classes;

    // Guards the five fields above: shared by predictions, exclusive for installs and loads.
    mutable std::shared_mutex model_mutex;
    // Keeps trainings apart without holding model_mutex while trees are built.
    std::mutex train_mutex;
    // Written by train() and evaluate(), read by last_training().
    mutable std::mutex summary_mutex;
    mutable TrainingSummary summary;
};
