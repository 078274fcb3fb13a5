#include "forward/Forwarder.h"

#include "forward/BrokerLink.h"
#include "forward/ForwardLog.h"
#include "forward/JsonText.h"
#include "store/StoredNames.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

namespace {

using Clock = StreamOutbox::Clock;

constexpr int kSchema = 1;
// How long a stop waits for the broker to take the "offline" status.
constexpr auto kOfflineWait = std::chrono::seconds(2);

std::string isoNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int elapsedMs(Clock::time_point from, Clock::time_point to)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

} // namespace

Forwarder::Forwarder(const ForwardConfig &config, CursorStore &cursors)
    : m_config(config), m_cursors(cursors),
      m_source(config.database), m_streams{{"features", kFeatureTableName, {}, {}, {}},
                                           {"alarms", kAlarmTableName, {}, {}, {}}},
      m_tokens(config.rowsPerSecond), m_refilled(Clock::now())
{
    const std::string base = "torvo/v1/" + config.site + "/" + config.box + "/";
    for (Stream &stream : m_streams)
        stream.topic = base + stream.name;
    m_statusTopic = base + "status";
}

int Forwarder::inFlight() const
{
    return m_streams[0].outbox.inFlight() + m_streams[1].outbox.inFlight();
}

// What every message of this box begins with: schema, box and site.
std::string Forwarder::payloadHead() const
{
    std::string out = "{\"schema\":" + std::to_string(kSchema) + ",\"box\":";
    appendJsonString(out, m_config.box);
    out += ",\"site\":";
    appendJsonString(out, m_config.site);
    return out;
}

std::string Forwarder::statusPayload(const char *state) const
{
    return payloadHead() + ",\"state\":\"" + state + "\",\"at\":\"" + isoNow() + "\"}";
}

std::string Forwarder::batchPayload(const Stream &stream, const RowBatch &batch) const
{
    std::string out = payloadHead();
    out.reserve(out.size() + batch.values.size() + batch.columns.size() + 100);
    out += std::string(",\"stream\":\"") + stream.name +
           "\",\"first_id\":" + std::to_string(batch.firstId) +
           ",\"last_id\":" + std::to_string(batch.lastId) + ",\"columns\":";
    out += batch.columns;
    out += ",\"rows\":";
    out += batch.values;
    out += '}';
    return out;
}

// A cursor that no longer fits the database (a restored backup, a new file) starts its stream
// again from the first row: said in the log, never skipped silently.
bool Forwarder::sourceMoved(bool &changed)
{
    changed = false;
    bool reopened = false;
    std::string error;
    m_sourceReady = m_source.ensureOpen(reopened, error);
    if (reopened)
        forwardLog(OutputLevel::Warning,
                   "the feature database " + m_source.path() + " is another file now");
    for (Stream &stream : m_streams) {
        const StreamCursor acked = stream.outbox.acked();
        if (!m_sourceReady || acked.lastAcked == 0)
            continue;
        int64_t maxId = 0;
        std::string mark;
        bool found = false;
        m_sourceReady = m_source.maxId(stream.table, maxId, error) &&
                        m_source.mark(stream.table, acked.lastAcked, mark, found, error);
        if (!m_sourceReady)
            break;
        std::string why;
        if (maxId < acked.lastAcked)
            why = "its ids went backwards: " + std::string(stream.table) + " now ends at id " +
                  std::to_string(maxId) + ", below id " + std::to_string(acked.lastAcked) +
                  " the broker already acknowledged";
        else if (found && !acked.mark.empty() && mark != acked.mark)
            why = "row " + std::to_string(acked.lastAcked) + " of " + stream.table +
                  " was stored at " + mark + ", the row sent under that id at " + acked.mark;
        if (why.empty())
            continue;
        forwardLog(OutputLevel::Warning,
                   "the feature database " + m_source.path() +
                       " is not the one the cursor was sent from (a restored backup or a new "
                       "file?): " +
                       why + "; sending the " + stream.name +
                       " again from the first row (the centre keeps what it holds under ids it "
                       "already has)");
        const StreamCursor start;
        if (!m_cursors.save(stream.name, start, error)) {
            forwardLog(OutputLevel::Error, error);
            return false;
        }
        stream.outbox.reset(start);
        changed = true;
    }
    if (!m_sourceReady && error != m_lastSourceError)
        forwardLog(OutputLevel::Warning, error + "; trying again");
    m_lastSourceError = m_sourceReady ? std::string() : error;
    return true;
}

