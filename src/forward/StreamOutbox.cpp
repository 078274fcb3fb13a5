/*
 * Tracks one stream's batches from sending to acknowledgement. sent appends to a deque;
 * acknowledge marks the matching entry and then pops the acknowledged front, and only that popping
 * moves the cursor forward. reset sets the starting cursor and empties the deque.
 */
#include "forward/StreamOutbox.h"

void StreamOutbox::reset(const StreamCursor &cursor)
{
    m_acked = cursor;
    m_sentUpTo = cursor.lastAcked;
    m_inFlight = 0;
    m_batches.clear();
}

void StreamOutbox::sent(int mid, int64_t lastId, const std::string &lastMark, Clock::time_point at)
{
    m_batches.push_back({mid, lastId, lastMark, at, false});
    m_sentUpTo = lastId;
    ++m_inFlight;
}

bool StreamOutbox::acknowledge(int mid, bool &advanced)
{
    advanced = false;
    bool ours = false;
    for (Batch &batch : m_batches) {
        // Skipping entries already acknowledged makes a repeated acknowledgement count for
        // nothing, so m_inFlight drops once per batch.
        if (batch.mid == mid && !batch.acked) {
            batch.acked = true;
            --m_inFlight;
            ours = true;
            break;
        }
    }
    // A later batch acknowledged first waits for the earlier ones: the cursor never passes a
    // row the broker has not taken.
    while (!m_batches.empty() && m_batches.front().acked) {
        // With batches ending at rows 10, 20 and 30, an acknowledgement for 20 moves nothing; the
        // one for 10 then moves the cursor to 20.
        m_acked.lastAcked = m_batches.front().lastId;
        m_acked.mark = m_batches.front().lastMark;
        m_batches.pop_front();
        advanced = true;
    }
    return ours;
}

StreamOutbox::Clock::time_point StreamOutbox::oldestSent() const
{
    for (const Batch &batch : m_batches) {
        if (!batch.acked)
            return batch.sentAt;
    }
    return Clock::now();
}

bool StreamOutbox::holds(int mid) const
{
    for (const Batch &batch : m_batches) {
        if (batch.mid == mid && !batch.acked)
            return true;
    }
    return false;
}
