#pragma once

#include "decision/AlarmDecision.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Holds the files no model can decide yet until the training that runs ends, and lets every
// file analysed meanwhile queue behind them, so that no file is reported "no alarm" for want of
// a model and the held ones are reported in the order they were analysed.
//
// Thread-safe: files pass on their connections' threads, trainingEnded comes from the training
// thread, stop from the owner.
class DecisionGate
{
public:
    // `trainingRuns`: true while a training is requested or running; each such training ends
    // with a call of trainingEnded.
    explicit DecisionGate(std::function<bool()> trainingRuns);

    // Runs `decide`, and once more after each training end while it gives no decision and a
    // training runs; then `deliver` with the last decision (decided or not). While files are
    // held, a file waits for those before it, and delivers in its turn. Ensures: false, with
    // nothing delivered, when stop() came first.
    bool pass(const std::function<AlarmDecision()> &decide,
              const std::function<void(const AlarmDecision &)> &deliver);
    void trainingEnded();
    // Releases every held file undelivered; later files pass undelivered at once.
    void stop();

    // Files waiting now (for tests and the log).
    int held() const;

private:
    // Decides until decided or no training is left to wait for; false when stopping.
    bool decideWaiting(const std::function<AlarmDecision()> &decide, AlarmDecision &decision);

    std::function<bool()> trainingRuns;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t endedCount = 0;
    std::uint64_t nextTicket = 0;
    std::uint64_t turn = 0;
    int heldCount = 0;
    bool stopping = false;
};
