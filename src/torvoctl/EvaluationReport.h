#pragma once

#include "CrossValidation.h"
#include "PngPlot.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// What an evaluation was run on, as its report names it.
struct EvaluationSetup
{
    QString db;
    QString filters;   // the row filters as given, empty for all rows
    QString grouping;  // "row", "target", "day" or "holdout"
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
};

// The two levels of an evaluation (per axis sample, per file) as text, JSON, CSV and a picture.
class EvaluationReport
{
public:
    EvaluationReport(const EvaluationSetup &setup, const CrossValidation::Outcome &outcome);

    // Until classes carry names, a class is named by its label.
    static QString className(int label);

    QByteArray text() const;
    QByteArray json() const;
    QByteArray csv() const;
    // The file-level confusion matrix beside the recall of each class at both levels.
    bool draw(const QString &png, PlotSize size, QString &error) const;

private:
    QString evaluated() const;
    QString grouping() const;

    const EvaluationSetup &setup;
    const CrossValidation::Outcome &outcome;
};
