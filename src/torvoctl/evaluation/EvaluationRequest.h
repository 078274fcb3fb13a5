#pragma once
// What evaluate's options ask for, checked before the database is read.

#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/PngPlot.h"

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QList>
#include <QString>

namespace evaluate {

struct Request
{
    cli::Paths paths;
    RowFilter filter;
    QString filters;
    int folds = 5;
    QString group = "row";
    QString timeField = "StartTime";
    QString holdout; // as given; empty without --holdout-after
    qint64 holdoutAt = 0;
    bool json = false;
    bool csv = false;
    PlotSize size;
    QString png;
    QList<LabelClass> classes; // the class table; empty: the per-axis model
    bool model = false;        // --model: the model files decide, no folds
};

} // namespace evaluate
