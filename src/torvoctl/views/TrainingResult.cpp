// train's closing lines, with the class table's names where the class model was trained.

#include "torvoctl/views/TrainingResult.h"

#include "classifier/RowClassifier.h"
#include "log/LogText.h"
#include "store/FeatureStore.h"

#include <QStringList>

#include <cstdio>

namespace {

// Prints the closing lines of a training run to standard output, in an order that depends on the
// model kind. The summary line combines row and tree counts from the database or the model's
// record with the caller's headline. For a class model, the label counts in the feature table are
// then matched against the class table, which also supplies the names shown beside labels. Recall
// and the caveat about the test share come last, and only when the headline carries an accuracy.
QString classTitle(const Training &t, int label)
{
    const LabelClass *c = findClass(t.classes, label);
    // The name is filled in last, so a percent sign in it is not taken for a placeholder.
    return c ? QString("%1 %2").arg(label).arg(QString::fromUtf8(visibleText(c->name.toUtf8())))
             : QString::number(label);
}

// The classes the class model was trained on (the table's classes with labelled rows), and the
// labelled rows that take no part.
void printClasses(const Training &t)
{
    FeatureTableSummary summary;
    QString error;
    // A failed summary drops only the class lines; the error text is not printed and the caller
    // carries on.
    if (!summarizeFeatureTable(t.paths.db, summary, error))
        return;
    QStringList used, unused;
    for (const LabelClass &c : t.classes) {
        // A class with no entry in the summary counts as 0 rows and so lands in the unused list.
        const qint64 rows = summary.perLabel.value(c.label);
        (rows > 0 ? used : unused)
            << QString("%1 (level %2, %3 rows)").arg(classTitle(t, c.label)).arg(c.alarm).arg(rows);
    }
    std::printf("classes: %s\n", used.join(", ").toUtf8().constData());
    if (!unused.isEmpty())
        std::printf("classes without labelled rows, not trained: %s\n",
                    unused.join(", ").toUtf8().constData());
    qint64 outside = 0;
    QStringList labels;
    // Label 0 is not counted as labelled. With counts 0:50, 2:10, 7:4 and only class 2 in the
    // table, this reports 4 rows and label 7.
    for (auto it = summary.perLabel.cbegin(); it != summary.perLabel.cend(); ++it)
        if (it.key() != 0 && !findClass(t.classes, it.key())) {
            outside += it.value();
            labels << QString::number(it.key());
        }
    if (outside > 0)
        std::printf("%lld labelled rows take no part: their labels (%s) are not in the class "
                    "table\n",
                    static_cast<long long>(outside), labels.join(", ").toUtf8().constData());
}

} // namespace

void printTrained(const Training &t, const TrainingHeadline &h, long trees, long features)
{
    const bool byClass = t.kind == ModelFileStatus::Classes;
    QString error;
    qint64 rows = labelledRows(t.paths.db, error);
    ModelRecord record;
    // The model's record, if it arrives, overrides both the database count and the caller's tree
    // count.
    if (byClass && awaitRecord(t, record)) {
        rows = record.labelledRows;
        trees = record.trees;
    }
    // A negative count means the database could not supply one, so the count held in the training
    // state stands in.
    QString line = QString("trained from %1 labelled rows").arg(rows < 0 ? t.labelled : rows);
    if (!h.split.isEmpty())
        line += " (" + h.split + ")";
    line += byClass ? QString(": one forest of %1 trees per class over the row's %2 features in "
                              "%3 s")
                          .arg(trees)
                          .arg(RowClassifier::kRowFeatures)
                          .arg(t.clock.elapsed() / 1000.0, 0, 'f', 1)
                    : QString(": %1 trees over %2 features in %3 s")
                          .arg(trees)
                          .arg(features)
                          .arg(t.clock.elapsed() / 1000.0, 0, 'f', 1);
    line += h.accuracy.isEmpty()
                ? QString("; test accuracy: see the service's training report (journalctl -u "
                          "TorvoCalculation, or --report-from FILE)")
                : QString(", test accuracy %1").arg(h.accuracy);
    std::printf("%s\n", line.toUtf8().constData());
    if (byClass)
        printClasses(t);
    // Recall and the caveat below both describe the test share, so without an accuracy neither is
    // printed.
    if (h.accuracy.isEmpty())
        return;
    QStringList recall;
    // One call fills all four places in a single pass, so class names containing percent signs
    // stay intact.
    for (const TrainingHeadline::Recall &r : h.recall)
        recall << QString("%1 %2 (%3/%4)")
                      .arg(byClass ? classTitle(t, r.label) : QString::number(r.label), r.share,
                           r.hits, r.total);
    if (!recall.isEmpty())
        std::printf("recall per class in that test share: %s\n",
                    recall.join(", ").toUtf8().constData());
    if (byClass)
        std::printf("that test share is one file per row, but rows of one machine sit on both "
                    "sides; torvoctl evaluate --group target tests on machines left out\n");
    else
        std::printf("that test share holds axis samples of rows whose other axes were trained "
                    "on, so it is optimistic; torvoctl evaluate --group target tests on machines "
                    "left out\n");
}
