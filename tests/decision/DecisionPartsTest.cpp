// The highest part decides, the earlier on a tie; an absent part gives no say.

#include "decision/DecisionParts.h"

#include <gtest/gtest.h>

namespace {

TEST(DecisionParts, TheHighestSayDecides)
{
    const struct
    {
        const char *name;
        // A part is its name, whether it has a say, and its level. The level counts only with a
        // say: {"axis", false, 3} loses to {"baseline", true, 1}, and the result is 1.
        DecisionPart model, baseline;
        bool decided;
        int typealarm;
        // Empty when no part had a say, so a level of 0 with a name means healthy and without one
        // means undecided.
        const char *decidedBy;
    } cases[] = {
        {"no part says", {"axis", false, 0}, {"baseline", false, 0}, false, 0, ""},
        {"model alone", {"classes", true, 0}, {"baseline", false, 2}, true, 0, "classes"},
        {"baseline alone", {"axis", false, 3}, {"baseline", true, 1}, true, 1, "baseline"},
        {"healthy class, alarming baseline",
         {"classes", true, 0},
         {"baseline", true, 2},
         true,
         2,
         "baseline"},
        {"model above baseline", {"axis", true, 3}, {"baseline", true, 2}, true, 3, "axis"},
        {"tie goes to the model", {"classes", true, 1}, {"baseline", true, 1}, true, 1, "classes"},
        {"both healthy", {"classes", true, 0}, {"baseline", true, 0}, true, 0, "classes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The order of this list breaks ties: with the model first, 1 against 1 is decided by
        // "classes".
        const PartsDecision d = highestPart({c.model, c.baseline});
        EXPECT_EQ(d.decided, c.decided);
        EXPECT_EQ(d.typealarm, c.typealarm);
        EXPECT_EQ(d.decidedBy.toStdString(), c.decidedBy);
    }
}

TEST(DecisionParts, TheBaselineJoinsTheModelsDecision)
{
    AlarmDecision decision;
    decision.byClass = true;
    decision.decided = true;
    decision.typealarm = 0;
    decision.label = 1;
    // The last argument is the baseline's level; 2 beats the model's 0 and replaces it.
    addBaselineSay(decision, true, 4.5, 2);
    EXPECT_TRUE(decision.decided);
    // Once parts are joined, decided is true if one of them spoke, so modelSaid has to keep
    // whether the model itself did.
    EXPECT_TRUE(decision.modelSaid);
    EXPECT_EQ(decision.typealarm, 2);
    EXPECT_EQ(decision.decidedBy.toStdString(), "baseline");
    EXPECT_EQ(decision.label, 1); // what the model said stays for the history

    // With neither a model decision nor a baseline say, joining must not turn the default level
    // into a decision.
    AlarmDecision undecided;
    addBaselineSay(undecided, false, 0.0, 0);
    EXPECT_FALSE(undecided.decided);
    EXPECT_FALSE(undecided.modelSaid);
}

TEST(DecisionParts, EveryPartJoinsInItsOrder)
{
    // One verdict speaks through its zone and the other through its rule, so the expected name
    // shows which half won. The table keeps pointers to them, so they must outlive it.
    PhysicalVerdict zone2;
    zone2.zoneSays = true;
    zone2.zoneLevel = 2;
    PhysicalVerdict rule2 = PhysicalVerdict();
    rule2.ruleSays = true;
    rule2.ruleLevel = 2;
    const struct
    {
        const char *name;
        bool modelDecided;
        int model;
        bool noveltySaid;
        int novelty;
        // Null means there is no physical part, and the remaining parts decide.
        const PhysicalVerdict *physical;
        int typealarm;
        const char *decidedBy;
    } cases[] = {
        {"the zone above the rest", true, 0, true, 1, &zone2, 2, "zone"},
        {"a tie goes to the model", true, 2, true, 2, &zone2, 2, "axis"},
        {"then to the baseline", false, 0, true, 2, &rule2, 2, "baseline"},
        {"the rule alone", false, 0, false, 0, &rule2, 2, "rule"},
        {"no physical part", true, 1, false, 0, nullptr, 1, "axis"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // byClass keeps its default here, which is why the model goes by "axis" in the table and
        // not by "classes".
        AlarmDecision d;
        d.decided = c.modelDecided;
        d.typealarm = c.model;
        addPartSays(d, c.noveltySaid, 1.0, c.novelty, c.physical);
        // Each row has at least one part with a say, so the result is decided even where the model
        // was silent.
        EXPECT_TRUE(d.decided);
        EXPECT_EQ(d.modelSaid, c.modelDecided);
        EXPECT_EQ(d.typealarm, c.typealarm);
        EXPECT_EQ(d.decidedBy.toStdString(), c.decidedBy);
    }
}

} // namespace
