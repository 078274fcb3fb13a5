// The evaluation report as CSV: one figure a line (level,figure,fold,class,predicted,value).

#include "torvoctl/views/EvaluationReport.h"

#include "torvoctl/views/TextForms.h"

#include <utility>

namespace {

using Level = CrossValidation::Level;

// One figure as a CSV line: level,figure,fold,class,predicted,value.
void csvLine(QByteArray &out, const char *level, const char *figure, const QString &fold,
             const QString &cls, const QString &predicted, const QString &value)
{
    out += level;
    out += ',';
    out += figure;
    // Only these four fields pass through appendCsvField(); level and figure are written as they
    // are, so they must stay plain names without commas or quotes.
    for (const QString *field : {&fold, &cls, &predicted, &value}) {
        out += ',';
        cli::appendCsvField(out, *field);
    }
    out += '\n';
}

// Writes one level's figures in long form, with its name in the first column so that the sample
// and file levels can share the same figure names. Figures of the whole level leave fold and class
// empty, and the later ones fill just the columns they depend on.
void levelCsv(QByteArray &out, const char *name, const Level &level)
{
    const ClassScores &s = level.all;
    csvLine(out, name, "accuracy", "", "", "", QString::number(s.accuracy(), 'g', 10));
    csvLine(out, name, "balanced_accuracy", "", "", "",
            QString::number(s.balancedAccuracy(), 'g', 10));
    csvLine(out, name, "correct", "", "", "", QString::number(s.correct()));
    csvLine(out, name, "total", "", "", "", QString::number(s.total()));
    // Folds are numbered from 1 here, as in the fold_rows lines, so the two can be joined on the
    // fold column.
    for (size_t k = 0; k < level.perFold.size(); ++k)
        csvLine(out, name, "fold_accuracy", QString::number(k + 1), "", "",
                QString::number(level.perFold[k].accuracy(), 'g', 10));
    // The class column holds the bare label; the names come once, in the class_name lines that
    // csv() writes for a class table.
    for (int c : s.classes()) {
        const QString k = QString::number(c);
        csvLine(out, name, "precision", "", k, "", QString::number(s.precision(c), 'g', 10));
        csvLine(out, name, "recall", "", k, "", QString::number(s.recall(c), 'g', 10));
        csvLine(out, name, "f1", "", k, "", QString::number(s.f1(c), 'g', 10));
        csvLine(out, name, "support", "", k, "", QString::number(s.support(c)));
    }
    // Every pair gets a line, zero counts too, so three classes give nine lines and the matrix can
    // be rebuilt without guessing gaps.
    for (int c : s.classes())
        for (int p : s.classes())
            csvLine(out, name, "confusion", "", QString::number(c), QString::number(p),
                    QString::number(s.count(c, p)));
}

} // namespace

// Writes the lines about the whole run first, then splits by model: the per-axis model ends with
// its two levels, the class model goes on with its table, its file level and the alarm figures.
QByteArray EvaluationReport::csv() const
{
    // The column order here must match the order in which csvLine() appends its arguments.
    QByteArray out = "level,figure,fold,class,predicted,value\n";
    csvLine(out, "all", "grouping", "", "", "", setup.grouping);
    if (byModelFiles()) {
        csvLine(out, "all", "model_dir", "", "", "", setup.modelDir);
        csvLine(out, "all", "trained_at", "", "", "", setup.trainedAt);
    }
    csvLine(out, "all", "folds", "", "", "", QString::number(setup.folds));
    csvLine(out, "all", "rows", "", "", "", QString::number(setup.rows));
    csvLine(out, "all", "samples", "", "", "", QString::number(setup.samples));
    // Both counts belong to the per-axis model; the class model reports rows_left_out further down
    // instead.
    if (!byClass()) {
        csvLine(out, "all", "samples_left_out", "", "", "", QString::number(setup.samplesLeftOut));
        csvLine(out, "all", "files_left_out", "", "", "", QString::number(outcome.filesLeftOut));
    }
    for (size_t k = 0; k < setup.foldRows.size(); ++k)
        csvLine(out, "all", "fold_rows", QString::number(k + 1), "", "",
                QString::number(setup.foldRows[k]));
    // Times are fixed to three decimals, while accuracies and rates keep ten significant digits
    // for further calculation.
    csvLine(out, "all", "seconds", "", "", "", QString::number(setup.seconds, 'f', 3));
    csvLine(out, "all", "training_seconds", "", "", "",
            QString::number(outcome.trainingSeconds, 'f', 3));
    csvLine(out, "all", "prediction_seconds", "", "", "",
            QString::number(outcome.predictionSeconds, 'f', 3));
    // The per-axis report ends in this branch, so what follows may rely on a class table with at
    // least one entry.
    if (!byClass()) {
        levelCsv(out, "sample", outcome.samples);
        levelCsv(out, "file", outcome.files);
        return out;
    }
    csvLine(out, "all", "model", "", "", "", "classes");
    for (const LabelClass &c : setup.classes) {
        csvLine(out, "all", "class_name", "", QString::number(c.label), "", c.name);
        csvLine(out, "all", "class_alarm", "", QString::number(c.label), "",
                QString::number(c.alarm));
    }
    // One line per label, in ascending order as the map keeps them, and none when every label is
    // in the table; the total is left to the reader.
    for (const auto &[label, n] : setup.outsideTable)
        csvLine(out, "all", "rows_not_in_class_table", "", QString::number(label), "",
                QString::number(n));
    csvLine(out, "all", "rows_left_out", "", "", "", QString::number(setup.rowsLeftOut));
    levelCsv(out, "file", outcome.files);
    // The counts come from the file level over all folds, the same matrix as the confusion lines
    // just written. missed_alarms is the sum of missed_lower and missed_none, so adding all three
    // would count each miss twice.
    const AlarmView v = AlarmView::of(outcome.files.all, setup.classes);
    const std::pair<const char *, QString> figures[] = {
        {"level0_rows", QString::number(v.quiet)},
        {"false_alarms", QString::number(v.falseAlarms)},
        {"false_alarm_rate", QString::number(v.falseAlarmRate(), 'g', 10)},
        {"alarm_rows", QString::number(v.alarming)},
        {"missed_alarms", QString::number(v.missed())},
        {"missed_lower", QString::number(v.missedLower)},
        {"missed_none", QString::number(v.missedNone)},
        {"missed_alarm_rate", QString::number(v.missedRate(), 'g', 10)}};
    for (const auto &[figure, value] : figures)
        csvLine(out, "alarm", figure, "", "", "", value);
    return out;
}
