#pragma once
// The forwarder's settings, read once at start from its conffile ("key = value" lines, '#' or
// ';' comments). The program links no Qt beyond its core's output levels, so errors are
// std::string, in the project's bool-plus-error style.

#include <string>

struct ForwardConfig
{
    std::string brokerHost = "localhost";
    int brokerPort = 0;   // 0: 1883, or 8883 with a CA file
    std::string caFile;   // TLS when set: the broker's certificate must chain to it
    std::string certFile; // client certificate and key, both or neither
    std::string keyFile;
    std::string user;
    std::string passwordFile; // read at start; never in the conffile itself
    std::string password;
    std::string box;
    std::string site;
    int batchRows = 100;        // rows per message
    int inFlight = 4;           // messages sent and not acknowledged, both streams together
    int rowsPerSecond = 1000;   // pacing of a backlog
    int ackTimeoutSeconds = 60; // a broker that takes longer is left and connected again
    int keepaliveSeconds = 30;
    int retryMaxSeconds = 60; // backoff ceiling after a failed connection
    int pollMilliseconds = 1000;
    std::string database;   // the service's feature database
    std::string cursorFile; // the forwarder's own SQLite file with its cursor

    int port() const;
};

// Ensures: true with every key of `path` applied over the defaults and checked; false with one
// line naming the file, the line and what is wrong. `configured` is false (and the call true)
// when box or site is still empty: the forwarder is installed and not yet set up.
bool readForwardConfig(const std::string &path, ForwardConfig &config, bool &configured,
                       std::string &error);

// Reads config.passwordFile into config.password (the first line). Refuses a file that group
// or others may read or write, or that is not a regular file.
bool readPasswordFile(ForwardConfig &config, std::string &error);
