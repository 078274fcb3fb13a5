// The classifier's model: its forest and scaler, their accessors, and predictions, which load
// the model files when no forest is in memory.

#include "classifier/RandomForestClassifier.h"

#include "classifier/ModelFiles.h"
#include "classifier/SampleScaling.h"
#include "log/Logging.h"

#include <algorithm>
#include <cstdio>

namespace {

using sample_type = RandomForestClassifier::sample_type;
using forest_type = RandomForestClassifier::forest_type;
using sample_scaling::compute_scaler;
using sample_scaling::scale_all;
using sample_scaling::scale_with;
using sample_scaling::to_sample;

} // namespace

// Values below 1 are raised to 1, so a feature_dim of 0 or -3 becomes 1.
RandomForestClassifier::RandomForestClassifier(int feature_dim, int num_classes)
    : feature_dim(std::max(1, feature_dim)), num_classes(std::max(1, num_classes))
{
}

std::vector<RandomForestClassifier::sample_type>
RandomForestClassifier::convert_to_dlib_format(const std::vector<std::vector<float>> &rows) const
{
    int dim;
    {
        // The lock covers only the copy of feature_dim. All rows are converted to that one length,
        // even if a load changes the member meanwhile.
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
    // Exclusive, because predictions read the scaler under the shared lock and must not see a mean
    // and deviation from different fits.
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
    // One lock for the whole batch, so all samples are scaled with the same mean and deviation,
    // which separate scale_sample calls would not ensure.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scale_all(samples, scaler_mean, scaler_std, feature_dim);
}

// Uses the scaler and forest held in this object and takes no lock. The sample must not be scaled
// yet, since that happens here.
double RandomForestClassifier::fitted_model::predict(const sample_type &unscaled) const
{
    const int dim = int(scaler_mean.size());
    return forest(scale_with(unscaled, scaler_mean, scaler_std, dim));
}

// A result of -1 also stands for failure; callers that must tell the two apart use the overload
// returning bool.
double RandomForestClassifier::predict(const std::vector<float> &sample)
{
    double value = -1;
    return predict(sample, value) ? value : -1;
}

// Returns false and leaves value untouched when the model does not load or the sample has the
// wrong length.
bool RandomForestClassifier::predict(const std::vector<float> &sample, double &value)
{
    std::shared_lock<std::shared_mutex> shared(model_mutex);
    std::unique_lock<std::shared_mutex> exclusive(model_mutex, std::defer_lock);
    // Zero trees means no forest is in memory. A sample of the wrong length does not start a load.
    if (sample.size() == size_t(feature_dim) && rf_model.get_num_trees() == 0) {
        // A shared_mutex cannot be upgraded: asking for the exclusive lock while holding the
        // shared one would deadlock. The exclusive lock is then kept until the prediction is done.
        shared.unlock();
        exclusive.lock();
        // Another caller may have loaded the model while this one waited.
        if (rf_model.get_num_trees() == 0) {
            // Loaded into locals, so a failed load leaves the members as they were and the next
            // call tries again.
            forest_type forest;
            std::vector<double> mean, deviation;
            std::string error;
            if (!load_model_files(forest, mean, deviation, error)) {
                printf("[%s] load model failure: %s\n", __func__, error.c_str());
                TORVO_LOG("load model failure:--------------");
                return false;
            }
            rf_model = std::move(forest);
            scaler_mean = std::move(mean);
            scaler_std = std::move(deviation);
            // The files decide the length from now on. Built for 10 features with files of 12, the
            // sample of 10 that caused the load is refused below, and later samples of 12 pass.
            feature_dim = int(scaler_mean.size());
        }
    }
    // Checked again after a load, which may have changed feature_dim.
    if (sample.size() != size_t(feature_dim)) {
        printf("invalid param: sample_size=%ld feature_dim=%d\n", long(sample.size()), feature_dim);
        TORVO_LOG("invalid param: sample_size-------sample.size:{}--------feature_dim{}",
                  sample.size(), feature_dim);
        return false;
    }
    value =
        rf_model(scale_with(to_sample(sample, feature_dim), scaler_mean, scaler_std, feature_dim));
    return true;
}

std::vector<double>
RandomForestClassifier::predict_batch(const std::vector<std::vector<float>> &samples)
{
    std::vector<double> results;
    results.reserve(samples.size());
    // Result i belongs to sample i, with -1 for a refused one. Each call locks for itself, so the
    // model may change between two rows.
    for (const auto &row : samples)
        results.push_back(predict(row));
    return results;
}

TrainingSummary RandomForestClassifier::last_training() const
{
    // The summary has its own mutex, so reading it does not wait for a load that holds
    // model_mutex.
    std::lock_guard<std::mutex> lock(summary_mutex);
    return summary;
}

int RandomForestClassifier::get_feature_dim() const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return feature_dim;
}

int RandomForestClassifier::get_num_classes() const
{
    return num_classes;
}

size_t RandomForestClassifier::get_num_trees() const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return rf_model.get_num_trees();
}

std::vector<double> RandomForestClassifier::get_scaler_mean() const
{
    // Returned as a copy made under the lock. The mean and deviation come from two calls, so a
    // load in between can make them differ in origin.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scaler_mean;
}

std::vector<double> RandomForestClassifier::get_scaler_std() const
{
    std::shared_lock<std::shared_mutex> lock(model_mutex);
    return scaler_std;
}
