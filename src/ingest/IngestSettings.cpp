/*
 * Reads the ingest's key=value configuration and the broker's password. readIngestSettings passes
 * each line to setKey, then checks rules that span several keys and fills in a default client id.
 * Keys the file leaves out keep the values the caller's settings came with, and a failure can
 * leave the settings partly changed. readBrokerPassword runs afterwards, as it needs the password
 * file's path.
 */
#include "ingest/IngestSettings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

const char *const kIngestConfPath = "/etc/TorvoCalculation/ingest.conf";

namespace {

bool setKey(IngestSettings &s, const QString &key, const QString &value, QString &why)
{
    bool ok = true;
    if (key == "broker_host")
        s.brokerHost = value;
    else if (key == "broker_port")
        s.brokerPort = value.toInt(&ok);
    else if (key == "tls_ca")
        s.tlsCaFile = value;
    else if (key == "tls_cert")
        s.tlsCertFile = value;
    else if (key == "tls_key")
        s.tlsKeyFile = value;
    else if (key == "user")
        s.user = value;
    else if (key == "password_file")
        s.passwordFile = value;
    else if (key == "client_id")
        s.clientId = value;
    else if (key == "keepalive")
        s.keepaliveSeconds = value.toInt(&ok);
    else if (key == "postgresql")
        s.conninfo = value;
    else {
        why = QString("unknown key '%1'").arg(key);
        return false;
    }
    // The ranges are checked after every key, not just the numeric ones, so the defaults must lie
    // within them or the first key read would be blamed. A port of 70000 parses as a number but is
    // refused here.
    if (!ok || s.brokerPort < 1 || s.brokerPort > 65535 || s.keepaliveSeconds < 5) {
        why = QString("'%1' is no value for %2").arg(value, key);
        return false;
    }
    return true;
}

} // namespace

bool readIngestSettings(const QString &path, IngestSettings &settings, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QString("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        // Blank and comment lines count too, so the number in an error matches an editor's.
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        // Only the first '=' splits the line: "postgresql = host=db dbname=x" gives the key
        // postgresql and the value "host=db dbname=x".
        const int eq = line.indexOf('=');
        QString why = "no '=' in the line";
        if (eq > 0 && setKey(settings, line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), why))
            continue;
        error = QString("%1 line %2: %3").arg(path).arg(number).arg(why);
        return false;
    }
    // A password here would sit in a world-readable conffile; libpq's passfile keeps it apart.
    if (settings.conninfo.contains(QRegularExpression("(^|\\s)password\\s*=")) ||
        settings.conninfo.contains(QRegularExpression("://[^/@]*:[^/@]*@"))) {
        error = QString("%1: postgresql holds a password; put it in a passfile "
                        "(passfile=... or ~/.pgpass) or use peer authentication")
                    .arg(path);
        return false;
    }
    // Comparing the two isEmpty results catches exactly one being set; both or neither pass.
    if (settings.tlsCertFile.isEmpty() != settings.tlsKeyFile.isEmpty()) {
        error = QString("%1: tls_cert and tls_key go together").arg(path);
        return false;
    }
    // This waits until the whole file is read, so that a client_id on any line wins.
    if (settings.clientId.isEmpty())
        settings.clientId = "torvo-ingest-" + QSysInfo::machineHostName();
    return true;
}

bool readBrokerPassword(const IngestSettings &settings, QString &password, QString &error)
{
    // Clearing first means that no password file yields success with an empty password, not a
    // leftover one.
    password.clear();
    if (settings.passwordFile.isEmpty())
        return true;
    QFile file(settings.passwordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QString("cannot read the password file %1: %2")
                    .arg(settings.passwordFile, file.errorString());
        return false;
    }
    // Only the first line counts. trimmed drops the line end and also blanks around the password.
    password = QString::fromUtf8(file.readLine()).trimmed();
    return true;
}
