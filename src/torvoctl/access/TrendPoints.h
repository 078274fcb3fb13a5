#pragma once
// One target's rows as the points of a trend, read as the service stored them.

#include "torvoctl/views/FeatureNames.h"
#include "torvoctl/views/PngPlot.h"

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <vector>

// The axes of a point's values, by name.
const char kAxisNames[] = {'x', 'y', 'z'};

struct TrendPoint
{
    qint64 id = 0;
    QString start;      // StartTime as stored
    QString created;    // created_at as stored
    QString when;       // the one of them the series runs on
    double seconds = 0; // since the epoch, UTC
    int label = 0;
    int alarm = -1; // the typealarm its row raised; -1: none kept
    double value[3];
};

// What the options ask the trend to show.
struct TrendRequest
{
    QString target;
    int feature = 0;
    QString timeColumn; // empty: StartTime when its values are times, else created_at
    RowFilter filter;   // the target and --from/--to
    QList<LabelClass> classes;
    PlotSize size;
    QString png;           // empty: no picture
    bool logScale = false; // --log: the picture's values on a logarithmic axis
    // The unit of the samples, for the picture's axes: the sensor's raw unit until the settings
    // name one.
    QString sampleUnit = kSampleUnits;
    QString measure; // --measure: a physical measure of "MachineMeasure" in place of the feature

    // The feature's name or the measure's, and its unit.
    QString valueName() const;
    QString valueUnit() const;
};

// Ensures: true with the chosen rows whose time reads as one, in id order, each with the alarm
// type kept for it, the time column chosen when none was asked for, and the count of rows
// without a time in `untimed`; false with exitCode Unreachable when the database cannot be read.
bool readPoints(const QString &db, TrendRequest &req, std::vector<TrendPoint> &points,
                long &untimed, int &exitCode);

// With req.measure: each point's values replaced by the measure stored for its row, points
// without one left out. Ensures: false with exitCode Unreachable when it cannot be read.
bool measurePoints(const QString &db, const TrendRequest &req, std::vector<TrendPoint> &points,
                   int &exitCode);

// "targets: a, b, ..." (the first ten) or "the table is empty", for saying what there is.
QString knownTargets(QSqlDatabase db);
