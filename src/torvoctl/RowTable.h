#pragma once

#include "store/FeatureStore.h"

#include <QByteArray>

// Rows as an aligned text table, one row at a time: the widths come from a measure of the
// chosen rows beforehand, so no row has to be held.
class RowTable
{
public:
    explicit RowTable(const FeatureRowExtent &extent);
    void header(QByteArray &out) const;
    void row(QByteArray &out, const FeatureRow &r) const;

private:
    int widths[9];
};
