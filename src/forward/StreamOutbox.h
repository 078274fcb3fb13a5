#pragma once
// One stream's batches between the database and the broker: what was sent, what the broker
// acknowledged, and how far the acknowledged rows reach without a gap. Pure bookkeeping, one
// thread.

#include "forward/CursorStore.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

class StreamOutbox
{
public:
    using Clock = std::chrono::steady_clock;

    // Everything in flight is forgotten: the next batch starts after `cursor`.
    void reset(const StreamCursor &cursor);
    // Ensures: the batch of message `mid`, up to row `lastId`, is in flight.
    void sent(int mid, int64_t lastId, const std::string &lastMark, Clock::time_point at);
    // True when `mid` was one of this stream's batches in flight (it is acknowledged now).
    // `advanced` says whether acked() moved: only once every earlier batch is acknowledged too.
    bool acknowledge(int mid, bool &advanced);
    bool holds(int mid) const;

    const StreamCursor &acked() const { return m_acked; }
    int64_t sentUpTo() const { return m_sentUpTo; }
    int inFlight() const { return m_inFlight; }
    // When the oldest batch still waiting for its acknowledgement was sent; only with inFlight.
    Clock::time_point oldestSent() const;

private:
    struct Batch
    {
        int mid;
        int64_t lastId;
        std::string lastMark;
        Clock::time_point sentAt;
        bool acked;
    };
    StreamCursor m_acked;
    int64_t m_sentUpTo = 0;
    int m_inFlight = 0;
    std::deque<Batch> m_batches; // in the order sent, the acknowledged prefix already removed
};
