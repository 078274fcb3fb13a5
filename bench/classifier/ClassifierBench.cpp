// Training, prediction and model-load figures for the random-forest classifier.
// Writes the scaled training set (train_X.f64, train_y.f64) into the working directory
// for the scikit-learn comparison of run.sh, and ends with "train_seconds=<median>".

#include "Silently.h"
#include "classifier/RandomForestClassifier.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using sample_type = RandomForestClassifier::sample_type;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// For an even count this is the upper of the two middle values: the 20 load times give the
// eleventh smallest, the 5 training runs the third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 3,000 rows of three axes each: 9,000 samples of ten features, four overlapping classes,
// features on very different scales as envelope features are.
void makeTrainingSet(std::vector<std::vector<float>> &X, std::vector<int> &y)
{
    // The fixed seed repeats the same samples on every run, so that timings and the checksum can
    // be compared between runs.
    std::mt19937 generator(2024);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int row = 0; row < 3000; ++row) {
        // Labels cycle through 0 to 3, which gives each class 750 rows, or 2250 samples.
        const int label = row % 4;
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<float> sample(10);
            for (int i = 0; i < 10; ++i) {
                // The scales run from 0.01 to 100 and repeat after five features. For label 2 on
                // axis 1 the centre lies at 2 * 1.2 = 2.4 scales with a noise deviation of 1.5
                // scales, wide enough for neighbouring classes to overlap.
                const float scale = std::pow(10.0f, float(i % 5) - 2.0f);
                sample[i] = scale * (float(label) * (1.0f + 0.2f * axis) + 1.5f * noise(generator));
            }
            X.push_back(sample);
            y.push_back(label);
        }
    }
}

// Writes the bare element bytes without a header, so a reader must know the type and the row
// width. The temporary stream closes the file at the end of the statement.
template <typename T> void writeRaw(const char *path, const std::vector<T> &values)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(values.data()),
               std::streamsize(values.size() * sizeof(T)));
}

} // namespace

int main()
{
    std::vector<std::vector<float>> X;
    std::vector<int> y;
    makeTrainingSet(X, y);
    const int trees = 100;
    const int runs = 5;

    // The bare trainer gets exactly the scaled training share that train() builds.
    RandomForestClassifier prepare;
    std::vector<sample_type> X_train, X_test;
    std::vector<double> y_train, y_test;
    silently([&] {
        const std::vector<double> labels(y.begin(), y.end());
        // The 0.2 share has to equal the one given to classifier.train() below, or the two timings
        // would cover different amounts of data.
        RandomForestClassifier::stratified_split(prepare.convert_to_dlib_format(X), labels, X_train,
                                                 y_train, X_test, y_test, 0.2f, 42);
    });
    // The parameters come from the training share alone, so the test samples do not influence the
    // scaling. They must be computed before scale_samples() is called on the same object.
    prepare.compute_scaler_params(X_train);
    const std::vector<sample_type> scaled = prepare.scale_samples(X_train);

    std::vector<double> flat;
    // Samples are laid end to end, ten values each, in the order of y_train, so sample i starts at
    // element 10 * i.
    for (const sample_type &x : scaled)
        flat.insert(flat.end(), x.begin(), x.end());
    writeRaw("train_X.f64", flat);
    writeRaw("train_y.f64", y_train);

    dlib::random_forest_regression_trainer<dlib::dense_feature_extractor> bare;
    bare.set_num_trees(trees);
    bare.set_min_samples_per_leaf(1);
    bare.set_feature_subsampling_fraction(1.0 / 3.0);
    bare.set_seed("42");
    bare.be_verbose();

    // Alternate the two so load on the shared machine hits both alike.
    RandomForestClassifier classifier;
    std::vector<double> ours, bareTimes;
    for (int run = 0; run < runs; ++run) {
        silently([&] {
            // The clock is read inside the lambda, so redirecting the output is not part of either
            // time.
            auto start = Clock::now();
            classifier.train(X, y, 0.2f, trees);
            ours.push_back(secondsSince(start));
            start = Clock::now();
            const auto forest = bare.train(scaled, y_train);
            bareTimes.push_back(secondsSince(start));
        });
    }
    printf("training set: %zu rows x 3 axes = %zu samples, %zu train / %zu test, %d trees, "
           "%u hardware threads\n",
           X.size() / 3, X.size(), X_train.size(), X_test.size(), trees,
           std::thread::hardware_concurrency());
    printf("train() incl. convert, split, scale, save, evaluate: median %.3f s (min %.3f s)\n",
           median(ours), *std::min_element(ours.begin(), ours.end()));
    printf("bare dlib trainer on the same scaled data:           median %.3f s (min %.3f s)\n",
           median(bareTimes), *std::min_element(bareTimes.begin(), bareTimes.end()));
    // A ratio of 1.10 means that everything train() does around growing the forest costs another
    // tenth of the bare time.
    printf("overhead ratio train()/bare: %.3f (goal <= 1.15)\n", median(ours) / median(bareTimes));

    // Uses the forest left by the last training run. Here the clock starts outside silently(), so
    // the redirection is included in the figure.
    auto start = Clock::now();
    silently([&] { classifier.evaluate(X_test, y_test); });
    printf("  of which evaluate() on the %zu test samples: %.1f ms\n", X_test.size(),
           secondsSince(start) * 1e3);

    const int passes = 20;
    start = Clock::now();
    // Summing the predictions and printing the sum gives them a use, so the compiler cannot drop
    // the calls being timed.
    double sink = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (const auto &row : X)
            sink += classifier.predict(row);
    // 20 passes over 9000 samples average the time over 180000 calls.
    const double perPredict = secondsSince(start) / double(passes * X.size());
    printf("predict (100 trees): %.2f us per call (%d x %zu calls, checksum %.1f)\n",
           perPredict * 1e6, passes, X.size(), sink);

    std::vector<double> loads;
    for (int run = 0; run < 20; ++run) {
        // Needs a new object in each round, because only the first predict() of a classifier loads
        // the model. The files come from the training above, so this part must follow it.
        RandomForestClassifier fresh;
        start = Clock::now();
        const double value = fresh.predict(X[0]);
        loads.push_back(secondsSince(start));
        // The labels run from 0 to 3, so a negative value cannot be a regular prediction and is
        // taken as a failed load.
        if (value < 0) {
            printf("first-use load failed\n");
            return 1;
        }
    }
    // Opening at the end makes tellg() return the file size.
    std::ifstream model("rf_model.dat", std::ios::binary | std::ios::ate);
    printf("first-use load from files + one predict: median %.2f ms (rf_model.dat %ld KiB)\n",
           median(loads) * 1e3, long(model.tellg()) / 1024);
    printf("train_seconds=%.6f\n", median(ours));
    return 0;
}
