#pragma once

#include <QString>

// The highest alarm class (1..3) among the three axis predictions, each rounded half up; values
// that round to anything else (failed predictions, NaN, out of range) raise no alarm.
int pickPriorityValue(double x, double y, double z);

// What the model in use said about one file, and the alarm type it gives.
struct AlarmDecision
{
    int typealarm = 0;
    // False when no model could judge the file (none loaded or loadable, features that are not
    // finite numbers): typealarm 0 then claims nothing and must not be reported.
    bool decided = false;
    bool byClass = false;                // the per-file class model decided
    double axis[3] = {-1.0, -1.0, -1.0}; // the per-axis model's x, y, z predictions
    int label = 0;                       // the class model's predicted class, 0 without one
    double score = 0.0;                  // and its forest's score
    // The parts beside the model (see decision/DecisionParts.h): whether the model itself gave
    // its say, the target's baseline's score and level, and the part that decided.
    bool modelSaid = false;
    bool noveltySaid = false;
    double novelty = 0.0;
    int noveltyLevel = 0;
    QString decidedBy;

    // "axis" or "classes"
    QString model() const;
    // "x=1.02;y=0.97;z=2.91" or "class=3;score=0.840"
    QString said() const;
};
