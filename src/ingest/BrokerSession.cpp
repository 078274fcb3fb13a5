/*
 * Receives the fleet's messages from an MQTT broker and hands them to MessageStore until told to
 * stop or until a message cannot be stored. run sets the client up once, then connects and drives
 * mosquitto_loop; the static callbacks run inside that loop, on the same thread, and report back
 * through connected, refused and abandoned. Those flags decide whether run goes on, reconnects or
 * ends. Once abandoned is set nothing more may be written to the socket, and the destructor keeps
 * to that.
 */
#include "ingest/BrokerSession.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The broker gives each message of a shared subscription to one member of the group. The last +
// also matches status, so a live status message fits both filters.
const char *const kBatchSubscription = "$share/torvo-ingest/torvo/v1/+/+/+";
// Retained messages never reach a shared subscription: the boxes' last states come through a
// plain one (every ingest records them; a later state never yields to an older one).
const char *const kStatusSubscription = "torvo/v1/+/+/status";
// How long the broker keeps the session, and the messages for it, while no ingest is
// connected.
const int kSessionExpirySeconds = 7 * 24 * 3600;
const int kLongestBackoffSeconds = 60;

} // namespace

// MOSQ_ERR_ERRNO means that the cause is in errno, so this has to be called before anything else
// changes it.
QString BrokerSession::failureText(int rc) const
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(strerror(errno));
    // OpenSSL's reason (an unknown CA, another host name) reaches only the library's log.
    if (rc == MOSQ_ERR_TLS && !libraryError.isEmpty())
        return QString("TLS: %1").arg(libraryError);
    return mosquitto_strerror(rc);
}

void BrokerSession::onLog(mosquitto *, void *self, int level, const char *text)
{
    if (level & MOSQ_LOG_ERR)
        static_cast<BrokerSession *>(self)->libraryError = QString::fromUtf8(text);
}

BrokerSession::BrokerSession(const IngestSettings &settings, MessageStore &messages,
                             const std::atomic<bool> &stopping)
    : settings(settings), messages(messages), stopping(stopping)
{
    mosquitto_lib_init();
}

