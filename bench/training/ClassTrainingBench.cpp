// Training the per-file class model (one sample of thirty features per row, one forest per
// class) against the per-axis model on the same labelled rows (three samples per row, one
// forest), and one file's prediction by each. Four classes, a test share of 0.2, 100 trees.
// Beside them the class model's forests as dlib's own trainer grew them before (one forest per
// class on the same training rows), and whether both predict the same on every row.
// Arguments: [--threads N] (default 4: the machine is shared) [--no-before] (leaves out dlib's
// trainer, whose time grows with the square of the rows) and the row counts (default 1000 5000
// 10000).

#include "Silently.h"
#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "classifier/SampleScaling.h"
#include "classifier/TrainingConstants.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Four overlapping classes on features of very different scales, as real rows are.
void makeRows(int rows, std::vector<std::vector<float>> &axisX, std::vector<int> &axisY,
              std::vector<RowClassifier::sample_type> &rowX, std::vector<int> &rowY)
{
    std::mt19937 generator(2026);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int row = 0; row < rows; ++row) {
        const int label = 1 + row % 4;
        RowClassifier::sample_type sample(RowClassifier::kRowFeatures);
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<float> features(10);
            for (int i = 0; i < 10; ++i) {
                const float scale = std::pow(10.0f, float(i % 5) - 2.0f);
                features[size_t(i)] =
                    scale * (float(label) * (1.0f + 0.2f * float(axis)) + 1.5f * noise(generator));
                sample(axis * 10 + i) = double(features[size_t(i)]);
            }
            axisX.push_back(features);
            axisY.push_back(label);
        }
        rowX.push_back(sample);
        rowY.push_back(label);
    }
}

// The class model's forests grown by dlib's trainer, as the class model trained before, on the
// rows RowClassifier::train trains on; the seconds, and how many rows' scores differ from model's.
double dlibSeconds(const std::vector<RowClassifier::sample_type> &rowX,
                   const std::vector<int> &rowY, const RowClassifier::Model &model, long &differing)
{
    std::vector<RowClassifier::sample_type> X_train, X_test;
    std::vector<double> y_train, y_test;
    silently([&] {
        RandomForestClassifier::stratified_split(
            rowX, std::vector<double>(rowY.begin(), rowY.end()), X_train, y_train, X_test, y_test,
            0.2f, training::kSeed, true);
    });
    const Clock::time_point start = Clock::now();
    std::vector<RandomForestClassifier::fitted_model> forests(model.labels.size());
    for (size_t k = 0; k < model.labels.size(); ++k) {
        std::vector<double> target;
        for (double label : y_train)
            target.push_back(int(label) == model.labels[k] ? 1.0 : 0.0);
        std::string error;
        if (!RandomForestClassifier::fit(X_train, target, 100, false, forests[k], error))
            std::printf("dlib's trainer failed: %s\n", error.c_str());
    }
    const double seconds = secondsSince(start);
    differing = 0;
    for (const RowClassifier::sample_type &row : rowX) {
        const RowClassifier::sample_type scaled = sample_scaling::scale_with(
            row, model.mean, model.deviation, RowClassifier::kRowFeatures);
        for (size_t k = 0; k < forests.size(); ++k)
            if (forests[k].forest(scaled) != model.forests[k](scaled)) {
                ++differing;
                break;
            }
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    int threads = 4;
    bool before = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (arg == "--no-before")
            before = false;
        else
            sizes.push_back(std::atoi(arg.c_str()));
    }
    if (sizes.empty())
        sizes = {1000, 5000, 10000};
    // Read by dlib's thread pool when the first training makes it.
    setenv("DLIB_NUM_THREADS", std::to_string(threads).c_str(), 1);
    std::printf("class model against per-axis model: 4 classes, test share 0.2, 100 trees, %d of "
                "%u threads\n%8s %12s %12s %8s %12s %9s %14s %14s\n",
                threads, std::thread::hardware_concurrency(), "rows", "per_axis_s", "per_file_s",
                "ratio", "dlib_file_s", "differing", "axis_pred_us", "file_pred_us");
    for (const int rows : sizes) {
        std::vector<std::vector<float>> axisX;
        std::vector<int> axisY, rowY;
        std::vector<RowClassifier::sample_type> rowX;
        makeRows(rows, axisX, axisY, rowX, rowY);

        RandomForestClassifier perAxis;
        Clock::time_point start = Clock::now();
        bool axisOk = false, rowOk = false;
        silently([&] { axisOk = perAxis.train(axisX, axisY, 0.2f, 100); });
        const double axisSeconds = secondsSince(start);

        RowClassifier perFile;
        start = Clock::now();
        silently([&] {
            rowOk = perFile.train(rowX, rowY, {1, 2, 3, 4}, {"a", "b", "c", "d"}, 0.2f, 100);
        });
        const double rowSeconds = secondsSince(start);

        // A file's prediction: three per-axis calls, or one class-model call.
        const int repeats = 2000;
        double sink = 0;
        start = Clock::now();
        for (int i = 0; i < repeats; ++i)
            for (int axis = 0; axis < 3; ++axis)
                sink += perAxis.predict(axisX[size_t(3 * (i % rows) + axis)]);
        const double axisMicros = 1e6 * secondsSince(start) / repeats;
        start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            RowClassifier::Prediction p;
            perFile.predict(rowX[size_t(i % rows)], p);
            sink += p.label;
        }
        const double rowMicros = 1e6 * secondsSince(start) / repeats;
        long differing = -1;
        const double dlib =
            before && rowOk ? dlibSeconds(rowX, rowY, perFile.model(), differing) : -1.0;
        char dlibText[32] = "-", differingText[32] = "-";
        if (dlib >= 0) {
            std::snprintf(dlibText, sizeof dlibText, "%.2f", dlib);
            std::snprintf(differingText, sizeof differingText, "%ld", differing);
        }
        std::printf("%8d %12.2f %12.2f %8.2f %12s %9s %14.1f %14.1f%s%s\n", rows, axisSeconds,
                    rowSeconds, rowSeconds / axisSeconds, dlibText, differingText, axisMicros,
                    rowMicros, axisOk ? "" : "  (per-axis failed)",
                    rowOk ? "" : "  (per-file failed)");
        std::fflush(stdout);
        if (sink == 1e300)
            std::puts("");
    }
    return 0;
}
