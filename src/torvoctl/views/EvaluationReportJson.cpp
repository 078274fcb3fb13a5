// The evaluation report as one JSON object, with each file's decision when the model files decided.

#include "torvoctl/views/EvaluationReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Level = CrossValidation::Level;

// Builds a single JSON object from the setup and the outcome. json() fills in the keys about the
// run, then takes one of two ends: the class model adds its table, one file level and the alarm
// figures, and the per-axis model adds a sample and a file level. levelJson() gives both the same
// shape for a level, and decisions() lists the single files when the model files decided them.
QJsonObject levelJson(const Level &level, const QList<LabelClass> &table)
{
    const ClassScores &s = level.all;
    QJsonObject o;
    o["accuracy"] = s.accuracy();
    o["balanced_accuracy"] = s.balancedAccuracy();
    // The long counts are cast because QJsonValue has no constructor for long; a double holds
    // whole numbers exactly up to 2^53.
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
        k["name"] = EvaluationReport::className(c, table);
        k["precision"] = s.precision(c);
        k["recall"] = s.recall(c);
        k["f1"] = s.f1(c);
        k["support"] = double(s.support(c));
        classes.append(k);
        names.append(c);
        // Rows and columns both follow the order of s.classes(), which the names array records.
        // With classes 0, 1 and 3, counts[2][0] is the number of class 3 decided as class 0, so a
        // position must be looked up in that array and not read as a label.
        QJsonArray row;
        for (int p : s.classes())
            row.append(double(s.count(c, p)));
        counts.append(row);
    }
    o["classes"] = classes;
    o["confusion"] = QJsonObject{{"classes", names}, {"counts", counts}};
    return o;
}

} // namespace

QByteArray EvaluationReport::json() const
{
    QJsonObject o;
    o["database"] = setup.db;
    o["filters"] = setup.filters;
    o["grouping"] = setup.grouping;
    // The time field matters just where rows are divided by time, so the key is absent for the
    // other groupings.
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
        // The alarm key appears only for a label in the class table; a reader must expect it to be
        // missing.
        if (const LabelClass *t = findClass(setup.classes, c))
            k["alarm"] = t->alarm;
        labels.append(k);
    }
    o["classes"] = labels;
    QJsonArray folds;
    for (size_t k = 0; k < setup.foldRows.size(); ++k) {
        QJsonObject f{{"fold", int(k + 1)}, {"rows", double(setup.foldRows[k])}};
        // foldGroups may be shorter than foldRows or hold empty lists, so the index is checked
        // first and the fold then goes out without groups.
        if (k < setup.foldGroups.size() && !setup.foldGroups[k].isEmpty())
            f["groups"] = QJsonArray::fromStringList(setup.foldGroups[k]);
        folds.append(f);
    }
    o["fold_tests"] = folds;
    o["notes"] = QJsonArray::fromStringList(setup.notes);
    o["seconds"] = setup.seconds;
    o["training_seconds"] = outcome.trainingSeconds;
    o["prediction_seconds"] = outcome.predictionSeconds;
    if (byModelFiles()) {
        o["model_dir"] = setup.modelDir;
        // Without a training record the key stays, with null as its value, so an empty string
        // never stands for a time.
        o["trained_at"] = setup.trainedAt.isEmpty() ? QJsonValue() : QJsonValue(setup.trainedAt);
        o["decisions"] = decisions();
        if (!byClass())
            o["model"] = "axis";
    }
    if (byClass()) {
        o["model"] = "classes";
        QJsonArray table;
        for (const LabelClass &c : setup.classes)
            table.append(QJsonObject{{"class", c.label}, {"name", c.name}, {"alarm", c.alarm}});
        o["class_table"] = table;
        // JSON keys are strings, hence the converted labels. With 3 rows of label 7 and 2 of label
        // 9, the object holds both counts and the total beside it is 5.
        QJsonObject outside;
        long outsideRows = 0;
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
        // The class model has no sample level, so its object is finished here without that key.
        return QJsonDocument(o).toJson(QJsonDocument::Indented);
    }
    o["sample"] = levelJson(outcome.samples, setup.classes);
    QJsonObject file = levelJson(outcome.files, setup.classes);
    // Added after levelJson() because the count of left-out files belongs to the file level alone.
    file["left_out"] = double(outcome.filesLeftOut);
    o["file"] = file;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

QJsonArray EvaluationReport::decisions() const
{
    QJsonArray files;
    // Built only to ask for its default number of classes, which classOf() needs below; it is
    // never trained or used to predict.
    RandomForestClassifier defaults;
    for (const CrossValidation::FileResult &f : outcome.fileResults) {
        QJsonObject d{{"id", double(f.id)}, {"label", f.label}, {"typealarm", f.typealarm}};
        if (byClass()) {
            const LabelClass *truth = findClass(setup.classes, f.label);
            // A true label outside the table gets level 0, the same rule as in AlarmView::of(), so
            // the decisions can be tallied to the same alarm counts.
            d["level"] = truth ? truth->alarm : 0;
            d["predicted_class"] = f.predictedClass;
        } else {
            d["class"] = CrossValidation::classOf(f.label, defaults.get_num_classes());
            // One prediction per axis, in axis order, so the array has three entries.
            d["predictions"] = QJsonArray{f.predictions[0], f.predictions[1], f.predictions[2]};
        }
        files.append(d);
    }
    return files;
}
