#pragma once

#include "classifier/RandomForestClassifier.h"
#include "classifier/TrainingSummary.h"

#include <shared_mutex>
#include <string>
#include <vector>

// The classifier used once the keeper has named classes: one sample per file, its three axes'
// ten features side by side, and one regression forest per class trained on 1 for that class
// and 0 for the rest. The predicted class is the one whose forest scores highest; averaging
// class numbers, as the per-axis model does, would invent classes between the labelled ones.
// Its model lives in "rf_classes.dat" (labels and forests), "row_scaler_mean.dat" and
// "row_scaler_std.dat" of the working directory.
//
// Safe for concurrent use in the same way as RandomForestClassifier.
class RowClassifier
{
public:
    static constexpr int kAxisFeatures = 10;
    static constexpr int kRowFeatures = 3 * kAxisFeatures;

    using sample_type = RandomForestClassifier::sample_type;
    using forest_type = RandomForestClassifier::forest_type;

    struct Model
    {
        std::vector<int> labels;          // one per forest, in the class table's order
        std::vector<forest_type> forests; // forests[i] scores labels[i]
        std::vector<double> mean;         // kRowFeatures values
        std::vector<double> deviation;

        bool empty() const { return forests.empty(); }
    };

    struct Prediction
    {
        int label = 0;              // 0: no model
        double score = 0;           // the winning forest's output
        std::vector<double> scores; // one per model label, in its order
    };

    // The row's sample, or false when an axis has not kAxisFeatures finite values.
    static bool row_sample(const std::vector<float> &x, const std::vector<float> &y,
                           const std::vector<float> &z, sample_type &sample);

    // Fits one forest per class on rows (unscaled, kRowFeatures each) with the service's
    // trainer settings; the scaler comes from these rows. Requires: rows.size() ==
    // labels.size(). Ensures: true with model set, or false with error set (no rows, fewer
    // than two classes, a class without a row, or a trainer failure).
    static bool fit(const std::vector<sample_type> &rows, const std::vector<int> &labels,
                    const std::vector<int> &classes, int num_trees, Model &model,
                    std::string &error);
    // Requires: a non-empty model and a sample of kRowFeatures values.
    static Prediction predict(const Model &model, const sample_type &unscaled);

    // Splits rows as the per-axis training does (stratified, seed 42; a class's only row stays
    // for training), fits, prints the same report per class name, writes the model's files and
    // installs it. names[i] names classes[i]. True when a model was trained and saved;
    // otherwise the model in use stays.
    bool train(const std::vector<sample_type> &rows, const std::vector<int> &labels,
               const std::vector<int> &classes, const std::vector<std::string> &names,
               float test_size, int num_trees);
    // As train(), leaving the saved model in `saved` for the caller to install together with
    // what belongs to it; the model in use stays.
    bool train(const std::vector<sample_type> &rows, const std::vector<int> &labels,
               const std::vector<int> &classes, const std::vector<std::string> &names,
               float test_size, int num_trees, Model &saved);

    // The class of one file; loads the model files when none is in memory. False when there is
    // no usable model or the sample has not kRowFeatures values.
    bool predict(const sample_type &unscaled, Prediction &prediction);

    // The last successful train()'s counts and test-share figures (per row).
    TrainingSummary last_training() const;

    bool has_model() const;
    Model model() const;
    void install(Model &&model);

private:
    Model current;
    TrainingSummary summary;
    mutable std::shared_mutex model_mutex;
    std::mutex train_mutex;
};
