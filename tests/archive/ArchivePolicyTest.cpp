// What the archive gives up over its budget, and the names its files take.

#include "archive/ArchiveBudget.h"
#include "archive/ArchiveName.h"
#include "archive/ArchiveSettings.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Builds an archived file's record without touching a disk. The name comes from archiveName, so it
// belongs to the row as a real one would.
ArchiveEntry entry(qint64 rowId, qint64 size, const char *reason, const char *at)
{
    ArchiveEntry e;
    e.rowId = rowId;
    e.name = archiveName(rowId, "f.sac");
    e.size = size;
    e.reason = reason;
    e.archivedAt = at;
    return e;
}

// Keeps the order of the entries, so comparing two id lists also checks the order in which files
// are given up.
QList<qint64> ids(const QList<ArchiveEntry> &entries)
{
    QList<qint64> out;
    for (const ArchiveEntry &e : entries)
        out << e.rowId;
    return out;
}

// Fixed-width timestamps, whose text order is also their time order.
const char *const kDay1 = "2026-12-20 08:00:00";
const char *const kDay2 = "2026-12-21 08:00:00";
const char *const kDay3 = "2026-12-22 08:00:00";

} // namespace

// Each case compares the summed sizes with the budget and expects the rows to give up, in order,
// until the rest fits. A sum equal to the budget already fits, as in the first case: 10 + 10
// against 20.
TEST(ArchiveBudget, dropsTheOldestSamplesFirstThenTheOldestAlarms)
{
    struct Case
    {
        const char *name;
        QList<ArchiveEntry> entries;
        qint64 budget;
        QList<qint64> dropped;
    };
    // In "samples before any alarm" 40 bytes meet a budget of 20, so both samples go although
    // alarm 1 is older. In "oldest first" the sum is 110 against 100: dropping row 1 leaves 105,
    // still too much, so row 2 goes as well, although row 2 alone would have been enough. Size
    // does not influence the order.
    const QList<Case> cases = {
        {"within budget", {entry(1, 10, "sample", kDay1), entry(2, 10, "alarm", kDay1)}, 20, {}},
        {"nothing kept", {}, 0, {}},
        {"oldest sample first",
         {entry(1, 10, "sample", kDay2), entry(2, 10, "sample", kDay1),
          entry(3, 10, "alarm", kDay1)},
         20,
         {2}},
        {"samples before any alarm, however old",
         {entry(1, 10, "alarm", kDay1), entry(2, 10, "sample", kDay2),
          entry(3, 10, "sample", kDay3), entry(4, 10, "alarm", kDay2)},
         20,
         {2, 3}},
        {"then the oldest alarm",
         {entry(1, 10, "alarm", kDay2), entry(2, 10, "sample", kDay3),
          entry(3, 10, "alarm", kDay1)},
         10,
         {2, 3}},
        {"same second: the lower row first",
         {entry(8, 10, "sample", kDay1), entry(7, 10, "sample", kDay1)},
         10,
         {7}},
        {"oldest first, even when a newer one is larger",
         {entry(1, 5, "sample", kDay1), entry(2, 100, "sample", kDay2),
          entry(3, 5, "sample", kDay3)},
         100,
         {1, 2}},
        {"a budget of 0 takes everything",
         {entry(1, 10, "alarm", kDay1), entry(2, 10, "sample", kDay1)},
         0,
         {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(entriesOverBudget(c.entries, c.budget)), c.dropped);
    }
}

// A name is the row id, an underscore and the last part of the path, with unsuitable characters
// turned into underscores and the part cut to 100 characters. An empty last part becomes "data".
TEST(ArchiveName, isOnePlainEntryUniquePerRow)
{
    struct Case
    {
        const char *name;
        QString sacFile;
        QString expected;
    };
    // "day1/" ends in a slash, so its last part is empty and gives "17_data". The single non-ASCII
    // character becomes one underscore, which beside the separator makes "17__.sac".
    const QList<Case> cases = {
        {"plain", "day1/pump-3.sac", "17_pump-3.sac"},
        {"parent folders", "../../etc/passwd", "17_passwd"},
        {"a folder name only", "day1/", "17_data"},
        {"dots", "..", "17_.."},
        {"empty", "", "17_data"},
        {"control and space", QString("a b\nc\x1b"), "17_a_b_c_"},
        {"not ASCII", QString::fromUtf8("泵.sac"), "17__.sac"},
        {"long", QString(300, 'x'), "17_" + QString(100, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = archiveName(17, c.sacFile);
        EXPECT_EQ(name.toStdString(), c.expected.toStdString());
        EXPECT_FALSE(name.contains('/'));
        // The row id must be readable from the name again, since a file without a record can be
        // matched to its row only that way.
        EXPECT_EQ(archiveNameRowId(name), 17);
    }
    // Two targets' files of one name, and a name used again later, are other rows.
    EXPECT_NE(archiveName(17, "a/x.sac"), archiveName(18, "b/x.sac"));
    // The third argument tells apart two names for the same row and file; the row id still reads
    // back as 17.
    EXPECT_NE(archiveName(17, "x.sac"), archiveName(17, "x.sac", 1));
    EXPECT_EQ(archiveNameRowId(archiveName(17, "x.sac", 1)), 17);
    // 0 means that the name belongs to no row. An id must be positive, without leading zeros, and
    // followed by an underscore, which "12" lacks.
    for (const char *foreign : {"", "x.sac", "_x", "0_x", "-1_x", "017_x", "12"})
        EXPECT_EQ(archiveNameRowId(foreign), 0) << foreign;
    // What a hand-edited record may hold: only plain entries are ever deleted or read.
    for (const char *escaping : {"", ".", "..", "../x", "17_x/../../y", "/etc/passwd"})
        EXPECT_FALSE(isPlainEntryName(escaping)) << escaping;
    // A system call would take the name to end at the zero character, so the entry reached would
    // not be the one checked.
    EXPECT_FALSE(isPlainEntryName(QString("17_x") + QChar(0) + "y"));
    // Two dots are a parent folder only as the whole name; behind the prefix they are ordinary
    // characters.
    EXPECT_TRUE(isPlainEntryName("17_.."));
}

// read() returns true when the key is one of its own, even if the value is refused; the refusal
// shows in `error` alone. Callers must therefore look at both.
TEST(ArchiveSettings, readsItsKeysAndRefusesFoldersCommandsReach)
{
    struct Case
    {
        const char *key;
        const char *value;
        QString error;
    };
    // 2147483648 is one more than a signed 32-bit integer holds, so the byte budget needs 64 bits.
    // The last case names the data directory itself by way of "..", and the message quotes the
    // value as it was written.
    const QList<Case> cases = {
        {"archive_every", "0", ""},
        {"archive_every", "-1", "archive_every = '-1' is not a whole number from 0 to 1000000"},
        {"archive_bytes", "2147483648", ""},
        {"archive_bytes", "2G",
         "archive_bytes = '2G' is not a whole number from 0 to 9223372036854775807"},
        {"archive_dir", "/srv/kept", ""},
        {"archive_dir", "kept", "archive_dir = 'kept' is not an absolute folder"},
        {"archive_dir", "/home/pi/TorvoZEL/stream/SAC/kept",
         "archive_dir = '/home/pi/TorvoZEL/stream/SAC/kept' lies in the data directory "
         "/home/pi/TorvoZEL/stream/SAC, where commands could name its files"},
        {"archive_dir", "/home/pi/TorvoZEL/stream/SAC/../SAC",
         "archive_dir = '/home/pi/TorvoZEL/stream/SAC/../SAC' lies in the data directory "
         "/home/pi/TorvoZEL/stream/SAC, where commands could name its files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        ArchiveSettings s;
        QString error;
        EXPECT_TRUE(ArchiveSettings::read(c.key, c.value, s, error));
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
    }
    // A new object, so the values below are the defaults, left alone by a key that is not known:
    // 60, and 2 GiB as 2 * 1024 * 1024 * 1024 bytes.
    ArchiveSettings s;
    QString error;
    EXPECT_FALSE(ArchiveSettings::read("archive", "1", s, error));
    EXPECT_EQ(s.every, 60);
    EXPECT_EQ(s.bytes, 2147483648LL);
    EXPECT_EQ(s.dir.toStdString(), "/home/pi/TorvoZEL/stream/archive");
}
