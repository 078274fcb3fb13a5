// What a baseline row is made of: the row's width names its inputs, the measures a target's
// three axes all carry are the ones taken, and a target without measures learns the very blob
// it learned before measures existed.

#include "BaselineTestSupport.h"

#include "baseline/BaselineInputs.h"
#include "baseline/TargetBaselines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

AxisMeasureValues velocityOnly(double v)
{
    return {{"velocity_rms", v}};
}
// The 1x value is half the velocity, so the two stay distinguishable once written into a row:
// withShaft(4) gives 4 and 2.
AxisMeasureValues withShaft(double v)
{
    return {{"velocity_rms", v}, {"v1x", 0.5 * v}};
}
// Builds on withShaft, so an axis with defect ratios also carries velocity and 1x. The ratios stay
// at 2.0 whatever v is.
AxisMeasureValues withDefects(double v)
{
    AxisMeasureValues m = withShaft(v);
    for (const char *ratio : {"bpfo1_ratio", "bpfi1_ratio", "bsf1_ratio", "ftf1_ratio"})
        m.insert(ratio, 2.0);
    return m;
}

// Feature rows extended by three axes of velocity and 1x whose value varies a little.
Rows measuredRows(int count, unsigned seed)
{
    Rows rows = noisyRows(count, 0.05, seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (auto &row : rows) {
        // One draw per row scales all three axes, so the six measures rise and fall together, by
        // about 5 % from row to row.
        const double v = 1.0 * std::exp(noise(random));
        appendMeasures(row, {withShaft(v), withShaft(v), withShaft(0.1 * v)},
                       BaselineInputs::Shaft);
    }
    return rows;
}

bool learnState(const Rows &rows, BaselineState &state, BaselineModel &model, QString &error)
{
    return learnBaselineState("t", "s", BaselineSettings(), rows, {}, state, model, error);
}

} // namespace

