#pragma once
// What a target looks like while healthy, learned from the feature rows of its first files:
// per column a robust centre and spread, the shrunk correlation of the standardised rows, and
// the limits of the two parts of the novelty score, calibrated on the baseline rows' own
// leave-one-out scores. Immutable once learned; any number of threads may score at once.

#include "baseline/FeatureColumns.h"

#include <QByteArray>
#include <QString>

#include <vector>

// How the model is learned and what the levels are; the defaults are what the run-to-failure
// bearings were tuned with.
struct BaselineOptions
{
    int persistence = 3;         // files in a row a level needs to be raised or dropped
    double quantile = 0.95;      // of the leave-one-out scores a part's limit is taken at
    double distanceMargin = 3.0; // the distance part counts against this many times its limit
    double alertMargin = 2.0;    // score from which a file is above alert (level 1)
    double alarmMargin = 3.0;    // score from which a file is above alarm (level 2)
};

// One file's score and the two parts it is the larger of, each in units of its limit.
struct NoveltyScore
{
    double score = 0.0;
    double ratio = 0.0;    // mean log ratio of the energy-like columns to the baseline's medians
    double distance = 0.0; // shrunk Mahalanobis distance per column, over distanceMargin
};

class BaselineModel
{
public:
    // The fewest usable rows a baseline is learned from.
    static constexpr int kMinimumRows = 10;

    // Ensures: true with the model of the finite rows; the others are left out and counted in
    // skippedRows(). False with a one-line error for columns that name none or disagree on
    // their number, a row not as wide as columns, fewer than kMinimumRows finite rows, or
    // options that make no levels (persistence below 1, margins not increasing).
    static bool learn(const std::vector<std::vector<double>> &rows, const FeatureColumns &columns,
                      const BaselineOptions &options, BaselineModel &model, QString &error);

    // Requires: row.size() == columns() and every value finite (the caller's to check, see
    // isUsableRow).
    NoveltyScore score(const std::vector<double> &row) const;
    // The level a single file's score reaches: 0, 1 (alert) or 2 (alarm).
    int instantLevel(double score) const;
    static bool isUsableRow(const std::vector<double> &row, int columns);

    // A compact line-oriented text with every value in shortest exact form: parse(text())
    // gives a model whose text() is byte for byte the same and which scores the same.
    QByteArray text() const;
    // Ensures: true with the model of a text() blob; false with a one-line error otherwise.
    static bool parse(const QByteArray &text, BaselineModel &model, QString &error);

    int columns() const { return int(centre.size()); }
    int usedRows() const { return used; }
    int skippedRows() const { return skipped; }
    const BaselineOptions &options() const { return settings; }
    double shrinkage() const { return lambda; }
    double ratioLimit() const { return ratioScale; }
    double distanceLimit() const { return distanceScale; }

private:
    struct Parts
    {
        double ratio;
        double distance;
    };
    // The fit of centre, spread, standardised means and precision to usable rows.
    bool fit(const std::vector<std::vector<double>> &rows);
    Parts rawParts(const std::vector<double> &row) const;
    double transformed(const std::vector<double> &row, int column) const;

    BaselineOptions settings;
    FeatureColumns kinds;
    std::vector<double> centre;    // median of each transformed column
    std::vector<double> spread;    // its 1.4826 MAD, floored so identical rows divide by no zero
    std::vector<double> mean;      // of the robustly standardised columns
    std::vector<double> deviation; // their standard deviations (1 for a constant column)
    std::vector<double> precision; // inverse shrunk correlation, row-major
    double lambda = 1.0;
    double ratioScale = 1.0;
    double distanceScale = 1.0;
    int used = 0;
    int skipped = 0;
};
