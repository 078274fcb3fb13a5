#pragma once

#include "torvoctl/evaluation/CrossValidation.h"

#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "store/ClassTable.h"

#include <QList>
#include <QString>

#include <vector>

// The service's model files scored on labelled rows: each row is decided as the service decides
// its file (its classifiers, loading the same files, and its own AlarmDecider), so the file
// level is what the service reports for those rows.
class ModelScoring
{
public:
    // One stored row: its label and the three feature texts the service decided from.
    struct Row
    {
        qint64 id = 0;
        int label = 0;
        QString texts[3];
    };

    // Loads the model the service decides by with `table` and the files of `dir` (absolute):
    // the class model when the table names classes and dir holds "rf_classes.dat", else the
    // per-axis model. Ensures: true with classes() those the decision takes (empty: per axis);
    // false with error naming the folder and the files missing or why they cannot be read.
    bool load(const QString &dir, const QList<LabelClass> &table, QString &error);

    // The classes the class model decides by; empty when the per-axis model decides.
    const QList<LabelClass> &classes() const { return deciding; }

    // Decides every row. Per axis, truth and the axes' predictions are classes of 0 ..
    // numClasses and a file scores its alarm type; by class, truth and decision are labels.
    // Requires: load() succeeded. Ensures: out with one "fold" holding every row, in order.
    void run(const std::vector<Row> &rows, int numClasses, CrossValidation::Outcome &out);

private:
    QList<LabelClass> deciding;
    RandomForestClassifier axisModel;
    RowClassifier classModel;
};
