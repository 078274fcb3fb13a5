// The report of a training's test share: per-class accuracy and the confusion matrix, printed
// and kept in the training summary.

#include "classifier/RandomForestClassifier.h"

#include "classifier/SampleScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <dlib/threads.h>

namespace {

using sample_type = RandomForestClassifier::sample_type;
using sample_scaling::scale_all;

// Round half away from zero, then clamp to 0 ... num_classes.
int clamped_class(double value, int num_classes)
{
    // NaN fails the comparison, so the negated test sends it to class 0 along with the negatives,
    // before the cast to int. With num_classes = 4, 2.5 gives 3, 0.4 gives 0 and 7.2 gives 4.
    const double rounded = std::round(value);
    if (!(rounded > 0))
        return 0;
    return rounded > num_classes ? num_classes : int(rounded);
}

// Appends while the text is at most 510 bytes and never lets it pass 511.
struct ReportText
{
    char buffer[512] = {};
    size_t length = 0;

    void append(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (length > 510)
            return;
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the whole text would have had, which can exceed the room
        // left, so length is capped at 511, the place of the terminating zero. At length 500, a
        // text of 20 characters stores 11 and length becomes 511, not 520.
        const int written = vsnprintf(buffer + length, sizeof(buffer) - length, format, args);
        va_end(args);
        if (written > 0)
            length = std::min(length + size_t(written), sizeof(buffer) - 1);
    }
};

} // namespace

void RandomForestClassifier::evaluate(const std::vector<sample_type> &X_test,
                                      const std::vector<double> &y_test) const
{
    printf("[%s] Evaluate the train performance on X_test\n", __func__);
    // Held to the end, so forest and scaler belong to one model even when an install is waiting.
    // summary_mutex is taken inside it further down; code needing both must keep that order.
    std::shared_lock<std::shared_mutex> lock(model_mutex);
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
    // Each index writes its own slot of outputs, so the threads need no lock. The counters below
    // are shared and are filled in a plain loop afterwards.
    dlib::parallel_for(0, long(scaled.size()), [&](long i) { outputs[i] = rf_model(scaled[i]); });
    const int bound = num_classes + 1;
    // One class more than num_classes, because clamped_class() can return num_classes itself. The
    // matrix is flat with a row per true class: with num_classes = 4, truth 2 and prediction 3
    // land at 2 * 5 + 3 = 13.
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
        std::lock_guard<std::mutex> lock(summary_mutex);
        // Only accuracy and recall are written; the counts train() set before this call stay. A
        // class without a test sample gets no recall entry, which also avoids a division by zero.
        summary.accuracy = double(hits) / double(scaled.size());
        summary.recall.clear();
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
    for (int c = 0; c < num_classes; ++c) {
        matrix.append("真实 %d: ", c);
        for (int p = 0; p < num_classes; ++p)
            matrix.append("%3d ", confusion[size_t(c) * bound + p]);
        matrix.append("\n");
    }
    printf("[%s] %s\n", __func__, matrix.buffer);
}