BrokerSession::~BrokerSession()
{
    if (mosq) {
        // After an abandoned message the connection is dropped unwritten, so its PUBACK stays
        // queued here and is freed, never sent.
        if (connected && !abandoned) {
            // In threaded mode this only queues the DISCONNECT; the loop call after it does the
            // writing, including any PUBACK still queued for a committed message.
            mosquitto_disconnect_v5(mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
            mosquitto_loop(mosq, 100, 1);
        }
        mosquitto_destroy(mosq);
    }
    mosquitto_lib_cleanup();
}

void BrokerSession::say(const QString &line)
{
    // Only a line equal to the one before it is dropped, so retries with the same failure print
    // once.
    if (line == lastSaid)
        return;
    lastSaid = line;
    std::fprintf(stderr, "torvo-ingest: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

bool BrokerSession::setUp(QString &error)
{
    const QByteArray id = settings.clientId.toUtf8();
    // The false asks the broker to keep the session between connections, and the client id is how
    // it is found again. The library hands this back as self in every callback, so the object must
    // stay at its address.
    mosq = mosquitto_new(id.constData(), false, this);
    if (!mosq) {
        error = "cannot create the broker session";
        return false;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_threaded_set(mosq, true);
    mosquitto_connect_v5_callback_set(mosq, onConnect);
    mosquitto_disconnect_v5_callback_set(mosq, onDisconnect);
    mosquitto_message_v5_callback_set(mosq, onMessage);
    mosquitto_subscribe_v5_callback_set(mosq, onSubscribe);
    mosquitto_log_callback_set(mosq, onLog);
    if (!settings.user.isEmpty()) {
        QString password;
        if (!readBrokerPassword(settings, password, error))
            return false;
        const QByteArray user = settings.user.toUtf8(), pw = password.toUtf8();
        // Null means that no password is sent at all, which is not the same as an empty one.
        mosquitto_username_pw_set(mosq, user.constData(),
                                  settings.passwordFile.isEmpty() ? nullptr : pw.constData());
    }
    if (!settings.tlsCaFile.isEmpty()) {
        const QByteArray ca = settings.tlsCaFile.toLocal8Bit();
        const QByteArray cert = settings.tlsCertFile.toLocal8Bit();
        const QByteArray key = settings.tlsKeyFile.toLocal8Bit();
        // An empty certificate or key path becomes null, and the client then presents none; the CA
        // file alone turns TLS on.
        const int rc = mosquitto_tls_set(mosq, ca.constData(), nullptr,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = QString("TLS files refused (tls_ca %1): %2")
                        .arg(settings.tlsCaFile, mosquitto_strerror(rc));
            return false;
        }
    }
    return true;
}

void BrokerSession::waitBeforeRetry()
{
    // Sleeps in tenths of a second so that a stop is noticed quickly. The waits run 1, 2, 4, 8,
    // 16, 32 and then 60 s, until an accepted connection sets 1 again.
    for (int i = 0; i < backoffSeconds * 10 && !stopping; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    backoffSeconds = qMin(backoffSeconds * 2, kLongestBackoffSeconds);
}

bool BrokerSession::run(QString &error)
{
    if (!setUp(error))
        return false;
    mosquitto_property *props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds);
    const QByteArray host = settings.brokerHost.toUtf8();
    while (!stopping && !abandoned) {
        if (!connected) {
            refused = false;
            const int rc = mosquitto_connect_bind_v5(mosq, host.constData(), settings.brokerPort,
                                                     settings.keepaliveSeconds, nullptr, props);
            if (rc != MOSQ_ERR_SUCCESS) {
                // The text names the longest wait, not the current one: a changing number would
                // defeat the repeat check in say.
                say(QString("cannot reach the broker %1:%2 (%3), retrying in up to %4 s")
                        .arg(settings.brokerHost)
                        .arg(settings.brokerPort)
                        .arg(failureText(rc))
                        .arg(kLongestBackoffSeconds));
                waitBeforeRetry();
                continue;
            }
            // The connection is open but the broker has not accepted the session yet; its answer
            // arrives in onConnect, from inside the loop.
            connected = true;
        }
        // Waits at most a second when nothing arrives, so that stopping is looked at regularly.
        const int rc = mosquitto_loop(mosq, 1000, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        if (abandoned)
            break;
        connected = false;
        // A refusal was said already, with the broker's reason; the closed socket adds nothing.
        if (!refused)
            say(QString("lost the broker %1:%2 (%3), reconnecting")
                    .arg(settings.brokerHost)
                    .arg(settings.brokerPort)
                    .arg(failureText(rc)));
        waitBeforeRetry();
    }
    mosquitto_property_free_all(&props);
    return true;
}

void BrokerSession::onConnect(mosquitto *mosq, void *self, int rc, int flags,
                              const mosquitto_property *)
{
    auto *s = static_cast<BrokerSession *>(self);
    s->refused = rc != 0;
    if (rc != 0) {
        // A wrong password or an unknown client: the broker says why, the loop retries.
        s->say(QString("the broker %1:%2 refused the connection: %3")
                   .arg(s->settings.brokerHost)
                   .arg(s->settings.brokerPort)
                   .arg(mosquitto_reason_string(rc)));
        return;
    }
    s->backoffSeconds = 1;
    s->say(QString("connected to the broker %1:%2 (%3 session)")
               .arg(s->settings.brokerHost)
               .arg(s->settings.brokerPort)
               .arg(flags & 1 ? "resumed" : "new"));
    // Both subscriptions are sent on every connect, also for a resumed session; renewing the plain
    // one makes the broker send the retained states again.
    mosquitto_subscribe_v5(mosq, nullptr, kBatchSubscription, 1, 0, nullptr);
    mosquitto_subscribe_v5(mosq, nullptr, kStatusSubscription, 1, 0, nullptr);
}

void BrokerSession::onSubscribe(mosquitto *, void *self, int, int count, const int *granted,
                                const mosquitto_property *)
{
    auto *s = static_cast<BrokerSession *>(self);
    // Anything but QoS 1 is reported, a grant of QoS 0 too: without a PUBACK the broker would not
    // send a lost message again.
    for (int i = 0; i < count; ++i)
        if (granted[i] != 1) {
            s->say(QString("the broker refused a subscription: %1")
                       .arg(mosquitto_reason_string(granted[i])));
            return;
        }
    s->say("subscribed to the fleet's topics");
}

void BrokerSession::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *s = static_cast<BrokerSession *>(self);
    // run then connects again on its next pass, even when mosquitto_loop itself returned success.
    s->connected = false;
    if (rc != 0 && !s->stopping)
        s->say(QString("the broker closed the connection: %1").arg(mosquitto_reason_string(rc)));
}

void BrokerSession::onMessage(mosquitto *, void *self, const mosquitto_message *message,
                              const mosquitto_property *)
{
    auto *s = static_cast<BrokerSession *>(self);
    // More messages can arrive before run sees the flag. They are left unhandled, and as their
    // PUBACKs are never sent either, the broker still has them for the next connection.
    if (s->abandoned)
        return;
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    if (!s->messages.handle(QString::fromUtf8(message->topic), payload))
        s->abandoned = true;
}
