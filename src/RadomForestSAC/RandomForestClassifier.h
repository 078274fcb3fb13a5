#pragma once

#include <dlib/matrix.h>
#include <dlib/random_forest.h>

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
    // Splits per label so every label gives at least one sample to the test set;
    // deterministic for a given seed. Prints the achieved test share.
    static void stratified_split(const std::vector<sample_type> &X, const std::vector<double> &y,
                                 std::vector<sample_type> &X_train, std::vector<double> &y_train,
                                 std::vector<sample_type> &X_test, std::vector<double> &y_test,
                                 float test_size, uint32_t seed);

    // Trains num_trees trees on the labelled rows (test_size of them held out for
    // evaluation, 0 for none), installs forest and scaler and writes the model files.
    // True when a forest was trained and saved; on a training failure the model is unchanged.
    bool train(const std::vector<std::vector<float>> &X, const std::vector<int> &y, float test_size,
               int num_trees);
    // Prints per-class accuracy and the confusion matrix of the model on unscaled samples.
    void evaluate(const std::vector<sample_type> &X_test, const std::vector<double> &y_test) const;

    // The forest's unrounded output for one row of feature_dim values, or -1 on failure.
    // Loads the model files when no forest is in memory.
    double predict(const std::vector<float> &sample);
    std::vector<double> predict_batch(const std::vector<std::vector<float>> &samples);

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
};
