/*
 * Holds one MQTT 5 connection to the broker over libmosquitto, without a network thread. connect()
 * must succeed first; after that the caller alternates publish(), service() and takeAcks(). The
 * static callbacks run inside the library calls made here, on the caller's thread, and only record
 * what happened in members. The methods then read those members to decide the outcome and word the
 * error.
 */
#include "forward/BrokerLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// How long the broker may take to answer CONNECT once the TCP (and TLS) connection stands.
constexpr auto kConnackWait = std::chrono::seconds(10);

std::string endpoint(const ForwardConfig &config)
{
    return config.brokerHost + ":" + std::to_string(config.port());
}

} // namespace

BrokerLink::BrokerLink(const ForwardConfig &config) : m_config(config)
{
    // The broker tells clients apart by this id and drops an older connection when a second one
    // arrives with the same id, so each pair of site and box may run only one link.
    const std::string client = "torvo-forward/" + config.site + "/" + config.box;
    // A clean start and no session kept: after a loss the database, not the broker, says
    // what to send again.
    m_mosq = mosquitto_new(client.c_str(), true, this);
}

BrokerLink::~BrokerLink()
{
    mosquitto_destroy(m_mosq);
}

// Marks the wait in connect() as over for a refusal as well as for a success; connect() judges the
// reason afterwards.
void BrokerLink::onConnect(mosquitto *, void *self, int reason, int, const mqtt5__property *)
{
    auto *link = static_cast<BrokerLink *>(self);
    link->m_answered = true;
    link->m_connackReason = reason;
}

void BrokerLink::onDisconnect(mosquitto *, void *self, int reason, const mqtt5__property *)
{
    static_cast<BrokerLink *>(self)->m_disconnectReason = reason;
}

// Messages go out at QoS 1, so this runs when the broker has acknowledged one. The reason is
// stored with the id because an MQTT 5 acknowledgement can also carry a refusal.
void BrokerLink::onPublish(mosquitto *, void *self, int mid, int reason, const mqtt5__property *)
{
    static_cast<BrokerLink *>(self)->m_acks.push_back({mid, reason});
}

// The library says what TLS refused only in its log.
void BrokerLink::onLog(mosquitto *, void *self, int level, const char *text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<BrokerLink *>(self)->m_lastLibraryError = text;
}

// Words a library return code for the user. errno belongs to MOSQ_ERR_ERRNO alone; the codes
// without a case of their own take the library's text plus its last logged error, if there is one.
std::string BrokerLink::failure(int rc) const
{
    const std::string where = endpoint(m_config);
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return "cannot connect to the broker " + where + ": " + std::strerror(errno);
    case MOSQ_ERR_EAI:
        return "cannot find the broker's host " + m_config.brokerHost + " (name lookup failed)";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return "TLS with the broker " + where + " failed: " +
               (m_lastLibraryError.empty() ? std::string("handshake refused") : m_lastLibraryError);
    default:
        return "the connection to the broker " + where + " failed: " + mosquitto_strerror(rc) +
               (m_lastLibraryError.empty() ? "" : " (" + m_lastLibraryError + ")");
    }
}

