/*
 * Ties each input level to the layout of a baseline row. The levels are ordered, and each holds
 * the columns of the one before it, which is why they are compared with >=. axisColumns alone
 * defines what an axis adds; the width, the column kinds and the appended values all follow from
 * it. A column added there therefore also changes which stored widths inputsOfWidth recognises.
 */
#include "baseline/BaselineInputs.h"

#include "machine/MeasureColumns.h"

#include <limits>

namespace {

constexpr int kFeatureColumns = 30;
constexpr int kAxes = 3;
const char *const kDefectRatios[] = {"bpfo1_ratio", "bpfi1_ratio", "bsf1_ratio", "ftf1_ratio"};

// The columns each axis adds under `inputs`, in row order.
QStringList axisColumns(BaselineInputs inputs)
{
    QStringList names;
    if (inputs >= BaselineInputs::Velocity)
        names << "velocity_rms";
    if (inputs >= BaselineInputs::Shaft)
        names << "v1x";
    if (inputs >= BaselineInputs::Defects)
        for (const char *ratio : kDefectRatios)
            names << ratio;
    return names;
}

bool carries(const AxisMeasureValues &axis, BaselineInputs inputs)
{
    for (const QString &name : axisColumns(inputs))
        if (!axis.contains(name))
            return false;
    return true;
}

} // namespace

int baselineWidth(BaselineInputs inputs)
{
    // An axis adds 0, 1, 2 or 6 columns, so Shaft gives 30 + 3 * 2 = 36 and Defects 30 + 3 * 6 =
    // 48.
    return kFeatureColumns + kAxes * int(axisColumns(inputs).size());
}

bool inputsOfWidth(int width, BaselineInputs &inputs)
{
    // The four widths differ, so at most one level fits; without a fit, inputs is left untouched.
    for (BaselineInputs each : {BaselineInputs::Features, BaselineInputs::Velocity,
                                BaselineInputs::Shaft, BaselineInputs::Defects})
        if (baselineWidth(each) == width) {
            inputs = each;
            return true;
        }
    return false;
}

QString baselineInputsText(BaselineInputs inputs)
{
    QString text = "envelope features";
    if (inputs >= BaselineInputs::Velocity)
        text += ", velocity r.m.s.";
    if (inputs >= BaselineInputs::Shaft)
        text += ", 1x velocity";
    if (inputs >= BaselineInputs::Defects)
        text += ", defect line ratios";
    return text;
}

FeatureColumns baselineColumns(BaselineInputs inputs)
{
    FeatureColumns columns = storedRowColumns(kAxes);
    // Velocity and the 1x line are amplitudes; a line's ratio over its floor is not.
    for (int a = 0; a < kAxes; ++a)
        for (const QString &name : axisColumns(inputs)) {
            // The flags are pushed axis by axis in the order appendMeasures writes the values; in
            // another order they would describe the wrong columns.
            columns.energy.push_back(!name.endsWith("_ratio"));
            columns.offset.push_back(0.0);
        }
    return columns;
}

BaselineInputs inputsOfMeasures(const QList<AxisMeasureValues> &axes)
{
    if (axes.size() != kAxes)
        return BaselineInputs::Features;
    // Goes from the richest level down, so the first fit is the most. If one axis lacks v1x while
    // all have velocity_rms, the whole row falls back to Velocity.
    for (BaselineInputs each :
         {BaselineInputs::Defects, BaselineInputs::Shaft, BaselineInputs::Velocity})
        if (carries(axes[0], each) && carries(axes[1], each) && carries(axes[2], each))
            return each;
    return BaselineInputs::Features;
}

void appendMeasures(std::vector<double> &row, const QList<AxisMeasureValues> &axes,
                    BaselineInputs inputs)
{
    const double missing = std::numeric_limits<double>::quiet_NaN();
    // An axis that is absent still gets its columns, filled with NaN, so the row keeps the width
    // of its level.
    for (int a = 0; a < kAxes; ++a)
        for (const QString &name : axisColumns(inputs))
            row.push_back(a < axes.size() ? axes[a].value(name, missing) : missing);
}

AxisMeasureValues axisMeasureValuesOf(const QVariantList &axis)
{
    AxisMeasureValues values;
    const QStringList &names = measureNames();
    // Entries 0 and 1 are the axis name and the speed, hence the shift by 2; a shorter list just
    // yields fewer values.
    for (int i = 0; i < names.size() && i + 2 < axis.size(); ++i)
        if (!axis[i + 2].isNull())
            values.insert(names[i], axis[i + 2].toDouble());
    return values;
}
