#pragma once
// The labelled rows an evaluation tries the service's training on, read as that training takes
// them.

#include "torvoctl/evaluation/CrossValidation.h"
#include "torvoctl/evaluation/EvaluationRequest.h"

#include "classifier/RowClassifier.h"

#include <QByteArray>

#include <map>
#include <vector>

namespace evaluate {

// The labelled rows as the service's training would take them, each with what it is grouped by.
struct Loaded
{
    std::vector<CrossValidation::Row> rows;             // with a class table: id and label only
    std::vector<RowClassifier::sample_type> rowSamples; // with a class table, one per row
    std::vector<QByteArray> targets;
    std::vector<QByteArray> times; // the column --time names
    long samplesLeftOut = 0;
    long unsoundLabels = 0;           // labelled rows whose Label is no label (see StoredLabel.h)
    std::map<int, long> outsideTable; // rows per label that is not in the class table
    long rowsLeftOut = 0;             // class rows without ten finite features on every axis
    int numClasses = 0;
};

// Takes one labelled row's stored feature texts (x, y, z) as the service's training takes them:
// per axis through `classifier`'s selection, or with a class table as one row sample. Ensures:
// true with the row appended to out.rows (and out.rowSamples by class); false when it takes no
// part, counted in out.outsideTable or out.rowsLeftOut. Its target and time are the caller's.
bool takeRow(const Request &r, RandomForestClassifier &classifier, qint64 id, int label,
             const QByteArray *axes[3], Loaded &out);

// Says on standard error that no usable labelled row matched and returns cli::Unreachable.
int noRows(const Request &r, bool byClass);

// Ensures: true with at least one labelled row; false with exitCode Unreachable otherwise.
bool loadRows(const Request &r, Loaded &out, int &exitCode);

} // namespace evaluate
