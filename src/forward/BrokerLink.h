#pragma once
// One connection to the broker through libmosquitto, MQTT 5, QoS 1, driven by the caller's
// thread (no library thread). A link is used for one connection only: after a loss it is
// destroyed with whatever the library still queued, and the rows are sent again from the
// database, so nothing lives only in the library's memory.

#include "forward/ForwardConfig.h"

#include <string>
#include <vector>

struct mosquitto;
struct mqtt5__property;

struct BrokerAck
{
    int mid;
    int reason; // MQTT 5 reason code; 0x80 and above: the broker refused the message
};

class BrokerLink
{
public:
    explicit BrokerLink(const ForwardConfig &config);
    ~BrokerLink();
    BrokerLink(const BrokerLink &) = delete;
    BrokerLink &operator=(const BrokerLink &) = delete;

    // Connects with `will` as the retained last will on `willTopic` and waits for the broker's
    // answer. Ensures: true once the broker accepted the session; false with one line saying
    // why (host, TCP, TLS, credentials).
    bool connect(const std::string &willTopic, const std::string &will, std::string &error);
    // QoS 1. Ensures: true with `mid` the id its acknowledgement will carry.
    bool publish(const std::string &topic, const std::string &payload, bool retain, int &mid,
                 std::string &error);
    // Reads and writes for up to timeoutMs. False, with why, once the connection is lost.
    bool service(int timeoutMs, std::string &error);
    // The acknowledgements that arrived since the last call.
    std::vector<BrokerAck> takeAcks();
    void disconnect();

private:
    static void onConnect(mosquitto *, void *self, int reason, int flags, const mqtt5__property *);
    static void onDisconnect(mosquitto *, void *self, int reason, const mqtt5__property *);
    static void onPublish(mosquitto *, void *self, int mid, int reason, const mqtt5__property *);
    static void onLog(mosquitto *, void *self, int level, const char *text);
    std::string failure(int rc) const;

    const ForwardConfig &m_config;
    mosquitto *m_mosq = nullptr;
    bool m_answered = false;
    int m_connackReason = -1;
    int m_disconnectReason = -1;
    std::string m_lastLibraryError;
    std::vector<BrokerAck> m_acks;
};
