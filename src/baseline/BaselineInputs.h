#pragma once
// What a baseline row is made of: the thirty envelope features and, where the target's files
// carry physical measures, per axis its velocity r.m.s., then with a speed the 1x velocity line,
// then with a profiled bearing the fundamental defect lines' ratios over their floor. The row's
// width names its inputs, so a baseline's blob needs no more than it always held.

#include "baseline/FeatureColumns.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>

#include <vector>

enum class BaselineInputs
{
    Features,
    Velocity,
    Shaft,
    Defects
};

// The measures of one axis by column name ("velocity_rms", "v1x", "bpfo1_ratio", ...).
using AxisMeasureValues = QMap<QString, double>;

// 30, 33, 36 or 48.
int baselineWidth(BaselineInputs inputs);
// False for a width no inputs make.
bool inputsOfWidth(int width, BaselineInputs &inputs);
// "envelope features", "envelope features, velocity r.m.s.", ... as the keeper reads it.
QString baselineInputsText(BaselineInputs inputs);
FeatureColumns baselineColumns(BaselineInputs inputs);

// The most the three axes all carry; Features for no axes.
BaselineInputs inputsOfMeasures(const QList<AxisMeasureValues> &axes);
// Appends `inputs`' measure columns to a row of the thirty features; a value the axes lack
// (a row stored before its measures were) is NaN, so the row takes no part.
void appendMeasures(std::vector<double> &row, const QList<AxisMeasureValues> &axes,
                    BaselineInputs inputs);
// The values of a stored-row axis entry: its axis name, speed, then measureNames()' values.
AxisMeasureValues axisMeasureValuesOf(const QVariantList &axis);
