#pragma once
// What torvo-ingest does with one message from the broker: store it (a batch, a box's state)
// or keep it aside as refused, retrying while the database is away. It returns only when the
// message is committed in PostgreSQL or the program stops; the broker's acknowledgement is
// sent after it returns (see BrokerSession.h).

#include "ingest/CentralStore.h"

#include <QByteArray>
#include <QString>

#include <atomic>

class MessageStore
{
public:
    MessageStore(const QString &conninfo, const std::atomic<bool> &stopping);

    // Ensures: true when the message is committed (stored, or kept aside with why); false only
    // when the program stops first, with nothing committed for it.
    bool handle(const QString &topic, const QByteArray &payload);

private:
    // Runs `write` until it commits, reconnecting with backoff while the database is away.
    template <typename Write>
    bool untilCommitted(const QString &topic, const QByteArray &payload, Write write);
    bool pause(int &backoffMs);
    void sayDatabase(bool up, const QString &why);

    CentralStore store;
    const std::atomic<bool> &stopping;
    bool databaseUp = false;
    QString lastDatabaseError;
};
