#pragma once
// torvo-ingest's side of the broker: an MQTT 5 session that outlives the connection (a fixed
// client id, clean start off, a session expiry), the fleet's topics through a shared
// subscription, and QoS 1.
//
// The acknowledgement comes after the commit. libmosquitto 2.0 has no call to acknowledge a
// message by hand: it queues the PUBACK before it calls the message callback. Marked as used
// from threads (mosquitto_threaded_set), the library only queues packets there and writes them
// when the loop comes back round, after the callback has returned; the callback returns only
// once the batch is committed. A crash before that leaves the message unacknowledged in the
// session, and the broker sends it again when the session reconnects.
//
// Owned by one thread: run() drives the loop and calls MessageStore from inside it.

#include "ingest/IngestSettings.h"
#include "ingest/MessageStore.h"

#include <atomic>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

class BrokerSession
{
public:
    BrokerSession(const IngestSettings &settings, MessageStore &messages,
                  const std::atomic<bool> &stopping);
    ~BrokerSession();
    BrokerSession(const BrokerSession &) = delete;
    BrokerSession &operator=(const BrokerSession &) = delete;

    // Connects, reconnecting with backoff, and handles messages until `stopping`. Ensures:
    // false with error when the session cannot be set up at all (bad TLS files, no memory).
    bool run(QString &error);

private:
    static void onConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted,
                            const mosquitto_property *);
    static void onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    bool setUp(QString &error);
    // Sleeps the backoff, watching for the stop, and doubles it up to a minute.
    void waitBeforeRetry();
    // Why a connection failed, for the journal.
    QString failureText(int rc) const;
    void say(const QString &line);

    const IngestSettings &settings;
    MessageStore &messages;
    const std::atomic<bool> &stopping;
    mosquitto *mosq = nullptr;
    bool connected = false;
    bool refused = false; // the broker answered the last connection with a refusal
    int backoffSeconds = 1;
    bool abandoned = false; // a message could not be committed: its PUBACK must never leave
    QString lastSaid;
    QString libraryError; // the library's last error line
};
