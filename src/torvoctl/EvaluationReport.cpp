/*
 * Turns the scores of one evaluation run into a readable text, a JSON document, a CSV table or a
 * PNG chart. The constructor takes the setup and the outcome; text(), json(), csv() and draw()
 * each work from those two alone, and being const they don't depend on one another's order.
 * byClass() picks between two shapes: a class model judged per file with an alarm view, or a
 * per-axis model judged per sample and per file. The helpers levelText, levelJson and levelCsv
 * write one such level of scores, and AlarmView::of folds the file-level confusion counts into
 * false and missed alarms.
 */
#include "EvaluationReport.h"

#include "Cli.h"

#include "LogText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

using Level = CrossValidation::Level;

// Fixed four decimals keep the score columns of the text aligned, so 2 of 3 reads 0.6667. The CSV
// formats its scores separately, with ten significant digits.
QString number(double v)
{
    return QString::number(v, 'f', 4);
}

// Only a label found in the class table gets its alarm level appended. With label 3 in the table
// at level 2 and label 7 not in it, the list reads "3 name (level 2), 7".
QString classList(const std::vector<int> &labels, const QList<LabelClass> &classes)
{
    QStringList names;
    for (int c : labels) {
        const LabelClass *k = findClass(classes, c);
        names << (k ? QString("%1 (level %2)")
                          .arg(EvaluationReport::className(c, classes))
                          .arg(k->alarm)
                    : EvaluationReport::className(c, classes));
    }
    return names.join(", ");
}

// Does no formatting of its own, so percent signs in text are written as they are. Placeholders
// must be filled in by the caller.
void appendf(QByteArray &out, const QString &text)
{
    out += text.toUtf8();
}

// unit heads the support column and columns says what the matrix columns hold, so one routine
// serves samples and files as well as decided classes and alarm types.
void levelText(QByteArray &out, const Level &level, const char *unit, const char *columns,
               const QList<LabelClass> &classes)
{
    const ClassScores &s = level.all;
    appendf(out, QString("Accuracy: %1 (%2 of %3)\n")
                     .arg(number(s.accuracy()))
                     .arg(s.correct())
                     .arg(s.total()));
    appendf(out, QString("Balanced accuracy: %1 (the mean recall of the classes)\n")
                     .arg(number(s.balancedAccuracy())));
    // With a single fold the range would only repeat the accuracy, so it is left out. The size
    // check also guarantees that minmax_element has elements to point at.
    if (level.perFold.size() > 1) {
        std::vector<double> folds;
        for (const ClassScores &f : level.perFold)
            folds.push_back(f.accuracy());
        // lo and hi are iterators into folds, so folds must not change before they are printed
        // below.
        const auto [lo, hi] = std::minmax_element(folds.begin(), folds.end());
        QStringList each;
        for (double a : folds)
            each << number(a);
        appendf(out, QString("Fold accuracy: %1 to %2 (%3)\n")
                         .arg(number(*lo), number(*hi), each.join(' ')));
    }
    const std::vector<int> shown = s.classes();
    // The name column grows to the longest class name but never falls below six characters, enough
    // for the heading "Class".
    int width = 6;
    for (int c : shown)
        width = std::max(width, int(EvaluationReport::className(c, classes).size()));
    // A negative field width pads on the right, which left-aligns the names, while positive widths
    // right-align the numbers. The widths 8, 10, 8 and 8 must match those of the rows below.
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
                         .arg(number(s.precision(c)), 10)
                         .arg(number(s.recall(c)), 8)
                         .arg(number(s.f1(c)), 8));
    // The empty string padded to 8 indents the heading over the row labels: "true " takes five
    // characters and the label is padded to three. Each column after that is one space and seven
    // characters, in the heading and in the rows alike.
    appendf(
        out,
        QString("\nConfusion matrix (rows: true class, columns: %1)\n%2").arg(columns).arg("", 8));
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