bool Forwarder::sendWhatFits(BrokerLink &link, std::string &error)
{
    const Clock::time_point now = Clock::now();
    m_tokens =
        std::min<double>(m_config.rowsPerSecond,
                         m_tokens + m_config.rowsPerSecond * elapsedMs(m_refilled, now) / 1e3);
    m_refilled = now;
    while (m_sourceReady && inFlight() < m_config.inFlight && m_tokens > 0) {
        bool sent = false;
        for (int k = 0; k < 2 && !sent; ++k) {
            Stream &stream = m_streams[(m_turn + k) % 2];
            if (now < stream.idleUntil)
                continue;
            RowBatch batch;
            std::string readError;
            if (!m_source.read(stream.table, stream.outbox.sentUpTo(), m_config.batchRows, batch,
                               readError)) {
                forwardLog(OutputLevel::Warning, readError);
                m_sourceReady = false;
                return true;
            }
            if (batch.rows == 0) {
                stream.idleUntil = now + std::chrono::milliseconds(m_config.pollMilliseconds);
                continue;
            }
            int mid = 0;
            if (!link.publish(stream.topic, batchPayload(stream, batch), false, mid, error))
                return false;
            stream.outbox.sent(mid, batch.lastId, batch.lastMark, now);
            m_tokens -= batch.rows;
            m_turn = (m_turn + k + 1) % 2;
            sent = true;
        }
        if (!sent)
            break;
    }
    return true;
}

bool Forwarder::takeAcks(BrokerLink &link, bool &cursorFailed, std::string &error)
{
    cursorFailed = false;
    for (const BrokerAck &ack : link.takeAcks()) {
        for (Stream &stream : m_streams) {
            if (!stream.outbox.holds(ack.mid))
                continue;
            if (ack.reason >= 0x80) {
                error = std::string("the broker refused a batch of ") + stream.name + ": " +
                        mosquitto_reason_string(ack.reason);
                return false;
            }
            // Taken by a broker that no one listens to (as a restarted broker is until the
            // centre subscribes again), the batch is dropped: it is no acknowledgement.
            if (ack.reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS) {
                error = std::string("the broker has no subscriber for the ") + stream.name +
                        " (rows after id " + std::to_string(stream.outbox.acked().lastAcked) +
                        "): no one took them";
                return false;
            }
            bool advanced = false;
            stream.outbox.acknowledge(ack.mid, advanced);
            if (advanced && !m_cursors.save(stream.name, stream.outbox.acked(), error)) {
                cursorFailed = true;
                return false;
            }
        }
    }
    return true;
}

int Forwarder::waitMs() const
{
    const Clock::time_point now = Clock::now();
    int wait = m_config.pollMilliseconds;
    if (m_tokens <= 0)
        return std::min(wait, int(std::ceil(-m_tokens * 1e3 / m_config.rowsPerSecond)) + 1);
    if (inFlight() >= m_config.inFlight)
        return wait; // an acknowledgement wakes the loop
    for (const Stream &stream : m_streams)
        wait = std::min(wait, std::max(0, elapsedMs(now, stream.idleUntil)));
    return wait;
}

