#include "decision/DecisionParts.h"

PartsDecision highestPart(const std::vector<DecisionPart> &parts)
{
    PartsDecision decision;
    for (const DecisionPart &part : parts) {
        if (!part.said || (decision.decided && part.level <= decision.typealarm))
            continue;
        decision.decided = true;
        decision.typealarm = part.level;
        decision.decidedBy = part.name;
    }
    return decision;
}

void addBaselineSay(AlarmDecision &decision, bool noveltySaid, double novelty, int level)
{
    decision.modelSaid = decision.decided;
    decision.noveltySaid = noveltySaid;
    decision.novelty = novelty;
    decision.noveltyLevel = level;
    const PartsDecision parts =
        highestPart({{decision.model(), decision.decided, decision.typealarm},
                     {QStringLiteral("baseline"), noveltySaid, level}});
    decision.decided = parts.decided;
    decision.typealarm = parts.typealarm;
    decision.decidedBy = parts.decidedBy;
}