bool BrokerLink::connect(const std::string &willTopic, const std::string &will, std::string &error)
{
    // The constructor cannot report a failed mosquitto_new, so the null handle is caught here.
    if (!m_mosq) {
        error = std::string("cannot create the MQTT client: ") + std::strerror(errno);
        return false;
    }
    // The library's own send maximum is left as it is: the forwarder's bound keeps what is
    // in flight below it, so the library's queue never holds more than that bound.
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Set before the TLS setup and the connection attempt, so that neither a logged TLS error nor
    // the broker's answer is missed.
    mosquitto_connect_v5_callback_set(m_mosq, onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, onDisconnect);
    mosquitto_publish_v5_callback_set(m_mosq, onPublish);
    mosquitto_log_callback_set(m_mosq, onLog);
    int rc = MOSQ_ERR_SUCCESS;
    // From here each step runs only while rc is still a success, so the first failure skips the
    // rest and is reported once, below.
    if (!m_config.user.empty())
        rc = mosquitto_username_pw_set(m_mosq, m_config.user.c_str(),
                                       m_config.password.empty() ? nullptr
                                                                 : m_config.password.c_str());
    // A CA file is what switches TLS on. Without a client certificate and key, null is passed and
    // only the broker proves its identity.
    if (rc == MOSQ_ERR_SUCCESS && !m_config.caFile.empty()) {
        rc = mosquitto_tls_set(m_mosq, m_config.caFile.c_str(), nullptr,
                               m_config.certFile.empty() ? nullptr : m_config.certFile.c_str(),
                               m_config.keyFile.empty() ? nullptr : m_config.keyFile.c_str(),
                               nullptr);
        // The 1 is OpenSSL's SSL_VERIFY_PEER: the handshake fails unless the broker's certificate
        // verifies against the CA file.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_mosq, 1, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error =
                "cannot use the TLS files of forward.conf: " + std::string(mosquitto_strerror(rc)) +
                (m_lastLibraryError.empty() ? "" : " (" + m_lastLibraryError + ")");
            return false;
        }
    }
    // The will travels inside the CONNECT packet, so it has to be set before connecting. It is
    // retained, so a subscriber that arrives after the loss still receives it.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set_v5(m_mosq, willTopic.c_str(), int(will.size()), will.data(), 1,
                                   true, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_bind_v5(m_mosq, m_config.brokerHost.c_str(), m_config.port(),
                                       m_config.keepaliveSeconds, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = failure(rc);
        return false;
    }
    // A steady clock keeps a change of the system time from stretching or cutting the wait. The
    // deadline is tested between loop calls that wait up to 100 ms each, so the limit can be
    // overrun by about that much.
    const auto deadline = std::chrono::steady_clock::now() + kConnackWait;
    while (!m_answered) {
        if (std::chrono::steady_clock::now() > deadline) {
            error = "the broker " + endpoint(m_config) + " did not answer the connection";
            return false;
        }
        rc = mosquitto_loop(m_mosq, 100, 1);
        // A refusing broker may answer and close within one loop call. The answer then takes
        // precedence over rc, and the refusal is reported below with its own reason.
        if (rc != MOSQ_ERR_SUCCESS && !m_answered) {
            error = m_disconnectReason > 0
                        ? "the broker " + endpoint(m_config) + " closed the connection: " +
                              mosquitto_reason_string(m_disconnectReason)
                        : failure(rc);
            return false;
        }
    }
    if (m_connackReason != 0) {
        error = "the broker " + endpoint(m_config) +
                " refused the connection: " + mosquitto_reason_string(m_connackReason) +
                (m_config.user.empty() ? "" : " (user " + m_config.user + ")");
        return false;
    }
    return true;
}

// True means only that the library took the message. Delivery is known once takeAcks() returns an
// entry with this mid, which needs further service() calls.
bool BrokerLink::publish(const std::string &topic, const std::string &payload, bool retain,
                         int &mid, std::string &error)
{
    const int rc = mosquitto_publish_v5(m_mosq, &mid, topic.c_str(), int(payload.size()),
                                        payload.data(), 1, retain, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    // The first code is a payload beyond MQTT's own limit, the second a packet above the maximum
    // the broker announced. Sending the same message again would fail again, so the text names the
    // setting to change.
    error = rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_OVERSIZE_PACKET
                ? "a message of " + std::to_string(payload.size()) +
                      " bytes is larger than the broker takes: lower batch_rows"
                : failure(rc);
    return false;
}

// Does the pending socket reads and writes, waiting up to timeoutMs for activity. On failure,
// acknowledgements that already arrived stay in m_acks and can still be taken.
bool BrokerLink::service(int timeoutMs, std::string &error)
{
    const int rc = mosquitto_loop(m_mosq, timeoutMs, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    error = m_disconnectReason > 0
                ? "the broker " + endpoint(m_config) +
                      " closed the connection: " + mosquitto_reason_string(m_disconnectReason)
                : "lost the broker " + endpoint(m_config) + ": " + failure(rc);
    return false;
}

// Swapping empties the member, so each acknowledgement is handed out once, in order of arrival.
std::vector<BrokerAck> BrokerLink::takeAcks()
{
    std::vector<BrokerAck> acks;
    acks.swap(m_acks);
    return acks;
}

// After a normal disconnection the broker discards the will instead of publishing it.
void BrokerLink::disconnect()
{
    mosquitto_disconnect_v5(m_mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
}