// Scores are stored as unrounded numbers, unlike in the text. The caller may still add keys to the
// returned object, as json() does for the file level.
QJsonObject levelJson(const Level &level, const QList<LabelClass> &table)
{
    const ClassScores &s = level.all;
    QJsonObject o;
    o["accuracy"] = s.accuracy();
    o["balanced_accuracy"] = s.balancedAccuracy();
    // QJsonValue has constructors for int, qint64 and double, so a long count is converted
    // explicitly. Whole numbers stay exact in a double up to 2 to the power of 53.
    o["correct"] = double(s.correct());
    o["total"] = double(s.total());
    QJsonArray folds;
    for (const ClassScores &f : level.perFold)
        folds.append(f.accuracy());
    o["fold_accuracy"] = folds;
    QJsonArray classes, names, counts;
    for (int c : s.classes()) {
        QJsonObject k;
        k["class"] = c;
        // The name includes the label number, as in "3 name", because className puts it in front.
        // The class key holds the bare number for programs to match on.
        k["name"] = EvaluationReport::className(c, table);
        k["precision"] = s.precision(c);
        k["recall"] = s.recall(c);
        k["f1"] = s.f1(c);
        k["support"] = double(s.support(c));
        classes.append(k);
        names.append(c);
        // Rows and columns follow the same class order, which is stored beside them: counts[i][j]
        // is the number with true class classes[i] that were predicted as classes[j].
        QJsonArray row;
        for (int p : s.classes())
            row.append(double(s.count(c, p)));
        counts.append(row);
    }
    o["classes"] = classes;
    o["confusion"] = QJsonObject{{"classes", names}, {"counts", counts}};
    return o;
}

// One figure as a CSV line: level,figure,fold,class,predicted,value.
void csvLine(QByteArray &out, const char *level, const char *figure, const QString &fold,
             const QString &cls, const QString &predicted, const QString &value)
{
    // level and figure are written without passing through appendCsvField, so callers must pass
    // plain words free of commas and quotes. The other four can hold free text, such as class
    // names.
    out += level;
    out += ',';
    out += figure;
    for (const QString *field : {&fold, &cls, &predicted, &value}) {
        out += ',';
        cli::appendCsvField(out, *field);
    }
    out += '\n';
}

// One figure per line keeps the column set fixed however many classes or folds there are. Columns
// that don't apply to a figure stay empty.
void levelCsv(QByteArray &out, const char *name, const Level &level)
{
    const ClassScores &s = level.all;
    csvLine(out, name, "accuracy", "", "", "", QString::number(s.accuracy(), 'g', 10));
    csvLine(out, name, "balanced_accuracy", "", "", "",
            QString::number(s.balancedAccuracy(), 'g', 10));
    csvLine(out, name, "correct", "", "", "", QString::number(s.correct()));
    csvLine(out, name, "total", "", "", "", QString::number(s.total()));
    // Folds are numbered from 1 here, as in the text and the JSON, while the vector counts from 0.
    for (size_t k = 0; k < level.perFold.size(); ++k)
        csvLine(out, name, "fold_accuracy", QString::number(k + 1), "", "",
                QString::number(level.perFold[k].accuracy(), 'g', 10));
    for (int c : s.classes()) {
        const QString k = QString::number(c);
        csvLine(out, name, "precision", "", k, "", QString::number(s.precision(c), 'g', 10));
        csvLine(out, name, "recall", "", k, "", QString::number(s.recall(c), 'g', 10));
        csvLine(out, name, "f1", "", k, "", QString::number(s.f1(c), 'g', 10));
        csvLine(out, name, "support", "", k, "", QString::number(s.support(c)));
    }
    // Writes the full square of class pairs, zero counts included. Two cases of true class 3
    // predicted as 5 give a line with class 3, predicted 5 and value 2.
    for (int c : s.classes())
        for (int p : s.classes())
            csvLine(out, name, "confusion", "", QString::number(c), QString::number(p),
                    QString::number(s.count(c, p)));
}

} // namespace

