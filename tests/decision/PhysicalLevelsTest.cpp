// The physical part of the decision: the zone of the worst axis, the rules and their evidence,
// and how it joins the model's say.

#include "decision/PhysicalLevels.h"
#include "decision/DecisionParts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Group 2, rigid: B from 1.4, C from 2.8, D from 4.5 mm/s.
const ZoneBoundaries kZones{1.4, 2.8, 4.5};

// Wrapping the array lets a table row hold its three axes by value, in the order x, y, z.
struct Axes
{
    AxisMeasures m[3];
};

// An axis of `velocity` mm/s with shaft lines 1x, 2x (at 25 and 50 Hz).
AxisMeasures axis(double velocity, double once, double twice)
{
    AxisMeasures a;
    a.velocityRms = velocity;
    // Each shaft line starts with its frequency in Hz and then its strength; index 0 is 1x and
    // index 1 is 2x.
    a.shaft[0] = {25.0, once, 0};
    a.shaft[1] = {50.0, twice, 0};
    return a;
}

PhysicalVerdict judge(const Axes &axes, bool speed = true, bool defects = false)
{
    PhysicalInput in;
    // Only a pointer is handed over, so the axes must live until judgePhysics returns; the verdict
    // comes back by value.
    in.axes = axes.m;
    in.zones = kZones;
    in.withSpeed = speed;
    in.withDefects = defects;
    return judgePhysics(in);
}

// Turns the JSON evidence into "rule:axis" strings in the order reported, so a test can compare
// names and order at once. Text that does not parse as an array gives an empty list.
QStringList rules(const PhysicalVerdict &v)
{
    QStringList names;
    for (const QJsonValue &e : QJsonDocument::fromJson(v.indications).array())
        names << e.toObject().value("rule").toString() + ":" +
                     e.toObject().value("axis").toString();
    return names;
}

TEST(PhysicalLevels, RulesNameTheFaultThatExplainsTheZone)
{
    struct Case
    {
        const char *name;
        Axes axes;
        // Follows the largest of the three velocities: 2.5 lies in zone B and gives 0, 3.5 in C
        // gives 1, 11 in D gives 2.
        int zoneLevel;
        // Order matters: x comes before y, and imbalance before misalignment on the same axis. For
        // misalignment the rows set a 2x line of 2.5 against a 1x of 3.5, or an axial 1x of 1.2
        // against a radial 1.6.
        QStringList rules;
    };
    const Case cases[] = {
        {"healthy, zone A",
         {{axis(1.0, 0.9, 0.1), axis(1.0, 0.9, 0.1), axis(0.3, 0.1, 0.0)}},
         0,
         {}},
        // 1x dominant but in zone B: nothing to explain.
        {"imbalance in zone B",
         {{axis(2.5, 2.4, 0.1), axis(2.0, 1.9, 0.1), axis(0.3, 0.1, 0)}},
         0,
         {}},
        {"imbalance in zone C",
         {{axis(3.5, 3.4, 0.2), axis(1.0, 0.9, 0.1), axis(0.3, 0.1, 0)}},
         1,
         {"imbalance:x"}},
        {"imbalance in zone D on both radials",
         {{axis(11, 10.9, 0.5), axis(9, 8.8, 0.4), axis(1.0, 0.5, 0)}},
         2,
         {"imbalance:x", "imbalance:y"}},
        {"misalignment: 2x against 1x",
         {{axis(5.0, 3.5, 2.5), axis(1.0, 0.9, 0.1), axis(0.3, 0.1, 0)}},
         2,
         {"imbalance:x", "misalignment:x"}},
        {"misalignment: axial 1x against radial",
         {{axis(3.0, 1.6, 0.1), axis(1.0, 0.9, 0.1), axis(2.0, 1.2, 0)}},
         1,
         {"misalignment:z"}},
        // Broadband, no line dominant: the zone alone.
        {"zone D of noise", {{axis(6.0, 0.5, 0.2), axis(1.0, 0.3, 0.1), axis(0.3, 0.1, 0)}}, 2, {}},
    };
    for (const Case &c : cases) {
        const PhysicalVerdict v = judge(c.axes);
        EXPECT_TRUE(v.zoneSays) << c.name;
        EXPECT_EQ(v.zoneLevel, c.zoneLevel) << c.name;
        EXPECT_EQ(rules(v), c.rules) << c.name << ": " << v.indications.constData();
        // Naming a fault explains the zone but does not raise the level: the zone stays the
        // decider in each row, with or without rules.
        EXPECT_EQ(v.level(), c.zoneLevel) << c.name;
        EXPECT_EQ(v.decidedBy(), "zone") << c.name;
    }
}

