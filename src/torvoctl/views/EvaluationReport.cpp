// What every form of the evaluation report shares: the names of the classes, the alarm view and
// the lines that say what was evaluated and how.

#include "torvoctl/views/EvaluationReport.h"

#include "log/LogText.h"

#include <QStringList>

// Supplies the wording and the alarm counts that the output forms draw on. The report keeps
// references to the setup and the outcome, so both must outlive it. className() and classList()
// look labels up in the class table and fall back to the bare number, AlarmView::of() folds a
// confusion matrix into alarm counts, and evaluated() and grouping() phrase what was run.
EvaluationReport::EvaluationReport(const EvaluationSetup &setup,
                                   const CrossValidation::Outcome &outcome)
    : setup(setup), outcome(outcome)
{
}

QString EvaluationReport::className(int label, const QList<LabelClass> &classes)
{
    const LabelClass *c = findClass(classes, label);
    // The name is put in last, so a percent sign followed by a digit in it is not taken for a
    // place marker.
    return c ? QString("%1 %2").arg(label).arg(QString::fromUtf8(visibleText(c->name.toUtf8())))
             : QString::number(label);
}

QString EvaluationReport::classList(const std::vector<int> &labels,
                                    const QList<LabelClass> &classes)
{
    QStringList names;
    for (int c : labels) {
        const LabelClass *k = findClass(classes, c);
        names << (k ? QString("%1 (level %2)").arg(className(c, classes)).arg(k->alarm)
                    : className(c, classes));
    }
    return names.join(", ");
}

QString EvaluationReport::number(double v)
{
    return QString::number(v, 'f', 4);
}

AlarmView AlarmView::of(const ClassScores &files, const QList<LabelClass> &classes)
{
    AlarmView v;
    // A label the table lacks counts as level 0, so with an empty table every file is quiet.
    const auto level = [&](int label) {
        const LabelClass *c = findClass(classes, label);
        return c ? c->alarm : 0;
    };
    for (int truth : files.classes())
        for (int predicted : files.classes()) {
            const long n = files.count(truth, predicted);
            const int want = level(truth), got = level(predicted);
            // Each cell of the matrix goes to one side by its true level. If a level-2 class has 3
            // files decided as level 1, 1 as level 0 and 6 as level 2, alarming grows by 10,
            // missedLower by 3 and missedNone by 1. A level above the true one is not a miss.
            if (want == 0) {
                v.quiet += n;
                v.falseAlarms += got > 0 ? n : 0;
                continue;
            }
            v.alarming += n;
            if (got == 0)
                v.missedNone += n;
            else if (got < want)
                v.missedLower += n;
        }
    return v;
}

QString EvaluationReport::evaluated() const
{
    QString s = QString("%1 labelled rows of classes %2")
                    .arg(setup.rows)
                    .arg(classList(setup.labels, setup.classes));
    if (!setup.filters.isEmpty())
        s += " (" + setup.filters + ")";
    return s;
}

QString EvaluationReport::grouping() const
{
    if (byModelFiles())
        return QString("decided by the model files in %1").arg(setup.modelDir);
    if (setup.grouping == "holdout")
        return QString("trained on rows before %1, tested on those at or after it (%2)")
            .arg(setup.holdoutAfter, setup.timeField);
    // Any grouping other than those tested before reads as a split by day, so a new kind needs its
    // own case here.
    const QString by = setup.grouping == "row"      ? QString("by row")
                       : setup.grouping == "target" ? QString("by target")
                                                    : "by UTC day of " + setup.timeField;
    return QString("%1 folds %2").arg(setup.folds).arg(by);
}
