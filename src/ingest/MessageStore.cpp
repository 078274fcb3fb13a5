/*
 * Turns one broker message into one committed database write. handle parses the topic and payload,
 * chooses between a status, a batch and a rejected-message write, and passes it as a callable to
 * untilCommitted. That loop connects, retries with a growing pause and, when the store refuses the
 * data, puts the raw message aside instead. The stopping flag is held by reference and ends both
 * the pause and the loop.
 */
#include "ingest/MessageStore.h"

#include "ingest/CrashPoint.h"
#include "ingest/FleetMessage.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const int kFirstBackoffMs = 500;
const int kLongestBackoffMs = 30000;

void logLine(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

MessageStore::MessageStore(const QString &conninfo, const std::atomic<bool> &stopping)
    : store(conninfo), stopping(stopping)
{
}

void MessageStore::sayDatabase(bool up, const QString &why)
{
    if (up && !databaseUp)
        logLine("torvo-ingest: central database connected");
    // While the database stays down, a retry that fails for the same reason logs nothing; a new
    // reason gets its own line.
    if (!up && (databaseUp || why != lastDatabaseError))
        logLine("torvo-ingest: central database unavailable, retrying: " + why);
    databaseUp = up;
    lastDatabaseError = up ? QString() : why;
}

bool MessageStore::pause(int &backoffMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoffMs);
    // Sleeping in 50 ms slices lets a stop request cut short a wait of up to 30 s.
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // From 500 the waits run 500, 1000, 2000, 4000, 8000, 16000 and then 30000 ms.
    backoffMs = qMin(backoffMs * 2, kLongestBackoffMs);
    return !stopping;
}

template <typename Write>
bool MessageStore::untilCommitted(const QString &topic, const QByteArray &payload, Write write)
{
    int backoffMs = kFirstBackoffMs;
    while (!stopping) {
        QString error;
        if (!store.ensureConnected(error)) {
            sayDatabase(false, error);
            pause(backoffMs);
            continue;
        }
        sayDatabase(true, QString());
        // Preset so that a write that fails without naming a kind is retried rather than put
        // aside.
        CentralStore::Failure failure = CentralStore::Transient;
        if (write(failure, error))
            return true;
        if (failure == CentralStore::Refused) {
            logLine(
                QString("torvo-ingest: %1 kept aside in rejected_messages: %2").arg(topic, error));
            QString keepError;
            if (store.storeRejected(topic, payload, error, keepError))
                return true;
            // The message could not be put aside either, so after the pause the loop starts again
            // with the original write.
            error = keepError;
        }
        sayDatabase(false, error);
        pause(backoffMs);
    }
    return false;
}

bool MessageStore::handle(const QString &topicName, const QByteArray &payload)
{
    FleetTopic topic;
    FleetStatus status;
    FleetBatch batch;
    QString why;
    if (!parseFleetTopic(topicName, topic, why)) {
        // kept aside below
    } else if (topic.stream == "status") {
        // An empty retained message clears a box's state on the broker: nothing to record.
        if (payload.isEmpty())
            return true;
        if (parseFleetStatus(payload, topic, status, why))
            return untilCommitted(topicName, payload, [&](CentralStore::Failure &f, QString &e) {
                return store.storeStatus(status, f, e);
            });
    } else if (parseFleetBatch(payload, topic, batch, why)) {
        const bool stored =
            untilCommitted(topicName, payload, [&](CentralStore::Failure &f, QString &e) {
                qint64 inserted = 0;
                return store.storeBatch(batch, inserted, f, e);
            });
        if (stored)
            holdAt("committed");
        return stored;
    }
    logLine(QString("torvo-ingest: %1 kept aside in rejected_messages: %2").arg(topicName, why));
    return untilCommitted(topicName, payload, [&](CentralStore::Failure &f, QString &e) {
        // storeRejected reports no kind of failure; Transient keeps untilCommitted from answering
        // a failure here with a second storeRejected.
        f = CentralStore::Transient;
        return store.storeRejected(topicName, payload, why, e);
    });
}
