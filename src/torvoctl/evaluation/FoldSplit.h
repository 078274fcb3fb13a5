#pragma once
// How evaluate deals the labelled rows to folds: by row, by target, by day, or before and after a
// time.

#include "torvoctl/evaluation/EvaluationRequest.h"
#include "torvoctl/evaluation/LabelledRows.h"

#include "classifier/TrainingConstants.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace evaluate {

// What the groups are dealt to folds with, the service's own; the report names it.
constexpr uint32_t kSeed = training::kSeed;

constexpr int kMaxFolds = 50;

// Reads --folds, --group and --time as evaluate and tune take them. Ensures: true with r.folds,
// r.group and r.timeField set; false with `why` naming the option and what it wants.
bool foldsFromOptions(const QCommandLineParser &parser, Request &r, QString &why);

// The instant a stored time names: a number is Unix seconds, a text an ISO date or time in UTC
// (a date alone is its midnight).
bool instantOf(const QString &stored, qint64 &seconds);

// How the rows are dealt: one fold per row (-1: trains only), and what each fold tests.
struct Split
{
    std::vector<int> fold;
    std::vector<long> foldRows;
    std::vector<QStringList> foldGroups;
    long trainRows = 0;
    QStringList notes;
};

// Ensures: true with a split of every row; false with exitCode Unreachable when a time cannot be
// read, the groups are too few for the folds or a holdout leaves one side empty.
bool splitRows(const Request &r, const Loaded &data, const std::vector<int> &labels, Split &s,
               int &exitCode);
// As splitRows, with the reason in `why` instead of on standard error.
bool splitRows(const Request &r, const Loaded &data, const std::vector<int> &labels, Split &s,
               QString &why);

} // namespace evaluate
