/*
 * Lets a file through at once while none is held and its result is final; otherwise the file draws
 * a ticket and sleeps until the turn reaches it. The file whose turn it is decides again after
 * each ended training. One mutex guards the counters and the stop flag, but deciding and
 * delivering run outside it.
 */
#include "RadomForestSAC/DecisionGate.h"

#include <chrono>

namespace {
// The training's end is announced; the poll only covers a training that never started.
constexpr std::chrono::milliseconds kRecheck{500};
} // namespace

DecisionGate::DecisionGate(std::function<bool()> runs) : trainingRuns(std::move(runs)) {}

bool DecisionGate::pass(const std::function<AlarmDecision()> &decide,
                        const std::function<void(const AlarmDecision &)> &deliver)
{
    std::uint64_t observed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return false;
        // Read before deciding, so a training that ends during decide() shows as a changed count
        // and an undecided result is not taken as final.
        observed = endedCount;
    }
    // The usual way: nobody held, a model decides at once.
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (heldCount == 0) {
            lock.unlock();
            const AlarmDecision decision = decide();
            lock.lock();
            if (decision.decided || (endedCount == observed && !trainingRuns())) {
                lock.unlock();
                deliver(decision);
                return true;
            }
        }
    }
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t ticket = nextTicket++;
    ++heldCount;
    // Tickets and turn both start at 0: when ticket 0 finishes, turn becomes 1 and, of all the
    // woken files, ticket 1 goes on.
    changed.wait(lock, [&] { return stopping || turn == ticket; });
    lock.unlock();
    AlarmDecision decision;
    const bool decided = decideWaiting(decide, decision);
    if (decided)
        deliver(decision);
    lock.lock();
    ++turn;
    --heldCount;
    changed.notify_all();
    return decided;
}

bool DecisionGate::decideWaiting(const std::function<AlarmDecision()> &decide,
                                 AlarmDecision &decision)
{
    for (;;) {
        std::uint64_t observed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return false;
            observed = endedCount;
        }
        decision = decide();
        if (decision.decided)
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        if (endedCount != observed)
            continue; // a training ended meanwhile: its model may decide
        while (!stopping && endedCount == observed) {
            // Called with the mutex held, so the callback must not call back into this gate.
            if (!trainingRuns())
                return true; // nothing left to wait for: delivered undecided
            // Turn changes wake this wait too, hence the loop around it.
            changed.wait_for(lock, kRecheck);
        }
    }
}

void DecisionGate::trainingEnded()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++endedCount;
    changed.notify_all();
}

void DecisionGate::stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    changed.notify_all();
}

int DecisionGate::held() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return heldCount;
}
