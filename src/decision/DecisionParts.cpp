/*
 * Joins the says of several judging parts into one alarm level. addPartSays lists the parts in
 * their order of precedence, highestPart picks one, and the result overwrites the model's own
 * decision.
 */
#include "decision/DecisionParts.h"

PartsDecision highestPart(const std::vector<DecisionPart> &parts)
{
    PartsDecision decision;
    for (const DecisionPart &part : parts) {
        // A later part must be strictly higher to take over: levels 1, 2, 2 leave the second part
        // deciding. The first part with a say is taken even at level 0.
        if (!part.said || (decision.decided && part.level <= decision.typealarm))
            continue;
        decision.decided = true;
        decision.typealarm = part.level;
        decision.decidedBy = part.name;
    }
    return decision;
}

void addPartSays(AlarmDecision &decision, bool noveltySaid, double novelty, int level,
                 const PhysicalVerdict *physical)
{
    // Saved first, because decided is overwritten below with the joined result.
    decision.modelSaid = decision.decided;
    decision.noveltySaid = noveltySaid;
    decision.novelty = novelty;
    decision.noveltyLevel = level;
    const bool zone = physical && physical->zoneSays;
    const bool rule = physical && physical->ruleSays;
    // zone and rule are false for a null physical, so the conditionals below never dereference it.
    const PartsDecision parts =
        highestPart({{decision.model(), decision.decided, decision.typealarm},
                     {QStringLiteral("baseline"), noveltySaid, level},
                     {QStringLiteral("zone"), zone, zone ? physical->zoneLevel : 0},
                     {QStringLiteral("rule"), rule, rule ? physical->ruleLevel : 0}});
    decision.decided = parts.decided;
    decision.typealarm = parts.typealarm;
    decision.decidedBy = parts.decidedBy;
}

void addBaselineSay(AlarmDecision &decision, bool noveltySaid, double novelty, int level)
{
    addPartSays(decision, noveltySaid, novelty, level, nullptr);
}
