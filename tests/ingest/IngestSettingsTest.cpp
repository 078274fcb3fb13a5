// The conffile: each value torvo-ingest cannot use stops the start with the line and why,
// and a database password in the (world-readable) file is refused.

#include "ingest/IngestSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns false both when the file can't be written and when readIngestSettings refuses it, so a
// test that expects a refusal must compare the error text as well.
bool readText(const QByteArray &text, IngestSettings &settings, QString &error,
              QString *path = nullptr)
{
    // One directory serves every call in the process and is removed at exit; each call truncates
    // the same file, so nothing from an earlier case remains.
    static QTemporaryDir dir;
    const QString file = dir.filePath("ingest.conf");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    // QFile buffers writes, so without the close the reader could find an empty or partial file.
    f.close();
    if (path)
        *path = file;
    return readIngestSettings(file, settings, error);
}

TEST(IngestSettingsTest, ReadsEveryKey)
{
    IngestSettings s;
    QString error;
    // Both comment marks, # and ;, are covered. The postgresql value itself contains '=' signs, so
    // only the first one on a line may end the key.
    ASSERT_TRUE(readText("# comment\nbroker_host = central\nbroker_port = 8883\n; another\n"
                         "tls_ca = /ca\ntls_cert = /c\ntls_key = /k\nuser = u\n"
                         "password_file = /p\nclient_id = ingest-1\nkeepalive = 60\n"
                         "postgresql = host=db dbname=torvo passfile=/etc/x.pgpass\n",
                         s, error))
        << error.toStdString();
    EXPECT_EQ(s.brokerHost, "central");
    EXPECT_EQ(s.brokerPort, 8883);
    EXPECT_EQ(s.tlsKeyFile, "/k");
    EXPECT_EQ(s.clientId, "ingest-1");
    EXPECT_EQ(s.keepaliveSeconds, 60);
    EXPECT_EQ(s.conninfo, "host=db dbname=torvo passfile=/etc/x.pgpass");
}

TEST(IngestSettingsTest, AClientIdByDefaultNamesTheHost)
{
    IngestSettings s;
    QString error;
    // An empty file is accepted: no key is required.
    ASSERT_TRUE(readText("", s, error));
    EXPECT_TRUE(s.clientId.startsWith("torvo-ingest-"));
    EXPECT_GT(s.clientId.size(), QString("torvo-ingest-").size());
}

TEST(IngestSettingsTest, RefusesWhatItCannotUse)
{
    const std::pair<QByteArray, const char *> cases[] = {
        {"broker = x\n", " line 1: unknown key 'broker'"},
        {"\nbroker_port = 0\n", " line 2: '0' is no value for broker_port"},
        {"broker_port = 1883x\n", " line 1: '1883x' is no value for broker_port"},
        {"keepalive = 1\n", " line 1: '1' is no value for keepalive"},
        {"just words\n", " line 1: no '=' in the line"},
        {"tls_cert = /c\n", ": tls_cert and tls_key go together"},
        {"postgresql = dbname=torvo password=secret\n",
         ": postgresql holds a password; put it in a passfile (passfile=... or ~/.pgpass) or "
         "use peer authentication"},
        {"postgresql = postgresql://ingest:secret@db/torvo\n",
         ": postgresql holds a password; put it in a passfile (passfile=... or ~/.pgpass) or "
         "use peer authentication"},
    };
    for (const auto &c : cases) {
        IngestSettings s;
        QString error, path;
        EXPECT_FALSE(readText(c.first, s, error, &path)) << c.first.constData();
        // Exact equality also catches a failed write in readText, which leaves both error and path
        // empty.
        EXPECT_EQ(error.toStdString(), (path + c.second).toStdString());
    }
}

} // namespace
