#pragma once
// What torvo-ingest reads from its conffile: the broker, its TLS and account, and the central
// database. The file holds no clear-text password of the database: libpq reads a passfile
// (or the account authenticates by peer), and the broker's password sits in a file of its own.

#include <QString>

struct IngestSettings
{
    QString brokerHost = "localhost";
    int brokerPort = 1883;
    QString tlsCaFile;   // the CA that signed the broker's certificate; TLS when set
    QString tlsCertFile; // a client certificate, with tlsKeyFile, when the broker asks for one
    QString tlsKeyFile;
    QString user;
    QString passwordFile; // one line: the broker password of `user`
    QString clientId;     // stable across restarts: the broker keeps the session under it
    int keepaliveSeconds = 30;
    QString conninfo = "dbname=torvo"; // libpq connection string (a passfile, never a password)
};

// The conffile as installed.
extern const char *const kIngestConfPath;

// Reads `key = value` lines ('#' and ';' start comments). Ensures: true with `settings`; false
// with error naming the file, the line and what is wrong (an unknown key, a port that is no
// port, a conninfo holding password=, an unreadable password file).
bool readIngestSettings(const QString &path, IngestSettings &settings, QString &error);
// The broker password of `settings` (empty without a password file).
bool readBrokerPassword(const IngestSettings &settings, QString &password, QString &error);
