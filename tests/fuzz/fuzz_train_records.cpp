// Feature texts as read back from the feature table, turned into a training set and trained on.
// Each input line is one row: "Label|x|y|z" (the texts of the three axes), missing parts empty.
#include "FuzzSupport.h"
#include "classifier/RandomForestClassifier.h"
#include "store/TrainingSamples.h"

#include <QFile>

#include <cmath>

namespace {
constexpr int kTrees = 3;

// Each input line becomes one record, blank ones too, so even an empty input yields one record
// with label 0 and three empty texts.
QList<SACRecord> parseRecords(const uint8_t *data, size_t size)
{
    QList<SACRecord> records;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    for (const QString &line : text.split('\n')) {
        const QStringList parts = line.split('|');
        SACRecord record;
        // toInt gives 0 for text that is no number, and value() gives an empty string for a
        // missing part, so no malformed line is rejected here.
        record.Label = parts.value(0).toInt();
        record.x = parts.value(1);
        record.y = parts.value(2);
        record.z = parts.value(3);
        records.append(record);
    }
    return records;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceOutput();
    enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<SACRecord> records = parseRecords(data, size);
    // One sample and label stand in the lists beforehand, to show that DealRecord appends rather
    // than overwrites.
    std::vector<std::vector<float>> samples = {{1.0f}};
    std::vector<int> labels = {7};
    DealRecord(records, samples, labels);
    FUZZ_CHECK(samples.size() == 1 + 3 * size_t(records.size()) && labels.size() == samples.size(),
               "%d records gave %zu samples and %zu labels", int(records.size()), samples.size(),
               labels.size());
    FUZZ_CHECK(samples[0] == std::vector<float>{1.0f} && labels[0] == 7,
               "what was there before was changed");
    for (size_t i = 1; i < samples.size(); ++i) {
        const SACRecord &record = records[int((i - 1) / 3)];
        // Undoes the layout of three samples per row, in the order x, y, z, after the one at index
        // 0: i = 5 gives row 4 / 3 = 1 and axis 4 % 3 = 1, the y text of the second row.
        const QString &axis = (i - 1) % 3 == 0 ? record.x : (i - 1) % 3 == 1 ? record.y : record.z;
        FUZZ_CHECK(labels[i] == record.Label, "sample %zu has label %d, its row %d", i, labels[i],
                   record.Label);
        // An upper bound only, as parts may be dropped: "1,2,3" has two commas and may give at
        // most three values.
        FUZZ_CHECK(samples[i].size() <= size_t(axis.count(',') + 1),
                   "a text of %d parts gave %zu values", int(axis.count(',') + 1),
                   samples[i].size());
    }
    // The marker sample has a single value and belongs to no row, so it must not reach the
    // training; both lists lose their first entry to stay paired.
    samples.erase(samples.begin());
    labels.erase(labels.begin());

    // A model left by an earlier input would satisfy the exists check below even if this training
    // wrote nothing.
    QFile::remove("rf_model.dat");
    RandomForestClassifier classifier;
    // Refusing the samples is a valid outcome; the checks that follow hold only for a training
    // that reports success.
    if (!classifier.train(samples, labels, 0.2f, kTrees))
        return 0;
    FUZZ_CHECK(classifier.get_num_trees() == size_t(kTrees), "trained %zu trees",
               classifier.get_num_trees());
    FUZZ_CHECK(QFile::exists("rf_model.dat"), "a successful training wrote no model file");
    for (const std::vector<float> &sample : samples) {
        // Texts of other lengths can be among the samples, but only those with ten values are put
        // to predict.
        if (sample.size() != 10)
            continue;
        const double prediction = classifier.predict(sample);
        FUZZ_CHECK(std::isfinite(prediction), "prediction %g after training", prediction);
    }
    return 0;
}