Forwarder::Session Forwarder::session(BrokerLink &link, const volatile std::sig_atomic_t &stop)
{
    for (Stream &stream : m_streams) {
        stream.outbox.reset(stream.outbox.acked());
        stream.idleUntil = {};
    }
    std::string error;
    int statusMid = 0;
    if (!link.publish(m_statusTopic, statusPayload("online"), true, statusMid, error)) {
        forwardLog(OutputLevel::Warning, error);
        return Session::Lost;
    }
    m_nextCheck = {};
    while (!stop) {
        const Clock::time_point now = Clock::now();
        if (now >= m_nextCheck) {
            bool changed = false;
            if (!sourceMoved(changed))
                return Session::CursorFailed;
            if (changed)
                return Session::Again;
            m_nextCheck = now + std::chrono::milliseconds(m_config.pollMilliseconds);
        }
        bool cursorFailed = false;
        if (!sendWhatFits(link, error) || !link.service(waitMs(), error) ||
            !takeAcks(link, cursorFailed, error)) {
            forwardLog(cursorFailed ? OutputLevel::Error : OutputLevel::Warning,
                       error + (cursorFailed ? "" : "; connecting again"));
            return cursorFailed ? Session::CursorFailed : Session::Lost;
        }
        for (const Stream &stream : m_streams) {
            if (stream.outbox.inFlight() > 0 &&
                Clock::now() - stream.outbox.oldestSent() >
                    std::chrono::seconds(m_config.ackTimeoutSeconds)) {
                forwardLog(OutputLevel::Warning,
                           std::string("the broker has not acknowledged a batch of ") +
                               stream.name + " (rows after id " +
                               std::to_string(stream.outbox.acked().lastAcked) + ") within " +
                               std::to_string(m_config.ackTimeoutSeconds) + " s; connecting again");
                return Session::Lost;
            }
        }
    }
    // A stop is no failure: the retained status says so itself, the will stays unsent.
    link.takeAcks();
    if (link.publish(m_statusTopic, statusPayload("offline"), true, statusMid, error)) {
        const Clock::time_point deadline = Clock::now() + kOfflineWait;
        bool taken = false;
        while (!taken && Clock::now() < deadline && link.service(100, error)) {
            for (const BrokerAck &ack : link.takeAcks())
                taken = taken || ack.mid == statusMid;
        }
    }
    link.disconnect();
    link.service(100, error);
    return Session::Stopped;
}

void Forwarder::connectFailed(const std::string &error)
{
    ++m_failures;
    if (error == m_lastConnectError)
        return;
    m_lastConnectError = error;
    forwardLog(OutputLevel::Error, error + "; trying again, at longer intervals up to " +
                                       std::to_string(m_config.retryMaxSeconds) + " s");
}

// Sleeps in short steps so that a stop ends it; false when stopped.
bool Forwarder::pause(int seconds, const volatile std::sig_atomic_t &stop) const
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(seconds * 1000);
    while (!stop && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !stop;
}

int Forwarder::run(const volatile std::sig_atomic_t &stop)
{
    std::string error;
    for (Stream &stream : m_streams) {
        StreamCursor cursor;
        if (!m_cursors.load(stream.name, cursor, error)) {
            forwardLog(OutputLevel::Error, error);
            return 1;
        }
        stream.outbox.reset(cursor);
    }
    forwardLog(OutputLevel::Info,
               "forwarding " + m_config.database + " to " + m_config.brokerHost + ":" +
                   std::to_string(m_config.port()) + " as " + m_config.site + "/" + m_config.box +
                   ": features after id " + std::to_string(m_streams[0].outbox.acked().lastAcked) +
                   ", alarms after id " + std::to_string(m_streams[1].outbox.acked().lastAcked));
    // Boxes that lost the same broker come back spread out, not all in the same second.
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> jitter(0.75, 1.25);
    while (!stop) {
        bool changed = false;
        if (!sourceMoved(changed))
            return 1;
        BrokerLink link(m_config);
        if (!link.connect(m_statusTopic, statusPayload("offline"), error)) {
            connectFailed(error);
            const int backoff =
                std::min(m_config.retryMaxSeconds, 1 << std::min(m_failures - 1, 12));
            pause(std::max(1, int(std::lround(backoff * jitter(random)))), stop);
            continue;
        }
        forwardLog(OutputLevel::Info,
                   "connected to the broker " + m_config.brokerHost + ":" +
                       std::to_string(m_config.port()) +
                       (m_failures > 0 ? " after " + std::to_string(m_failures) + " failed tries"
                                       : std::string()));
        m_failures = 0;
        m_lastConnectError.clear();
        const Session ended = session(link, stop);
        if (ended == Session::CursorFailed)
            return 1;
        if (ended == Session::Lost)
            pause(1, stop);
    }
    return 0;
}
