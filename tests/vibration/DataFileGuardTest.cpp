// Reading the files that peers name: only regular files inside the data directory, whole,
// and deleted only while unchanged. Real files, links, FIFOs and devices in a temporary folder.

#include "vibration/DataFileGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QStringList kExcluded = {"db.db", "db.db-wal"};

class DataFileGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("data/sub"));
        ASSERT_TRUE(QDir(root.path()).mkpath("outside"));
        data = root.filePath("data");
        write(data + "/db.db", "database");
        write(root.filePath("outside/secret"), "secret");
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static void link(const QString &target, const QString &name)
    {
        ASSERT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()),
            0);
    }
    bool read(const QString &name, QByteArray &bytes, QString &error, qint64 cap = 1 << 20)
    {
        DataFileIdentity identity;
        QString real;
        return readDataFile(data, data + "/" + name, kExcluded, cap, bytes, identity, real, error);
    }

    QTemporaryDir root;
    QString data;
};

struct RefusedCase
{
    const char *name;
    std::function<void(const QString &data, const QString &root)> setUp;
    const char *sacFile;
    const char *reason;
};

const RefusedCase kRefused[] = {
    {"folder link onto the data directory",
     [](const QString &d, const QString &) {
         ASSERT_EQ(::symlink(".", qPrintable(d + "/self")), 0);
     },
     "self/db.db", "feature database"},
    {"folder link outside",
     [](const QString &d, const QString &r) {
         ASSERT_EQ(::symlink(qPrintable(r + "/outside"), qPrintable(d + "/d")), 0);
     },
     "d/secret", "outside the data directory"},
    {"file link outside",
     [](const QString &d, const QString &r) {
         ASSERT_EQ(::symlink(qPrintable(r + "/outside/secret"), qPrintable(d + "/leak")), 0);
     },
     "leak", "outside the data directory"},
    {"hard link to the database",
     [](const QString &d, const QString &) {
         ASSERT_EQ(::link(qPrintable(d + "/db.db"), qPrintable(d + "/copy")), 0);
     },
     "copy", "feature database under another name"},
    {"FIFO",
     [](const QString &d, const QString &) {
         ASSERT_EQ(::mkfifo(qPrintable(d + "/fifo"), 0600), 0);
     },
     "fifo", "a FIFO"},
    {"directory", [](const QString &, const QString &) {}, "sub", "a directory"},
    {"missing", [](const QString &, const QString &) {}, "none", "No such file"},
    {"link to /dev/zero",
     [](const QString &d, const QString &) {
         ASSERT_EQ(::symlink("/dev/zero", qPrintable(d + "/zero")), 0);
     },
     "zero", "outside the data directory"},
    {"over the cap",
     [](const QString &d, const QString &) {
         QFile f(d + "/big");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         ASSERT_TRUE(f.resize((qint64(1) << 31) + 1)); // sparse, beyond a 32-bit size
     },
     "big", "2147483649 bytes, more than the 1048576 bytes analysed"},
};
} // namespace

TEST_F(DataFileGuardTest, RefusedFilesAreNeverRead)
{
    for (const RefusedCase &c : kRefused) {
        SCOPED_TRACE(c.name);
        c.setUp(data, root.path());
        QByteArray bytes;
        QString error;
        EXPECT_FALSE(read(c.sacFile, bytes, error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(bytes.isEmpty());
    }
    QFile secret(root.filePath("outside/secret"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), QByteArray("secret"));
}

TEST_F(DataFileGuardTest, RegularFilesAreReadWholeAlsoThroughALinkInside)
{
    QByteArray content(3 * (1 << 20) + 17, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    write(data + "/sub/a.sac", content);
    link("sub/a.sac", data + "/alias");
    for (const char *name : {"sub/a.sac", "alias", "sub/../sub/a.sac"}) {
        SCOPED_TRACE(name);
        QByteArray bytes;
        DataFileIdentity identity;
        QString real, error;
        ASSERT_TRUE(
            readDataFile(data, data + "/" + name, kExcluded, 4 << 20, bytes, identity, real, error))
            << error.toStdString();
        EXPECT_EQ(bytes, content);
        EXPECT_EQ(identity.size, content.size());
        EXPECT_EQ(real, QFileInfo(data + "/sub/a.sac").canonicalFilePath());
    }
}

TEST_F(DataFileGuardTest, DeletedOnlyWhileStillTheFileThatWasRead)
{
    struct Change
    {
        const char *name;
        std::function<void(const QString &path)> apply;
        bool removed;
    };
    const Change changes[] = {
        {"unchanged", [](const QString &) {}, true},
        {"renamed onto the name",
         [](const QString &p) {
             write(p + ".new", "other content of its own");
             ASSERT_EQ(::rename(qPrintable(p + ".new"), qPrintable(p)), 0);
         },
         false},
        {"appended to",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         },
         false},
        {"gone", [](const QString &p) { QFile::remove(p); }, false},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        const QString path = data + "/f.sac";
        write(path, QByteArray(240, 'x'));
        QByteArray bytes;
        DataFileIdentity identity;
        QString error;
        ASSERT_TRUE(readRegularFile(path, 1 << 20, bytes, identity, error));
        c.apply(path);
        EXPECT_EQ(removeIfUnchanged(path, identity, error), c.removed) << error.toStdString();
        EXPECT_EQ(QFile::exists(path), !c.removed && QString(c.name) != "gone");
        QFile::remove(path);
    }
}