TEST(PhysicalLevels, ABearingDefectNeedsItsLineAndAHarmonicAboveTheMargin)
{
    const struct
    {
        const char *name;
        // Ratios of the defect line, its 2x and its 3x. The line and at least one harmonic must
        // clear the margin: 8 with 4.5 at 3x is enough, while 3.9 on the line fails even with
        // harmonics of 9.
        double ratios[3];
        bool named;
    } cases[] = {
        {"line and 2x", {8, 5, 1}, true},   {"line and 3x", {8, 1, 4.5}, true},
        {"line alone", {12, 2, 2}, false},  {"harmonics alone", {2, 9, 9}, false},
        {"just below", {3.9, 9, 9}, false},
    };
    for (const auto &c : cases) {
        // At most 1.0 mm/s keeps the machine in zone A with level 0, so a level of 1 below can
        // come only from the bearing rule.
        Axes axes{{axis(1.0, 0.5, 0.1), axis(1.0, 0.5, 0.1), axis(0.3, 0.1, 0)}};
        // Fills axis y, index 1, with lines at 89.6, 179.2 and 268.8 Hz. Defect index 0 is the one
        // reported as "bpfo".
        for (int h = 0; h < 3; ++h)
            axes.m[1].defect[0][h] = {89.6 * (h + 1), 0.01, c.ratios[h]};
        const PhysicalVerdict v = judge(axes, true, true);
        EXPECT_EQ(rules(v), c.named ? QStringList{"bearing:y"} : QStringList()) << c.name;
        EXPECT_EQ(v.ruleLevel, c.named ? 1 : 0) << c.name;
        EXPECT_EQ(v.decidedBy(), c.named ? "rule" : "zone") << c.name;
        if (c.named) {
            const QJsonObject e = QJsonDocument::fromJson(v.indications).array()[0].toObject();
            EXPECT_EQ(e.value("defect").toString(), "bpfo");
            // The evidence carries the frequency of the defect line itself, not of the harmonic
            // that confirmed it.
            EXPECT_DOUBLE_EQ(e.value("hz").toDouble(), 89.6);
        }
    }
}

TEST(PhysicalLevels, AbsentPartsGiveNoSay)
{
    // The same measures give level 2 in the zone D case above, so silence here is due to the
    // absent parts and not to quiet axes.
    Axes axes{{axis(11, 10.9, 0.5), axis(9, 8.8, 0.4), axis(1.0, 0.5, 0)}};
    PhysicalInput in;
    in.axes = axes.m;
    EXPECT_FALSE(judgePhysics(in).says()); // no zones, no speed, no defects
    in.withSpeed = true;
    EXPECT_FALSE(judgePhysics(in).says()); // a speed alone judges nothing
    // withSpeed is still set from the step before. 11 mm/s lies in zone D, so the configured 0
    // applies instead of the usual 2, and the 3 given to zone C must not leak into the result.
    in.zones = kZones;
    in.zoneCLevel = 3;
    in.zoneDLevel = 0; // the keeper's levels for the zones
    EXPECT_EQ(judgePhysics(in).level(), 0);
}

// The baseline has no say in these rows, which leaves the model against one physical part at a
// time.
TEST(PhysicalLevels, TheHigherSayDecidesATieGoesToTheModel)
{
    PhysicalVerdict zoneD;
    zoneD.zoneSays = true;
    zoneD.zoneLevel = 2;
    PhysicalVerdict rule;
    rule.ruleSays = true;
    rule.ruleLevel = 1;
    const struct
    {
        bool decided;
        int model;
        const PhysicalVerdict *physical;
        int type;
        const char *by;
    } cases[] = {
        {true, 3, &zoneD, 3, "classes"}, {true, 2, &zoneD, 2, "classes"},
        {true, 1, &zoneD, 2, "zone"},    {false, 0, &zoneD, 2, "zone"},
        {true, 0, &rule, 1, "rule"},     {false, 0, &rule, 1, "rule"},
    };
    for (const auto &c : cases) {
        AlarmDecision decision;
        // Makes the model's part go by "classes" in the expected names.
        decision.byClass = true;
        decision.decided = c.decided;
        decision.typealarm = c.model;
        // A model level of 2 keeps the decision against zone D's 2, a level of 1 loses it, and an
        // undecided model leaves it to the physical part.
        addPartSays(decision, false, 0.0, 0, c.physical);
        EXPECT_TRUE(decision.decided);
        EXPECT_EQ(decision.typealarm, c.type);
        EXPECT_EQ(decision.decidedBy, c.by);
    }
}

} // namespace
