#pragma once

#include "torvoctl/cli/Cli.h"

#include "store/FeatureStore.h"

#include <QByteArray>

// Rows as an aligned text table, one row at a time: the widths come from a measure of the
// chosen rows beforehand, so no row has to be held. Where `times` found epoch numbers in
// StartTime or EndTime, such a value is followed by its instant as ISO text.
class RowTable
{
public:
    RowTable(const FeatureRowExtent &extent, const cli::StoredTimes &times);
    void header(QByteArray &out) const;
    void row(QByteArray &out, const FeatureRow &r) const;

private:
    void timeCell(QByteArray &out, const QByteArray &stored, const cli::TimeColumnForm &form,
                  int width) const;

    cli::StoredTimes times;
    int widths[9];
};
