// Training time of the service's classifier against the number of labelled rows, as a retrain
// command sees it (three samples per row, a test share of 0.2, 100 trees), and the part of it
// spent inside dlib's forest trainer on the same training split.
// Arguments: the row counts to measure (default 1000 2000 5000 10000); a first argument
// --train-only leaves out the bare trainer (for large sizes, where it doubles the time).

#include "Silently.h"
#include "classifier/RandomForestClassifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using sample_type = RandomForestClassifier::sample_type;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Labels
{
    Separable,   // classes apart on every feature, as labelled machine states usually are
    Overlapping, // classes 1 to 3 that overlap, on the very different scales of the features
    ByTime,      // given by time range, hardly following the features
};

const char *labelsName(Labels labels)
{
    switch (labels) {
    case Labels::Separable:
        return "separable";
    case Labels::Overlapping:
        return "overlapping";
    case Labels::ByTime:
        return "by time";
    }
    return "";
}

// `rows` labelled rows of three axes (three samples of ten features per row).
void makeRows(int rows, Labels kind, std::vector<std::vector<float>> &X, std::vector<int> &y)
{
    std::mt19937 generator(2026);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int row = 0; row < rows; ++row) {
        const int label = kind == Labels::ByTime ? 1 + (row * 3) / rows : 1 + row % 3;
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<float> sample(10);
            for (int i = 0; i < 10; ++i) {
                if (kind == Labels::Separable) {
                    sample[i] = float(label * (i + 1)) + 0.8f * noise(generator);
                } else {
                    const float scale = std::pow(10.0f, float(i % 5) - 2.0f);
                    const float mean = kind == Labels::ByTime ? 2.0f : float(label);
                    sample[i] = scale * (mean * (1.0f + 0.2f * axis) + 1.5f * noise(generator));
                }
            }
            X.push_back(sample);
            y.push_back(label);
        }
    }
}

// The bare trainer with the classifier's settings on the classifier's training split.
double trainerSeconds(const std::vector<std::vector<float>> &X, const std::vector<int> &y)
{
    std::vector<sample_type> samples;
    std::vector<double> labels;
    for (size_t i = 0; i < X.size(); ++i) {
        sample_type s(long(X[i].size()));
        for (long k = 0; k < s.size(); ++k)
            s(k) = X[i][size_t(k)];
        samples.push_back(s);
        labels.push_back(y[i]);
    }
    std::vector<sample_type> X_train, X_test;
    std::vector<double> y_train, y_test;
    silently([&] {
        RandomForestClassifier::stratified_split(samples, labels, X_train, y_train, X_test, y_test,
                                                 0.2f, 42);
    });
    RandomForestClassifier scaler;
    scaler.compute_scaler_params(X_train);
    const std::vector<sample_type> scaled = scaler.scale_samples(X_train);

    dlib::random_forest_regression_trainer<dlib::dense_feature_extractor> trainer;
    trainer.set_num_trees(100);
    trainer.set_min_samples_per_leaf(1);
    trainer.set_feature_subsampling_fraction(1.0 / 3.0);
    trainer.set_seed("42");
    const Clock::time_point start = Clock::now();
    const auto forest = trainer.train(scaled, y_train);
    const double seconds = secondsSince(start);
    if (forest.get_num_trees() != 100)
        std::printf("unexpected tree count %ld\n", long(forest.get_num_trees()));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    int first = 1;
    const bool trainOnly = argc > 1 && std::string(argv[1]) == "--train-only";
    if (trainOnly)
        ++first;
    for (int i = first; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 2000, 5000, 10000};

    std::printf("training: 3 samples per labelled row, test share 0.2, 100 trees, %u threads;"
                " best of 3 runs up to 2,000 rows\n",
                std::thread::hardware_concurrency());
    for (const Labels kind : {Labels::Separable, Labels::Overlapping, Labels::ByTime}) {
        std::printf("%s labels\n%8s %10s %10s %8s %10s\n", labelsName(kind), "rows", "train_s",
                    "trainer_s", "trainer%", "exponent");
        int lastRows = 0;
        double lastSeconds = 0.0;
        for (const int rows : sizes) {
            std::vector<std::vector<float>> X;
            std::vector<int> y;
            makeRows(rows, kind, X, y);
            double seconds = 1e30, inTrainer = 1e30;
            bool ok = false;
            for (int run = 0; run < (rows <= 2000 ? 3 : 1); ++run) {
                RandomForestClassifier classifier;
                const Clock::time_point start = Clock::now();
                silently([&] { ok = classifier.train(X, y, 0.2f, 100); });
                seconds = std::min(seconds, secondsSince(start));
                if (!trainOnly)
                    inTrainer = std::min(inTrainer, trainerSeconds(X, y));
            }
            char exponent[32] = "-";
            if (lastRows > 0)
                std::snprintf(exponent, sizeof exponent, "%.2f",
                              std::log(seconds / lastSeconds) / std::log(double(rows) / lastRows));
            if (trainOnly)
                std::printf("%8d %10.2f %10s %8s %10s%s\n", rows, seconds, "-", "-", exponent,
                            ok ? "" : "  (train failed)");
            else
                std::printf("%8d %10.2f %10.2f %7.0f%% %10s%s\n", rows, seconds, inTrainer,
                            100.0 * inTrainer / seconds, exponent, ok ? "" : "  (train failed)");
            std::fflush(stdout);
            lastRows = rows;
            lastSeconds = seconds;
        }
    }
    return 0;
}
