#include "net/AcceptRule.h"

namespace {
// Free descriptors once the workers being started have made theirs.
int freeDescriptors(const AcceptState &state)
{
    return state.limit - state.inUse - state.starting;
}

bool limited(const AcceptState &state)
{
    return state.limit > 0;
}
} // namespace

AcceptDecision decideAccept(const AcceptState &state)
{
    AcceptDecision decision;
    if (limited(state) && state.newWorker && freeDescriptors(state) < kWorkerMargin) {
        decision.close = true;
        decision.holdForDescriptors = true;
        return decision;
    }
    decision.evict = state.busy >= state.maxBusy && state.evictable > 0;
    const int given = decision.evict ? 1 : 0;
    const int left = freeDescriptors(state) - (state.newWorker ? 1 : 0);
    if (limited(state) && left < kDescriptorReserve)
        decision.holdForDescriptors = true;
    // Held at the bound even when some connection could give way: taken up again, the next
    // one finds out whether one still can, so that none gets a worker beyond the bound.
    else if (state.busy + 1 - given >= state.maxBusy)
        decision.holdForWorkers = true;
    return decision;
}

bool mayResume(const AcceptState &state)
{
    // As for a connection that needs a new worker: one more descriptor.
    if (limited(state) && freeDescriptors(state) - 1 < kDescriptorReserve)
        return false;
    return state.busy < state.maxBusy || state.evictable > 0;
}
