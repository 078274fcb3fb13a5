#pragma once

#include "torvoctl/evaluation/CrossValidation.h"
#include "torvoctl/views/PngPlot.h"

#include "store/ClassTable.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// What an evaluation was run on, as its report names it.
struct EvaluationSetup
{
    QString db;
    QString filters;   // the row filters as given, empty for all rows
    QString grouping;  // "row", "target", "day", "holdout" or "model" (the model files decide)
    QString timeField; // what day and holdout read: "StartTime" or "created_at"
    QString holdoutAfter;
    int folds = 0;
    uint32_t seed = 0;
    long rows = 0;
    long samples = 0;        // one per axis
    long samplesLeftOut = 0; // those training leaves out
    std::vector<int> labels; // of the evaluated rows, ascending
    std::vector<long> foldRows;
    std::vector<QStringList> foldGroups; // the targets or days each fold tests
    long trainRows = 0;                  // with a holdout: the rows before it
    QStringList notes;
    double seconds = 0;
    QList<LabelClass> classes;        // the class table; empty: the per-axis model
    std::map<int, long> outsideTable; // labelled rows per label the class table lacks
    long rowsLeftOut = 0;             // class rows without ten finite features on every axis
    QString modelDir;                 // with "model": the folder of the model files
    QString trainedAt;                // and the newest training record's time, empty without
};

// What the alarm levels of the classes decided make of the true classes' levels.
struct AlarmView
{
    long quiet = 0;       // rows of a level-0 class
    long falseAlarms = 0; // of those, raising an alarm
    long alarming = 0;    // rows of a class of level 1 or more
    long missedLower = 0; // of those, raising a lower level than theirs, but one
    long missedNone = 0;  // of those, raising none

    static AlarmView of(const ClassScores &files, const QList<LabelClass> &classes);
    long missed() const { return missedLower + missedNone; }
    double falseAlarmRate() const { return quiet ? double(falseAlarms) / double(quiet) : 0.0; }
    double missedRate() const { return alarming ? double(missed()) / double(alarming) : 0.0; }
};

// The two levels of an evaluation (per axis sample, per file) as text, JSON, CSV and a picture.
class EvaluationReport
{
public:
    EvaluationReport(const EvaluationSetup &setup, const CrossValidation::Outcome &outcome);

    // A class by its label, and its name when the class table gives one.
    static QString className(int label, const QList<LabelClass> &classes = {});
    // The classes of `labels` by name, each with its alarm level when the table gives one.
    static QString classList(const std::vector<int> &labels, const QList<LabelClass> &classes);
    // A figure (an accuracy, a rate) as the text and the picture print it: four decimals.
    static QString number(double v);

    QByteArray text() const;
    QByteArray json() const;
    QByteArray csv() const;
    // The file-level confusion matrix beside the recall of each class at both levels.
    bool draw(const QString &png, PlotSize size, QString &error) const;

private:
    bool byClass() const { return !setup.classes.isEmpty(); }
    bool byModelFiles() const { return setup.grouping == "model"; }
    QJsonArray decisions() const;
    QString evaluated() const;
    QString grouping() const;
    QString leftOutText() const;

    const EvaluationSetup &setup;
    const CrossValidation::Outcome &outcome;
};