// In each initializer the outer name is the member and the inner one the constructor's parameter.
EvaluationReport::EvaluationReport(const EvaluationSetup &setup,
                                   const CrossValidation::Outcome &outcome)
    : setup(setup), outcome(outcome)
{
}

// A label missing from the table is shown as its bare number, so callers need not check for it
// first. The name goes through visibleText as UTF-8 bytes and is converted back, because this
// string ends up in reports and in the chart.
QString EvaluationReport::className(int label, const QList<LabelClass> &classes)
{
    const LabelClass *c = findClass(classes, label);
    return c ? QString("%1 %2").arg(label).arg(QString::fromUtf8(visibleText(c->name.toUtf8())))
             : QString::number(label);
}

// Compares alarm levels rather than classes, so a wrong class with the same level counts as no
// error here. Four files of a level 0 class decided as level 2 add 4 to quiet and to falseAlarms;
// three files of level 2 decided as level 1 add 3 to alarming and to missedLower.
AlarmView AlarmView::of(const ClassScores &files, const QList<LabelClass> &classes)
{
    AlarmView v;
    // A label that is not in the class table counts as level 0, that is, as raising no alarm.
    const auto level = [&](int label) {
        const LabelClass *c = findClass(classes, label);
        return c ? c->alarm : 0;
    };
    for (int truth : files.classes())
        for (int predicted : files.classes()) {
            const long n = files.count(truth, predicted);
            const int want = level(truth), got = level(predicted);
            // Level 0 truths can only produce false alarms, so they leave the loop body here and
            // never reach the missed counts.
            if (want == 0) {
                v.quiet += n;
                v.falseAlarms += got > 0 ? n : 0;
                continue;
            }
            v.alarming += n;
            // Zero has to be tested first, since it is also below want. That keeps the two missed
            // counts apart. A level equal to or above the true one counts as alarming but not as
            // missed.
            if (got == 0)
                v.missedNone += n;
            else if (got < want)
                v.missedLower += n;
        }
    return v;
}

// Shared by the text report and the chart's page title, so both describe the data in the same
// words.
QString EvaluationReport::evaluated() const
{
    QString s = QString("%1 labelled rows of classes %2")
                    .arg(setup.rows)
                    .arg(classList(setup.labels, setup.classes));
    if (!setup.filters.isEmpty())
        s += " (" + setup.filters + ")";
    return s;
}

