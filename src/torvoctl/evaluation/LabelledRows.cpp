// Reading the labelled rows for evaluate: per axis as the service's training selects them, or per
// row for the class model, with the rows each leaves out counted.

#include "torvoctl/evaluation/LabelledRows.h"

#include "torvoctl/access/StdoutCapture.h"
#include "torvoctl/cli/Cli.h"

#include "store/ClassTable.h"
#include "store/FeatureStore.h"
#include "store/TrainingSamples.h"

#include "store/StoredLabel.h"

#include <set>

namespace evaluate {

namespace {

// A labelled row as the class model's training takes it. Ensures: true when it takes part.
bool takeClassRow(const Request &r, int label, const QByteArray *axes[3], CrossValidation::Row &row,
                  Loaded &out)
{
    // Tested before the features are parsed, so a row with a label outside the table counts in
    // outsideTable and never in rowsLeftOut as well.
    if (!findClass(r.classes, label)) {
        ++out.outsideTable[label];
        return false;
    }
    RowClassifier::sample_type sample;
    if (!RowClassifier::row_sample(parseFeatureText(QString::fromUtf8(*axes[0]), false),
                                   parseFeatureText(QString::fromUtf8(*axes[1]), false),
                                   parseFeatureText(QString::fromUtf8(*axes[2]), false), sample)) {
        ++out.rowsLeftOut;
        return false;
    }
    // No axis is selected separately here; all three are marked because loadRows takes a row as
    // usable only when at least one axis is kept.
    row.kept[0] = row.kept[1] = row.kept[2] = true;
    out.rowSamples.push_back(sample);
    return true;
}

} // namespace

// On false nothing has been appended to rows or rowSamples. A caller that adds target and time
// only on true, as loadRows does, keeps all these vectors matching index for index.
bool takeRow(const Request &r, RandomForestClassifier &classifier, qint64 id, int label,
             const QByteArray *axes[3], Loaded &out)
{
    CrossValidation::Row row;
    row.id = id;
    row.label = label;
    if (!r.classes.isEmpty() && !takeClassRow(r, label, axes, row, out))
        return false;
    // Each axis goes through the selection as a list of one sample, so one can be dropped while
    // the others stay. The row is appended even if all three are dropped; it then adds 3 to
    // samplesLeftOut and has no axis kept.
    for (int a = 0; a < 3 && r.classes.isEmpty(); ++a) {
        std::vector<CrossValidation::sample_type> kept;
        std::vector<double> labels;
        row.kept[a] = classifier.select_training_rows(
            {parseFeatureText(QString::fromUtf8(*axes[a]), false)}, {label}, kept, labels);
        if (row.kept[a])
            row.axes[a] = kept.front();
        else
            ++out.samplesLeftOut;
    }
    out.rows.push_back(row);
    return true;
}

int noRows(const Request &r, bool byClass)
{
    return cli::fail(cli::Unreachable,
                     QString("evaluate: no usable labelled rows %1 %2 (label rows first%3)")
                         .arg(r.filters.isEmpty() ? "in" : "match the filters in", r.paths.db,
                              byClass ? QString(", with labels of the class table") : QString()));
}

bool loadRows(const Request &r, Loaded &out, int &exitCode)
{
    RandomForestClassifier classifier;
    out.numClasses = classifier.get_num_classes();
    QString error;
    bool read;
    {
        // The service's selection prints its "[train] drop" lines; the tool's output stays clean.
        StdoutCapture quiet;
        // The callback returns true for taken and skipped rows alike; what a skipped row leaves
        // behind is at most a count in `out`.
        read = forEachFeatureRow(
            r.paths.db, r.filter,
            [&](const FeatureRow &f) {
                // An unsound label is counted before the label's value is looked at. Label 0 marks
                // a row that is not labelled, so it is passed over without a count.
                if (!f.labelSound) {
                    ++out.unsoundLabels;
                    return true;
                }
                if (f.Label == 0)
                    return true;
                // These point into f and are good only during this callback; takeRow parses the
                // texts at once and keeps no pointer.
                const QByteArray *axes[3] = {&f.x, &f.y, &f.z};
                if (!takeRow(r, classifier, f.id, f.Label, axes, out))
                    return true;
                // Building a QByteArray from pointer and size copies the bytes, so the entries do
                // not depend on the storage behind f once the callback is over.
                out.targets.emplace_back(f.target.constData(), f.target.size());
                const QByteArray &t = r.timeField == "created_at" ? f.created_at : f.StartTime;
                out.times.emplace_back(t.constData(), t.size());
                return true;
            },
            error);
    }
    if (!read) {
        exitCode = cli::fail(cli::Unreachable, "evaluate: " + error);
        return false;
    }
    if (out.unsoundLabels > 0)
        cli::warn({QString("evaluate: %1 rows take no part: their Label is not %2")
                       .arg(out.unsoundLabels)
                       .arg(kLabelRange)});
    // Having rows is not enough: those with no axis kept offer nothing to train on, so if all are
    // like that the load fails as if none had matched.
    std::set<int> labels;
    for (const CrossValidation::Row &row : out.rows)
        if (row.kept[0] || row.kept[1] || row.kept[2])
            labels.insert(row.label);
    if (labels.empty()) {
        exitCode = noRows(r, !r.classes.isEmpty());
        return false;
    }
    return true;
}

} // namespace evaluate
