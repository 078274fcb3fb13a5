// The evaluation report as text: the setup, the time spent and each level's figures and confusion
// matrix, with the alarm view for the class model.

#include "torvoctl/views/EvaluationReport.h"

#include <algorithm>
#include <vector>

namespace {

using Level = CrossValidation::Level;

// Writes the report for reading, as UTF-8 lines appended to one byte array. text() goes from the
// setup to how the rows were divided, the model, the folds, the notes and the time spent, and then
// prints the results. Those come from levelText(), called once for the class model, followed by
// the alarm view, and twice for the per-axis model, for samples and for files. The order of the
// calls is the order on the page.
void appendf(QByteArray &out, const QString &text)
{
    out += text.toUtf8();
}

// Prints a level in three parts: the overall figures, a table with a line per class, and the
// confusion matrix. unit heads the support column and columns says what the matrix columns stand
// for, so the same code serves samples, files and both models.
void levelText(QByteArray &out, const Level &level, const char *unit, const char *columns,
               const QList<LabelClass> &classes)
{
    const ClassScores &s = level.all;
    appendf(out, QString("Accuracy: %1 (%2 of %3)\n")
                     .arg(EvaluationReport::number(s.accuracy()))
                     .arg(s.correct())
                     .arg(s.total()));
    appendf(out, QString("Balanced accuracy: %1 (the mean recall of the classes)\n")
                     .arg(EvaluationReport::number(s.balancedAccuracy())));
    // A range needs at least two folds. The two results of minmax_element point into the folds
    // vector, so it must not change before they are printed.
    if (level.perFold.size() > 1) {
        std::vector<double> folds;
        for (const ClassScores &f : level.perFold)
            folds.push_back(f.accuracy());
        const auto [lo, hi] = std::minmax_element(folds.begin(), folds.end());
        QStringList each;
        for (double a : folds)
            each << EvaluationReport::number(a);
        appendf(out, QString("Fold accuracy: %1 to %2 (%3)\n")
                         .arg(EvaluationReport::number(*lo), EvaluationReport::number(*hi),
                              each.join(' ')));
    }
    const std::vector<int> shown = s.classes();
    // The first column is at least 6 wide and grows to the longest class name: a name of 14
    // characters makes it 14. The negative width below aligns it to the left, while the figures
    // keep positive widths and align to the right.
    int width = 6;
    for (int c : shown)
        width = std::max(width, int(EvaluationReport::className(c, classes).size()));
    // The widths 8, 10, 8 and 8 are repeated in the class lines below; change them together or the
    // columns drift apart.
    appendf(out, QString("\n%1 %2 %3 %4 %5\n")
                     .arg("Class", -width)
                     .arg(unit, 8)
                     .arg("Precision", 10)
                     .arg("Recall", 8)
                     .arg("F1", 8));
    for (int c : shown)
        appendf(out, QString("%1 %2 %3 %4 %5\n")
                         .arg(EvaluationReport::className(c, classes), -width)
                         .arg(s.support(c), 8)
                         .arg(EvaluationReport::number(s.precision(c)), 10)
                         .arg(EvaluationReport::number(s.recall(c)), 8)
                         .arg(EvaluationReport::number(s.f1(c)), 8));
    // The eight blanks stand over the row heads, since "true " takes five characters and the label
    // is padded to three. Each column after that is a space and seven characters wide, in the head
    // and in the rows.
    appendf(
        out,
        QString("\nConfusion matrix (rows: true class, columns: %1)\n%2").arg(columns).arg("", 8));
    // className() is called without the table here and in the row heads, so it gives the bare
    // label, which fits the narrow columns where a name would not.
    for (int p : shown)
        appendf(out, QString(" %1").arg(EvaluationReport::className(p), 7));
    out += '\n';
    for (int c : shown) {
        appendf(out, QString("true %1").arg(EvaluationReport::className(c), -3));
        for (int p : shown)
            appendf(out, QString(" %1").arg(s.count(c, p), 7));
        out += '\n';
    }
}

} // namespace

// Used for the class model, where a sample is a whole file and the count of samples is therefore
// the count of rows. The two kinds of left-out rows get a line each, and only when there are some.
QString EvaluationReport::leftOutText() const
{
    QString out =
        QString("Samples: %1, one per file (its three axes side by side)\n").arg(setup.rows);
    long outside = 0;
    QStringList labels;
    // Sums the rows while collecting the labels, so 3 rows of label 7 and 2 of label 9 read as 5
    // rows with the labels 7, 9.
    for (const auto &[label, n] : setup.outsideTable) {
        outside += n;
        labels << QString::number(label);
    }
    if (outside > 0)
        out += QString("Left out: %1 labelled rows whose labels (%2) are not in the class table\n")
                   .arg(outside)
                   .arg(labels.join(", "));
    if (setup.rowsLeftOut > 0)
        out += QString("Left out: %1 rows without ten finite features on every axis, as training "
                       "leaves them out\n")
                   .arg(setup.rowsLeftOut);
    return out;
}

