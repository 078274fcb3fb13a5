#pragma once

#include "decision/AlarmDecision.h"
#include "store/ClassTable.h"

#include <QList>
#include <QString>

class RandomForestClassifier;
class RowClassifier;

// The alarm type of one file from its three feature texts: the class model decides when
// classes are given, the per-axis model otherwise. The service reports by it and the keeper's
// tool scores the model files by it, so both decide alike.
class AlarmDecider
{
public:
    // Both models are used as they are: each loads its files from the working directory when
    // it holds no model yet.
    AlarmDecider(RandomForestClassifier &axisModel, RowClassifier &classModel);

    // `classes`: the class table the class model was trained on; empty: the per-axis model.
    // Ensures: decided is false, whatever typealarm says, when no model gave its say.
    AlarmDecision decideAlarm(const QString texts[3], const QList<LabelClass> &classes) const;

private:
    RandomForestClassifier &axisModel;
    RowClassifier &classModel;
};