TEST(BaselineInputs, WidthNamesTheInputs)
{
    // Three axes of ten features make 30 columns. Velocity and 1x add one column per axis each,
    // giving 33 and 36, and the four defect ratios add twelve more, giving 48.
    const struct
    {
        BaselineInputs inputs;
        int width;
        const char *text;
    } cases[] = {
        {BaselineInputs::Features, 30, "envelope features"},
        {BaselineInputs::Velocity, 33, "envelope features, velocity r.m.s."},
        {BaselineInputs::Shaft, 36, "envelope features, velocity r.m.s., 1x velocity"},
        {BaselineInputs::Defects, 48,
         "envelope features, velocity r.m.s., 1x velocity, defect line ratios"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(baselineWidth(c.inputs), c.width);
        EXPECT_EQ(baselineColumns(c.inputs).size(), c.width);
        BaselineInputs read = BaselineInputs::Features;
        ASSERT_TRUE(inputsOfWidth(c.width, read)) << c.width;
        EXPECT_EQ(read, c.inputs);
        EXPECT_EQ(baselineInputsText(c.inputs).toStdString(), c.text);
    }
    BaselineInputs read;
    // Widths between two sets are refused, not rounded down: 39 would be 36 columns plus a single
    // ratio per axis.
    for (int width : {0, 29, 31, 36 + 3, 60})
        EXPECT_FALSE(inputsOfWidth(width, read)) << width;
}

TEST(BaselineInputs, TheMeasuresAllThreeAxesCarryAreTaken)
{
    // The sets are cumulative, so the poorest axis decides: one axis with velocity alone brings
    // two full ones down to Velocity. An axis with 1x but no velocity leaves nothing to take, and
    // so do two complete axes without a third.
    const struct
    {
        const char *name;
        QList<AxisMeasureValues> axes;
        BaselineInputs expected;
    } cases[] = {
        {"no axes", {}, BaselineInputs::Features},
        {"two axes", {withShaft(1), withShaft(1)}, BaselineInputs::Features},
        {"velocity", {velocityOnly(1), velocityOnly(1), velocityOnly(1)}, BaselineInputs::Velocity},
        {"shaft", {withShaft(1), withShaft(1), withShaft(1)}, BaselineInputs::Shaft},
        {"defects", {withDefects(1), withDefects(1), withDefects(1)}, BaselineInputs::Defects},
        {"one axis short",
         {withDefects(1), velocityOnly(1), withDefects(1)},
         BaselineInputs::Velocity},
        {"no velocity", {{{"v1x", 1.0}}, withShaft(1), withShaft(1)}, BaselineInputs::Features},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inputsOfMeasures(c.axes), c.expected) << c.name;
}

TEST(BaselineInputs, MeasuresFollowTheFeaturesAxisByAxisAndMissingOnesAreNotFinite)
{
    std::vector<double> row(30, 1.0);
    appendMeasures(row, {withShaft(4), withShaft(6), velocityOnly(8)}, BaselineInputs::Shaft);
    ASSERT_EQ(row.size(), 36u);
    // Each axis writes its velocity, then its 1x: 4 and 2, 6 and 3, then 8. The third axis has no
    // 1x, so index 35 holds NaN, which is checked apart because NaN compares unequal even to
    // itself.
    EXPECT_EQ(std::vector<double>(row.begin() + 30, row.begin() + 35),
              (std::vector<double>{4, 2, 6, 3, 8}));
    EXPECT_TRUE(std::isnan(row[35]));
    std::vector<double> unmeasured(30, 1.0);
    // With no axes at all the three velocity columns are still added, so the row has its full
    // width but counts as unusable.
    appendMeasures(unmeasured, {}, BaselineInputs::Velocity);
    EXPECT_EQ(unmeasured.size(), 33u);
    EXPECT_FALSE(BaselineModel::isUsableRow(unmeasured, 33));
    // Velocity and 1x are amplitudes, read as ratios too; a defect line's ratio is not.
    const FeatureColumns columns = baselineColumns(BaselineInputs::Defects);
    // Columns 30 to 35 are the first axis's velocity, 1x and four defect ratios.
    EXPECT_EQ(std::vector<bool>(columns.energy.begin() + 30, columns.energy.begin() + 36),
              (std::vector<bool>{true, true, false, false, false, false}));
}

TEST(BaselineInputs, WithoutMeasuresTheBlobIsTodays)
{
    const Rows rows = noisyRows(40, 0.05, 7);
    BaselineModel today;
    QString error;
    // Learns directly from the 30-column rows, as the reference for the blob that learnState must
    // reproduce byte for byte.
    ASSERT_TRUE(BaselineModel::learn(rows, storedRowColumns(3),
                                     baselineOptionsOf(BaselineSettings()), today, error))
        << error.toStdString();
    BaselineState state;
    BaselineModel model;
    ASSERT_TRUE(learnState(rows, state, model, error)) << error.toStdString();
    EXPECT_EQ(state.model, today.text());
}

TEST(BaselineInputs, AMeasuredBaselineSeesTheLineTheFeaturesMiss)
{
    const Rows rows = measuredRows(40, 11);
    BaselineState state;
    BaselineModel model;
    QString error;
    ASSERT_TRUE(learnState(rows, state, model, error)) << error.toStdString();
    // learnState passes the same arguments for every row width, so the 36 columns can only come
    // from the rows themselves.
    EXPECT_EQ(model.columns(), 36);
    // The features as healthy as ever, the velocity and 1x line five times what they were.
    std::vector<double> grown = noisyRows(1, 0.05, 99)[0];
    appendMeasures(grown, {withShaft(5), withShaft(5), withShaft(0.5)}, BaselineInputs::Shaft);
    // The same seed as for grown gives identical features, so only the appended measures can
    // separate the two scores.
    std::vector<double> healthy = noisyRows(1, 0.05, 99)[0];
    appendMeasures(healthy, {withShaft(1), withShaft(1), withShaft(0.1)}, BaselineInputs::Shaft);
    EXPECT_LT(model.score(healthy).score, model.options().alertMargin);
    EXPECT_GT(model.score(grown).score, model.options().alarmMargin);
    // A row stored before the target had measures takes no part, and is counted.
    Rows mixed = rows;
    // Cutting to 30 and appending without axes puts six NaN values where the measures were. The
    // row keeps its width of 36, so it is skipped as not finite and the other 39 are learned from.
    mixed[3].resize(30);
    appendMeasures(mixed[3], {}, BaselineInputs::Shaft);
    ASSERT_TRUE(learnState(mixed, state, model, error)) << error.toStdString();
    EXPECT_EQ(state.rowsUsed, 39);
    EXPECT_EQ(state.rowsSkipped, 1);
}