QByteArray EvaluationReport::text() const
{
    QByteArray out;
    appendf(out, QString("Database: %1\n").arg(setup.db));
    appendf(out, QString("Evaluated: %1\n").arg(evaluated()));
    if (byClass()) {
        appendf(out, leftOutText());
    } else {
        appendf(out, QString("Samples: %1, one per axis").arg(setup.samples));
        if (setup.samplesLeftOut > 0)
            appendf(out,
                    QString(", %1 left out as training leaves them out").arg(setup.samplesLeftOut));
        out += '\n';
    }
    // The three cases exclude each other and the model files come first, because nothing is
    // trained then and neither a split nor a seed applies. With a holdout, setup.rows covers both
    // sides, so 100 rows with 70 before the limit leave 30 tested.
    if (byModelFiles())
        appendf(out,
                QString("Model files: %1 (the newest training: %2), nothing trained\n")
                    .arg(setup.modelDir, setup.trainedAt.isEmpty() ? QString("no record")
                                                                   : setup.trainedAt + " UTC"));
    else if (setup.grouping == "holdout")
        appendf(out, QString("Held out: %1; %2 rows trained, %3 tested\n")
                         .arg(grouping())
                         .arg(setup.trainRows)
                         .arg(setup.rows - setup.trainRows));
    else
        appendf(out, QString("Split: %1%2, stratified, seed %3\n")
                         .arg(grouping(), setup.grouping == "row"
                                              ? QString(" (the three axes of a row in one fold)")
                                              : QString(" (each whole in one fold)"))
                         .arg(setup.seed));
    // The choice of sentence follows two questions, whether the model files decided and whether
    // there is a class table. The number of trees is named only where this run trained the
    // forests.
    if (byModelFiles())
        appendf(out, byClass() ? QString("Model: the service's class model (rf_classes.dat), the "
                                         "highest score deciding the file's class, as the service "
                                         "decides\n")
                               : QString("Model: the service's per-axis forest (rf_model.dat), "
                                         "the alarm type decided from the three axes as the "
                                         "service decides\n"));
    else if (byClass())
        appendf(out, QString("Model: the service's class model: per class a forest of %1 trees "
                             "over the row's 30 features, the highest score decides the file's "
                             "class\n")
                         .arg(CrossValidation::kTrees));
    else
        appendf(
            out,
            QString("Forest of %1 trees as the service trains it\n").arg(CrossValidation::kTrees));
    // foldRows is read with the same index, so it must have at least as many entries as
    // foldGroups. Folds without named groups are skipped but keep their number, so the next one
    // printed is still called by its own.
    for (size_t k = 0; k < setup.foldGroups.size(); ++k) {
        const QStringList &g = setup.foldGroups[k];
        if (g.isEmpty())
            continue;
        // At most eight groups are listed: a fold of 12 targets shows the first eight and then ",
        // ... (12 in all)", which keeps the line short.
        appendf(out,
                QString("Fold %1 tests %2 rows: %3%4\n")
                    .arg(k + 1)
                    .arg(setup.foldRows[k])
                    .arg(QStringList(g.mid(0, 8)).join(", "))
                    .arg(g.size() > 8 ? QString(", ... (%1 in all)").arg(g.size()) : QString()));
    }
    for (const QString &note : setup.notes)
        appendf(out, "Note: " + note + "\n");
    // Percent per second of the whole run, or 0 when no time was measured, which avoids a division
    // by zero. For 40 s it is 2.5, so 30 s of training are 75 % and 4 s of prediction 10 %.
    const double share = setup.seconds > 0 ? 100.0 / setup.seconds : 0.0;
    // Taken as the difference, so the three times add up to the total: of those 40 s, 6 s or 15 %
    // remain.
    const double rest = setup.seconds - outcome.trainingSeconds - outcome.predictionSeconds;
    appendf(out, QString("Time: %1 s: %2 s in the trainer (%3 %), %4 s in the forests' "
                         "predictions (%5 %), %6 s the rest (%7 %)\n")
                     .arg(setup.seconds, 0, 'f', 2)
                     .arg(outcome.trainingSeconds, 0, 'f', 2)
                     .arg(share * outcome.trainingSeconds, 0, 'f', 1)
                     .arg(outcome.predictionSeconds, 0, 'f', 2)
                     .arg(share * outcome.predictionSeconds, 0, 'f', 1)
                     .arg(rest, 0, 'f', 2)
                     .arg(share * rest, 0, 'f', 1));

    // The class model has results per file only, so this branch prints one level and the alarm
    // view and then returns.
    if (byClass()) {
        out += "\nPer file, by class (the class the service's class model decides)\n";
        levelText(out, outcome.files, "Files", "class decided", setup.classes);
        // Uses the matrix just printed, so its rows can be checked against the alarm lines. With
        // 200 rows of level 0 and 5 of them raising an alarm, the rate reads 0.0250.
        const AlarmView v = AlarmView::of(outcome.files.all, setup.classes);
        out += "\nAlarm view (the alarm level of the class decided against the true class's)\n";
        appendf(out, QString("False alarms: %1 of %2 rows of level 0 raise an alarm (%3)\n")
                         .arg(v.falseAlarms)
                         .arg(v.quiet)
                         .arg(number(v.falseAlarmRate())));
        // The first count is the sum of the last two, and the rate divides it by the rows of level
        // 1 or more, not by all rows.
        appendf(out, QString("Missed alarms: %1 of %2 rows of level 1 or more raise a lower "
                             "level (%3): %4 a lower alarm, %5 none\n")
                         .arg(v.missed())
                         .arg(v.alarming)
                         .arg(number(v.missedRate()))
                         .arg(v.missedLower)
                         .arg(v.missedNone));
        return out;
    }
    out += "\nPer axis sample (as the service's training report counts them)\n";
    levelText(out, outcome.samples, "Samples", "predicted class", setup.classes);
    out += "\nPer file (the alarm type the service decides from the three axes)\n";
    // Printed before the file figures because it explains why their total can be smaller than the
    // number of rows evaluated.
    if (outcome.filesLeftOut > 0)
        appendf(out, QString("Files left out: %1 (an axis that training leaves out)\n")
                         .arg(outcome.filesLeftOut));
    levelText(out, outcome.files, "Files", "alarm type", setup.classes);
    return out;
}
