#pragma once
// The alarm type of a file from every part that judged it: the class or axis model, the
// target's baseline and, where a machine has them, its physical levels. The highest level
// decides; on a tie the part named first.

#include "decision/AlarmDecision.h"
#include "decision/PhysicalLevels.h"

#include <QString>

#include <vector>

struct DecisionPart
{
    QString name;      // "classes", "axis", "baseline", ...: what decided_by keeps
    bool said = false; // false: the part is absent (no model, no learned baseline) and gives no say
    int level = 0;
};

struct PartsDecision
{
    bool decided = false; // false: no part gave a say, nothing is reported
    int typealarm = 0;
    QString decidedBy;
};

// Requires: `parts` in their order of precedence.
PartsDecision highestPart(const std::vector<DecisionPart> &parts);

// The model's decision joined with the other parts' says, in this order of precedence: the
// model, the baseline (`noveltySaid` false: no learned baseline scored the file), the zone and
// the rules (`physical` null or saying nothing: no physical part). typealarm, decided and
// decidedBy become the highest part's; what the model said stays.
void addPartSays(AlarmDecision &decision, bool noveltySaid, double novelty, int level,
                 const PhysicalVerdict *physical);
// The same without a physical part.
void addBaselineSay(AlarmDecision &decision, bool noveltySaid, double novelty, int level);