// Used for the class model only, where a sample is a whole file and the sample count is therefore
// the row count.
QString EvaluationReport::leftOutText() const
{
    QString out =
        QString("Samples: %1, one per file (its three axes side by side)\n").arg(setup.rows);
    long outside = 0;
    QStringList labels;
    // The row counts are summed over the labels while the labels themselves are collected, so the
    // line below can give one total and name each label behind it.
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

QString EvaluationReport::grouping() const
{
    // The two-argument form of arg fills both placeholders in one pass, so a percent sign in the
    // first value can't be taken for a placeholder by the second.
    if (setup.grouping == "holdout")
        return QString("trained on rows before %1, tested on those at or after it (%2)")
            .arg(setup.holdoutAfter, setup.timeField);
    // A grouping other than "holdout", "row" or "target" is described as a split by day. A new
    // kind of grouping needs its own case here, and json() tests the same strings.
    const QString by = setup.grouping == "row"      ? QString("by row")
                       : setup.grouping == "target" ? QString("by target")
                                                    : "by UTC day of " + setup.timeField;
    return QString("%1 folds %2").arg(setup.folds).arg(by);
}

QByteArray EvaluationReport::text() const
{
    QByteArray out;
    appendf(out, QString("Database: %1\n").arg(setup.db));
    appendf(out, QString("Evaluated: %1\n").arg(evaluated()));
    if (byClass()) {
        appendf(out, leftOutText());
    } else {
        // The line is left open so that the count of left-out samples can follow on it; the
        // newline comes after the condition.
        appendf(out, QString("Samples: %1, one per axis").arg(setup.samples));
        if (setup.samplesLeftOut > 0)
            appendf(out,
                    QString(", %1 left out as training leaves them out").arg(setup.samplesLeftOut));
        out += '\n';
    }
    // A holdout has one training part and one test part, so the tested rows are the remainder: 100
    // rows with 80 trained leave 20 tested. The seed is mentioned only for the fold splits.
    if (setup.grouping == "holdout")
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
    if (byClass())
        appendf(out, QString("Model: the service's class model: per class a forest of %1 trees "
                             "over the row's 30 features, the highest score decides the file's "
                             "class\n")
                         .arg(CrossValidation::kTrees));
    else
        appendf(
            out,
            QString("Forest of %1 trees as the service trains it\n").arg(CrossValidation::kTrees));
    // foldRows is read at the same index without a check, so it must be at least as long as
    // foldGroups. Folds without named groups get no line.
    for (size_t k = 0; k < setup.foldGroups.size(); ++k) {
        const QStringList &g = setup.foldGroups[k];
        if (g.isEmpty())
            continue;
        // At most eight group names are listed to keep the line readable. Eleven groups print the
        // first eight, then ", ... (11 in all)"; the JSON lists them in full.
        appendf(out,
                QString("Fold %1 tests %2 rows: %3%4\n")
                    .arg(k + 1)
                    .arg(setup.foldRows[k])
                    .arg(QStringList(g.mid(0, 8)).join(", "))
                    .arg(g.size() > 8 ? QString(", ... (%1 in all)").arg(g.size()) : QString()));
    }
    // Notes are joined by concatenation instead of arg, so percent signs in them stay as they are.
    for (const QString &note : setup.notes)
        appendf(out, "Note: " + note + "\n");
    // Percent per second of the run, or zero when no time was measured, which avoids dividing by
    // zero. For 20 s in total with 12 s of training and 3 s of prediction, share is 5, giving 60
    // %, 15 % and, for the remaining 5 s, 25 %.
    const double share = setup.seconds > 0 ? 100.0 / setup.seconds : 0.0;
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

    // The class model has no per-axis result to show, so this branch writes the file level and the
    // alarm view and returns before the sample section.
    if (byClass()) {
        out += "\nPer file, by class (the class the service's class model decides)\n";
        levelText(out, outcome.files, "Files", "class decided", setup.classes);
        const AlarmView v = AlarmView::of(outcome.files.all, setup.classes);
        out += "\nAlarm view (the alarm level of the class decided against the true class's)\n";
        appendf(out, QString("False alarms: %1 of %2 rows of level 0 raise an alarm (%3)\n")
                         .arg(v.falseAlarms)
                         .arg(v.quiet)
                         .arg(number(v.falseAlarmRate())));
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
    // These files are missing from the file-level scores below, so the reader is told before
    // seeing a smaller total.
    if (outcome.filesLeftOut > 0)
        appendf(out, QString("Files left out: %1 (an axis that training leaves out)\n")
                         .arg(outcome.filesLeftOut));
    levelText(out, outcome.files, "Files", "alarm type", setup.classes);
    return out;
}

// Both shapes share the keys up to prediction_seconds. After that the class model adds its table,
// left-out rows and alarm figures, and the other shape adds sample and file.
QByteArray EvaluationReport::json() const
{
    // QJsonObject keeps its keys sorted, so the order of the assignments doesn't show in the
    // output.
    QJsonObject o;
    o["database"] = setup.db;
    o["filters"] = setup.filters;
    o["grouping"] = setup.grouping;
    // The time field matters only where rows are split by time, so the key is absent for the other
    // groupings.
    if (setup.grouping == "day" || setup.grouping == "holdout")
        o["time"] = setup.timeField;
    if (setup.grouping == "holdout") {
        o["holdout_after"] = setup.holdoutAfter;
        o["train_rows"] = double(setup.trainRows);
    }
    o["folds"] = setup.folds;
    o["seed"] = double(setup.seed);
    o["trees"] = CrossValidation::kTrees;
    o["rows"] = double(setup.rows);
    o["samples"] = double(setup.samples);
    o["samples_left_out"] = double(setup.samplesLeftOut);
    QJsonArray labels;
    for (int c : setup.labels) {
        QJsonObject k{{"class", c}, {"name", className(c, setup.classes)}};
        // A label outside the class table has no alarm key at all, rather than a level of 0, so a
        // consumer can tell the two apart.
        if (const LabelClass *t = findClass(setup.classes, c))
            k["alarm"] = t->alarm;
        labels.append(k);
    }
    o["classes"] = labels;
    QJsonArray folds;
    // Here foldRows sets the number of entries, and foldGroups may be shorter or hold empty lists;
    // such folds simply have no groups key.
    for (size_t k = 0; k < setup.foldRows.size(); ++k) {
        QJsonObject f{{"fold", int(k + 1)}, {"rows", double(setup.foldRows[k])}};
        if (k < setup.foldGroups.size() && !setup.foldGroups[k].isEmpty())
            f["groups"] = QJsonArray::fromStringList(setup.foldGroups[k]);
        folds.append(f);
    }
    o["fold_tests"] = folds;
    o["notes"] = QJsonArray::fromStringList(setup.notes);
    o["seconds"] = setup.seconds;
    o["training_seconds"] = outcome.trainingSeconds;
    o["prediction_seconds"] = outcome.predictionSeconds;
    if (byClass()) {
        o["model"] = "classes";
        QJsonArray table;
        // The whole table is written, including classes that no evaluated row has. The name is the
        // table's own text, without the number className would add.
        for (const LabelClass &c : setup.classes)
            table.append(QJsonObject{{"class", c.label}, {"name", c.name}, {"alarm", c.alarm}});
        o["class_table"] = table;
        QJsonObject outside;
        long outsideRows = 0;
        // JSON keys must be strings, so each label becomes one, with its row count as the value.
        // The total goes into a separate key.
        for (const auto &[label, n] : setup.outsideTable) {
            outside[QString::number(label)] = double(n);
            outsideRows += n;
        }
        o["rows_not_in_class_table"] = double(outsideRows);
        o["labels_not_in_class_table"] = outside;
        o["rows_left_out"] = double(setup.rowsLeftOut);
        o["file"] = levelJson(outcome.files, setup.classes);
        const AlarmView v = AlarmView::of(outcome.files.all, setup.classes);
        o["alarm"] = QJsonObject{
            {"level0_rows", double(v.quiet)},         {"false_alarms", double(v.falseAlarms)},
            {"false_alarm_rate", v.falseAlarmRate()}, {"alarm_rows", double(v.alarming)},
            {"missed_alarms", double(v.missed())},    {"missed_lower", double(v.missedLower)},
            {"missed_none", double(v.missedNone)},    {"missed_alarm_rate", v.missedRate()}};
        return QJsonDocument(o).toJson(QJsonDocument::Indented);
    }
    o["sample"] = levelJson(outcome.samples, setup.classes);
    QJsonObject file = levelJson(outcome.files, setup.classes);
    // left_out has to be set before file is stored in o, because the assignment stores a value and
    // later changes to file would not reach it.
    file["left_out"] = double(outcome.filesLeftOut);
    o["file"] = file;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Holds figures only: the database, filters, seed and notes are not written here, but the JSON has
// them.
QByteArray EvaluationReport::csv() const
{
    // The column order must match the order in which csvLine writes its arguments. Figures about
    // the whole run use the level "all".
    QByteArray out = "level,figure,fold,class,predicted,value\n";
    csvLine(out, "all", "grouping", "", "", "", setup.grouping);
    csvLine(out, "all", "folds", "", "", "", QString::number(setup.folds));
    csvLine(out, "all", "rows", "", "", "", QString::number(setup.rows));
    csvLine(out, "all", "samples", "", "", "", QString::number(setup.samples));
    if (!byClass()) {
        csvLine(out, "all", "samples_left_out", "", "", "", QString::number(setup.samplesLeftOut));
        csvLine(out, "all", "files_left_out", "", "", "", QString::number(outcome.filesLeftOut));
    }
    for (size_t k = 0; k < setup.foldRows.size(); ++k)
        csvLine(out, "all", "fold_rows", QString::number(k + 1), "", "",
                QString::number(setup.foldRows[k]));
    csvLine(out, "all", "seconds", "", "", "", QString::number(setup.seconds, 'f', 3));
    csvLine(out, "all", "training_seconds", "", "", "",
            QString::number(outcome.trainingSeconds, 'f', 3));
    csvLine(out, "all", "prediction_seconds", "", "", "",
            QString::number(outcome.predictionSeconds, 'f', 3));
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
    // One line per label, without the total that the JSON gives.
    for (const auto &[label, n] : setup.outsideTable)
        csvLine(out, "all", "rows_not_in_class_table", "", QString::number(label), "",
                QString::number(n));
    csvLine(out, "all", "rows_left_out", "", "", "", QString::number(setup.rowsLeftOut));
    levelCsv(out, "file", outcome.files);
    const AlarmView v = AlarmView::of(outcome.files.all, setup.classes);
    // The figure names match the keys of the JSON alarm object, so a renamed figure has to change
    // in both places.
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

// Returns true only if both begin and finish succeed. Each is handed error, which the caller
// should read after a false result.
bool EvaluationReport::draw(const QString &png, PlotSize size, QString &error) const
{
    const ClassScores &files = outcome.files.all;
    const std::vector<int> shown = files.classes();
    const int n = int(shown.size());
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("%1; %2").arg(evaluated(), grouping()));

    // Left: the file-level matrix in square cells.
    const double aspect = double(size.width) / size.height;
    // The width is chosen so that it covers as many pixels as the height: at 1600 by 900 the
    // aspect is 1.78, w is 0.371, and both sides are 594 pixels. The cap of 0.40 takes over below
    // an aspect of 1.65 and keeps the right edge at 0.48, clear of the second panel at 0.58.
    const double h = 0.66, w = std::min(0.40, h / aspect);
    const double x0 = 0.08, y0 = 0.14;
    // Cell centres lie on whole numbers, hence the half-unit margins. The vertical range runs from
    // n - 0.5 down to -0.5, which puts row 0 at the top as in a printed matrix.
    plot.plainPanel(x0, x0 + w, y0, y0 + h, -0.5, n - 0.5, n - 0.5, -0.5);
    for (int r = 0; r < n; ++r) {
        const long rowTotal = files.support(shown[size_t(r)]);
        for (int c = 0; c < n; ++c) {
            const long count = files.count(shown[size_t(r)], shown[size_t(c)]);
            // A class that was decided but is never the true one has an empty row; the check gives
            // it a share of 0 instead of dividing by zero.
            const double share = rowTotal ? double(count) / double(rowTotal) : 0.0;
            // White to deep blue with the share of the true class's files.
            plot.fill(c - 0.5, r - 0.5, c + 0.5, r + 0.5, int(255 - share * (255 - 31)),
                      int(255 - share * (255 - 90)), int(255 - share * (255 - 180)));
            // The fill darkens with the share, so black figures would become hard to read on it;
            // above 0.55 they switch to white.
            const int ink = share > 0.55 ? PngPlot::White : PngPlot::Black;
            plot.text(c, r + 0.02, QString::number(count), ink, 0.5, 1.3);
            // The vertical axis points down here, so the larger offset puts the percentage below
            // the count.
            plot.text(c, r + 0.2, QString("%1%").arg(100 * share, 0, 'f', 1), ink, 0.5, 0.8);
        }
    }
    // Positions are fractions along the panel's edge. With four classes the first column label
    // sits at 0.125, while the first row label sits at 0.875, since rows run from the top and the
    // fraction counts from the bottom. The class model shows bare numbers to keep the labels
    // short.
    for (int i = 0; i < n; ++i) {
        const QString label =
            byClass() ? QString::number(shown[size_t(i)]) : className(shown[size_t(i)]);
        plot.sideText("b", 1.6, (i + 0.5) / n, 0.5, label, 1.2);
        plot.sideText("lv", 1.2, 1.0 - (i + 0.5) / n, 1.0, label, 1.2);
    }
    plot.frame("", "",
               QString("per file: accuracy %1, balanced %2")
                   .arg(number(files.accuracy()), number(files.balancedAccuracy())));
    plot.sideText("b", 3.6, 0.5, 0.5, byClass() ? "Class decided" : "Alarm type decided", 1.0);
    plot.sideText("l", 3.2, 0.5, 0.5, "True class", 1.0);

    // Right: recall per true class, per sample and per file side by side, at the class numbers.
    const ClassScores &bars = byClass() ? files : outcome.samples.all;
    std::vector<int> truths;
    // Recall divides by the number of true cases, so classes that occur only as predictions get no
    // bar.
    for (int c : bars.classes())
        if (bars.support(c) > 0)
            truths.push_back(c);
    // Taking the first and last entry as the range relies on classes() returning labels in
    // ascending order. Labels 1, 3 and 4 give an axis from 0.5 to 4.5 with a gap at 2. Without any
    // true class the range falls back to 0 to 1, so the panel still has a width.
    const double lo = truths.empty() ? 0 : truths.front() - 0.5;
    const double hi = truths.empty() ? 1 : truths.back() + 0.5;
    // The recall axis goes to 1.08 so that the figure above a full bar, placed at 1.015, still
    // fits inside.
    plot.panel(0.58, 0.96, y0, y0 + h, lo, hi, 0, 1.08, "True class", "Recall", "Recall per class");
    for (int c : truths) {
        const double file = files.recall(c);
        if (byClass()) {
            // With only one bar per class it is centred on the class number and 0.6 wide, leaving
            // space to the neighbouring class.
            plot.fill(c - 0.3, 0, c + 0.3, file, 0, 114, 178);
            plot.text(c, file + 0.015, QString::number(file, 'f', 2), PngPlot::Black, 0.5, 0.7);
            continue;
        }
        const double sample = outcome.samples.all.recall(c);
        // Two bars of width 0.36 stand on either side of the class number with a gap of 0.04.
        // Their centres are at c - 0.2 and c + 0.2, where the figures are placed. The colours must
        // agree with the caption below, which calls them orange and blue.
        plot.fill(c - 0.38, 0, c - 0.02, sample, 230, 159, 0);
        plot.fill(c + 0.02, 0, c + 0.38, file, 0, 114, 178);
        plot.text(c - 0.2, sample + 0.015, QString::number(sample, 'f', 2), PngPlot::Black, 0.5,
                  0.7);
        plot.text(c + 0.2, file + 0.015, QString::number(file, 'f', 2), PngPlot::Black, 0.5, 0.7);
    }
    const AlarmView v = AlarmView::of(files, setup.classes);
    // The class model uses the caption for its alarm counts, as it has one kind of bar and needs
    // no colour key.
    plot.sideText("b", 5.4, 0.5, 0.5,
                  byClass() ? QString("per file by class; false alarms %1 of %2, missed %3 of %4")
                                  .arg(v.falseAlarms)
                                  .arg(v.quiet)
                                  .arg(v.missed())
                                  .arg(v.alarming)
                            : QString("orange: per axis sample, blue: per file"),
                  0.8);
    return plot.finish(error);
}
