#pragma once
// The forwarder's loop: rows of the feature table and the alarm history, in id order, from
// the service's database to the broker, with a bounded number of batches in flight, paced,
// and the cursor moved only by the broker's acknowledgements. One thread.

#include "forward/CursorStore.h"
#include "forward/ForwardConfig.h"
#include "forward/RowSource.h"
#include "forward/StreamOutbox.h"

#include <csignal>
#include <string>

class BrokerLink;

class Forwarder
{
public:
    Forwarder(const ForwardConfig &config, CursorStore &cursors);
    // Runs until `stop` is set. Ensures: 0 after a stop; 1 when the cursor file fails.
    int run(const volatile std::sig_atomic_t &stop);

private:
    struct Stream
    {
        const char *name;  // "features" or "alarms"
        const char *table; // as stored
        std::string topic;
        StreamOutbox outbox;
        StreamOutbox::Clock::time_point idleUntil{};
    };
    enum class Session
    {
        Stopped,
        Lost,
        Again, // the database changed under the cursor: a fresh start at once
        CursorFailed
    };

    Session session(BrokerLink &link, const volatile std::sig_atomic_t &stop);
    bool sourceMoved(bool &changed);
    bool sendWhatFits(BrokerLink &link, std::string &error);
    bool takeAcks(BrokerLink &link, bool &cursorFailed, std::string &error);
    int waitMs() const;
    std::string payloadHead() const;
    std::string statusPayload(const char *state) const;
    std::string batchPayload(const Stream &stream, const RowBatch &batch) const;
    void connectFailed(const std::string &error);
    bool pause(int seconds, const volatile std::sig_atomic_t &stop) const;
    int inFlight() const;

    const ForwardConfig &m_config;
    CursorStore &m_cursors;
    RowSource m_source;
    Stream m_streams[2];
    std::string m_statusTopic;
    double m_tokens;
    StreamOutbox::Clock::time_point m_refilled;
    StreamOutbox::Clock::time_point m_nextCheck{};
    bool m_sourceReady = false;
    int m_turn = 0;
    int m_failures = 0;
    std::string m_lastConnectError; // each reason once, not at every retry
    std::string m_lastSourceError;
};
