// A decision is "no alarm" only when a model said so about finite features.

#include "../classifier/ClassifierTestSupport.h"

#include "classifier/RowClassifier.h"
#include "decision/AlarmDecider.h"

#include <QString>

#include <cstdio>

namespace {

using AlarmDeciderTest = ClassifierTest;

// Ten values to a row, to match the ten features of the forests and scalers written below.
const QString kFinite = QStringLiteral("1,2,3,4,5,6,7,8,9,10");

struct Case
{
    const char *name;
    // One text for each axis, in the order x, y, z. The last row's 1e39 is finite as a double but
    // above the largest float, about 3.4e38.
    QString texts[3];
};

// Each holds one value that is no finite number on one axis; a model of "0" everywhere would
// call every one of them healthy.
const Case kNonFinite[] = {
    {"nan on x", {QStringLiteral("nan,nan,nan,nan,0,0,0,0,0,nan"), kFinite, kFinite}},
    {"inf on y", {kFinite, QStringLiteral("1,2,3,inf,5,6,7,8,9,10"), kFinite}},
    {"-inf on z", {kFinite, kFinite, QStringLiteral("1,2,3,4,5,6,7,8,9,-inf")}},
    {"beyond float on x", {QStringLiteral("1e39,2,3,4,5,6,7,8,9,10"), kFinite, kFinite}},
};

// Both classifiers are new on each call, so nothing one decision left in them reaches the next. An
// empty class list gives the per-axis decision, a filled one the decision by class.
AlarmDecision decide(const QString texts[3], const QList<LabelClass> &classes = {})
{
    RandomForestClassifier axis;
    RowClassifier rows;
    AlarmDecision decision;
    captureStdout([&] { decision = AlarmDecider(axis, rows).decideAlarm(texts, classes); });
    return decision;
}

TEST_F(AlarmDeciderTest, AModelOfNoAlarmDecidesFiniteFeatures)
{
    // Means of 0 and deviations of 1 leave standardised features as they are, and the forest
    // answers 0 for whatever it is given.
    writeModelFiles(constantForest(0.0f, 10), std::vector<double>(10, 0.0),
                    std::vector<double>(10, 1.0));
    const QString texts[3] = {kFinite, kFinite, kFinite};
    const AlarmDecision decision = decide(texts);
    // Checked beside the level because 0 is also what an undecided result can carry; only this
    // flag tells healthy from unknown.
    EXPECT_TRUE(decision.decided);
    EXPECT_EQ(decision.typealarm, 0);
    EXPECT_DOUBLE_EQ(decision.axis[0], 0.0);
}

TEST_F(AlarmDeciderTest, FeaturesThatAreNotFiniteAreNeverDecided)
{
    // The same files decide finite rows per axis in the test above, so a per-axis refusal here
    // comes from the features and not from a missing model.
    writeModelFiles(constantForest(0.0f, 10), std::vector<double>(10, 0.0),
                    std::vector<double>(10, 1.0));
    const QList<LabelClass> classes = {{1, QStringLiteral("healthy"), 0},
                                       {2, QStringLiteral("worn"), 2}};
    for (const Case &c : kNonFinite) {
        EXPECT_FALSE(decide(c.texts).decided) << c.name << " (per axis)";
        EXPECT_FALSE(decide(c.texts, classes).decided) << c.name << " (by class)";
    }
}

TEST_F(AlarmDeciderTest, NoModelToLoadDecidesNothing)
{
    const QString texts[3] = {kFinite, kFinite, kFinite};
    EXPECT_FALSE(decide(texts).decided);
    const QList<LabelClass> classes = {{1, QStringLiteral("healthy"), 0},
                                       {2, QStringLiteral("worn"), 2}};
    const QString row[3] = {kFinite, kFinite, kFinite};
    EXPECT_FALSE(decide(row, classes).decided);
    // Model files that cannot be loaded are no model either.
    for (const char *name : {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"}) {
        // Mode "wb" creates or empties the file, and all three hold the text before the one check
        // that follows the loop.
        FILE *f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a model", f);
        std::fclose(f);
    }
    EXPECT_FALSE(decide(texts).decided);
}

} // namespace
