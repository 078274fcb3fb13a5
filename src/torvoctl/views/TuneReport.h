#pragma once
// What `torvoctl tune` found: every band tried with the figures of the grouped evaluation, the
// best first, and the settings lines of the best.

#include "torvoctl/evaluation/TuneCandidates.h"
#include "torvoctl/views/EvaluationReport.h"

#include <QString>
#include <QStringList>

#include <vector>

struct TuneResult
{
    tune::Candidate candidate;
    QString failure; // why its evaluation did not run; empty when it did
    long rows = 0;
    double balancedAccuracy = 0;
    double accuracy = 0;
    AlarmView alarms;
    std::vector<double> foldBalancedAccuracy;
};

struct TuneFindings
{
    int rate = 0;
    QString source; // what the files are: "the kept waveforms of DB", "the files of LIST"
    long files = 0;
    QString classes; // the classes evaluated, with their levels
    QString grouping;
    int folds = 0;
    std::vector<QStringList> foldGroups;
    int threads = 0;
    std::vector<TuneResult> results; // ranked: best first, those that failed last
    QStringList notes;
    double seconds = 0;
    // Spent on the kurtogram of the files, their features in every band, the bands' folds.
    double kurtogramSeconds = 0, featureSeconds = 0, foldSeconds = 0;
    // True when the first result was evaluated.
    bool found() const { return !results.empty() && results.front().failure.isEmpty(); }
};

// Best first: the higher balanced accuracy, then fewer missed alarms, then fewer false alarms;
// a tie keeps the candidates' order.
void rankTuneResults(std::vector<TuneResult> &results);

void printTuneText(const TuneFindings &findings);
void printTuneJson(const TuneFindings &findings);
