// Training the per-file class model (one sample of thirty features per row, one forest per
// class) against the per-axis model on the same labelled rows (three samples per row, one
// forest), and one file's prediction by each. Four classes, a test share of 0.2, 100 trees.
// Arguments: the row counts (default 1000 5000 10000).

#include "Silently.h"
#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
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

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 5000, 10000};
    std::printf("class model against per-axis model: 4 classes, test share 0.2, 100 trees, %u "
                "threads\n%8s %12s %12s %8s %14s %14s\n",
                std::thread::hardware_concurrency(), "rows", "per_axis_s", "per_file_s", "ratio",
                "axis_pred_us", "file_pred_us");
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
        std::printf("%8d %12.2f %12.2f %8.2f %14.1f %14.1f%s%s\n", rows, axisSeconds, rowSeconds,
                    rowSeconds / axisSeconds, axisMicros, rowMicros,
                    axisOk ? "" : "  (per-axis failed)", rowOk ? "" : "  (per-file failed)");
        std::fflush(stdout);
        if (sink == 1e300)
            std::puts("");
    }
    return 0;
}
