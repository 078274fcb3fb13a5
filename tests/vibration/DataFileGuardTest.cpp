// Reading the files that peers name: only regular files inside the data directory, whole,
// and deleted only while unchanged. Real files, links, FIFOs and devices in a temporary folder,
// and a second process that swaps folders while the guard works.

#include "vibration/DataFileGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The second name has no file behind it in these tests, so each guard here is built with an
// excluded name that does not exist on disk.
const QStringList kExcluded = {"db.db", "db.db-wal"};

// Gives each test a fresh tree: data with the folder sub and the file db.db, and beside it the
// folder outside with the file secret. Both folders lie under one temporary directory, so hard
// links and renames between them stay within one file system.
class DataFileGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test works on paths built from a
        // folder that could not be created.
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("data/sub"));
        ASSERT_TRUE(QDir(root.path()).mkpath("outside"));
        data = root.filePath("data");
        write(data + "/db.db", "database");
        write(root.filePath("outside/secret"), "secret");
    }
    // Creates the file or truncates the existing one, which keeps its inode. A failed assertion
    // here ends only this helper; the test is marked as failed but its caller goes on.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The target is stored as plain text and need not exist. A relative one is resolved from the
    // folder that holds the link, not from the working directory of the test.
    static void link(const QString &target, const QString &name)
    {
        ASSERT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()),
            0);
    }
    // One guard serves both steps, and a refusal by open skips the read, leaving bytes as the
    // caller passed it. The default cap is 1 << 20, or 1048576 bytes.
    bool read(const QString &name, QByteArray &bytes, QString &error, qint64 cap = 1 << 20)
    {
        DataFileGuard guard(data, kExcluded);
        return guard.open(data + "/" + name, cap, error) && guard.read(bytes, error);
    }

    QTemporaryDir root;
    QString data;
};

// One row of the table: setUp creates the entry, sacFile names it relative to data, and reason is
// a fragment the error must contain. The rows share one tree and nothing is cleaned up between
// them, so a new row needs names of its own.
struct RefusedCase
{
    const char *name;
    std::function<void(const QString &data, const QString &root)> setUp;
    const char *sacFile;
    const char *reason;
    // The last row raises this to kMaxDataFileBytes, 536870912 by its expected text, and makes the
    // file one byte longer: the smallest size that must be refused.
    qint64 cap = 1 << 20;
};

// Sets the length without writing data, so on a file system with sparse files even the 2 GiB case
// takes almost no space or time.
void sparseFile(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

const RefusedCase kRefused[] = {
    {"folder link onto the data directory",
     [](const QString &d, const QString &) {
         // The link leads back to data itself, so self/db.db is data/db.db in another spelling,
         // which a comparison of the given name with the excluded ones would miss.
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
         // The two names share one inode, so the name says nothing about the database. The link
         // count is 2 here as well, yet the expected reason is the database, so that answer must
         // win over the one about hard links.
         ASSERT_EQ(::link(qPrintable(d + "/db.db"), qPrintable(d + "/copy")), 0);
     },
     "copy", "feature database under another name"},
    {"second hard link inside",
     [](const QString &d, const QString &) {
         sparseFile(d + "/sub/m.sac", 240);
         ASSERT_EQ(::link(qPrintable(d + "/sub/m.sac"), qPrintable(d + "/m2.sac")), 0);
     },
     "m2.sac", "has 2 hard links"},
    {"hard link from outside",
     [](const QString &d, const QString &r) {
         // A hard link, unlike a symbolic one, does not show where its other name lies: the path
         // is truly inside data, and the link count is what gives it away.
         ASSERT_EQ(::link(qPrintable(r + "/outside/secret"), qPrintable(d + "/in.sac")), 0);
     },
     "in.sac", "has 2 hard links"},
    {"FIFO",
     [](const QString &d, const QString &) {
         // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test
         // here.
         ASSERT_EQ(::mkfifo(qPrintable(d + "/fifo"), 0600), 0);
     },
     "fifo", "a FIFO"},
    {"directory", [](const QString &, const QString &) {}, "sub", "a directory"},
    {"missing", [](const QString &, const QString &) {}, "none", "No such file"},
    {"link to /dev/zero",
     [](const QString &d, const QString &) {
         // Reading this device would never reach an end. The expected reason is the place the link
         // leads to, not the kind of file found there.
         ASSERT_EQ(::symlink("/dev/zero", qPrintable(d + "/zero")), 0);
     },
     "zero", "outside the data directory"},
    {"over the cap",
     [](const QString &d, const QString &) {
         // Narrowed to a signed 32-bit integer, 2147483649 becomes -2147483647, which would pass a
         // comparison with the cap of 1048576.
         sparseFile(d + "/big", (qint64(1) << 31) + 1); // beyond a 32-bit size
     },
     "big", "2147483649 bytes, more than the 1048576 bytes analysed"},
    {"one byte over the service's cap",
     [](const QString &d, const QString &) { sparseFile(d + "/cap+1", kMaxDataFileBytes + 1); },
     "cap+1", "536870913 bytes, more than the 536870912 bytes analysed", kMaxDataFileBytes},
};
} // namespace

TEST_F(DataFileGuardTest, RefusedFilesAreNeverRead)
{
    for (const RefusedCase &c : kRefused) {
        SCOPED_TRACE(c.name);
        c.setUp(data, root.path());
        QByteArray bytes;
        QString error;
        EXPECT_FALSE(read(c.sacFile, bytes, error, c.cap));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(bytes.isEmpty());
    }
    // Three of the rows above led to this file, two through symbolic links and one through a hard
    // link; its content must have survived them.
    QFile secret(root.filePath("outside/secret"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), QByteArray("secret"));
}

// True while a thread of this process sleeps in openat(): its state is S (a woken thread is R
// at once, before it runs) and it is inside that system call.
bool sleepsInOpen(pid_t tid)
{
    // Each thread has its own folder here under its kernel thread id, which is why the writer
    // reports the result of gettid.
    const QString task = QString("/proc/self/task/%1/").arg(tid);
    QFile stat(task + "stat"), call(task + "syscall");
    if (!stat.open(QIODevice::ReadOnly) || !call.open(QIODevice::ReadOnly))
        return false;
    const QByteArray state = stat.readAll();
    // The line has the form "id (name) S ...", and the name may itself contain spaces and
    // brackets, so the state is looked for two characters after the last closing bracket.
    const int end = state.lastIndexOf(')');
    // The syscall file begins with the number of the call the thread is blocked in. The space
    // appended to the number keeps a longer number with the same first digits from matching.
    return end >= 0 && state.mid(end + 2, 1) == "S" &&
           call.readAll().startsWith(QByteArray::number(SYS_openat) + " ");
}

// Opening a FIFO for reading, even without blocking, lets a writer waiting in open() go on and
// write into the analysis; the guard refuses it on its entry alone.
TEST_F(DataFileGuardTest, AFifoIsRefusedWithoutReleasingAWriterBlockedInOpen)
{
    const QByteArray fifo = QFile::encodeName(data + "/fifo.sac");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> writerOpened{false};
    std::thread writer([&] {
        // Published before the open below, because the thread cannot report anything once it is
        // blocked there.
        writerTid = pid_t(::syscall(SYS_gettid));
        const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        writerOpened = true;
        if (fd >= 0)
            ::close(fd);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The id is tested first, since 0 means that the thread has not started yet. The loop also
    // ends at the deadline, so the state is read once more below.
    while ((writerTid == 0 || !sleepsInOpen(writerTid)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool writerWaited = writerTid != 0 && sleepsInOpen(writerTid);

    // Results are collected here and asserted after the join: a fatal assertion would return with
    // the thread still joinable, and destroying such a std::thread ends the process.
    QString error;
    bool refused = false;
    bool stillAsleep = false;
    {
        DataFileGuard guard(data, kExcluded);
        refused = !guard.open(QFile::decodeName(fifo), 1 << 20, error);
        // A reader's open wakes the writer within that call: a released one is awake here.
        stillAsleep = sleepsInOpen(writerTid);
    }
    // A woken writer may not have reached its store to writerOpened yet, so the flag alone could
    // miss a release; having left its sleep in open counts as well.
    const bool released = writerOpened || !stillAsleep;
    // Our own reader lets the writer finish, whatever happened.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(reader);
    ASSERT_TRUE(writerWaited) << "the writer never blocked in open";
    EXPECT_TRUE(refused);
    EXPECT_TRUE(error.contains("a FIFO")) << error.toStdString();
    EXPECT_FALSE(released) << "the guard's open let the writer go on";
}

TEST_F(DataFileGuardTest, RegularFilesAreReadWholeAlsoThroughALinkInside)
{
    // The 17 bytes beyond 3 MiB leave a short remainder for a read in blocks of a round size, so a
    // lost tail would show.
    QByteArray content(3 * (1 << 20) + 17, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    write(data + "/sub/a.sac", content);
    // The links cover a relative and an absolute target, a linked folder and a chain: folder/up
    // goes through folder to sub/up, from there to alias, and then to sub/a.sac.
    link("sub/a.sac", data + "/alias");
    link(data + "/sub/a.sac", data + "/absolute");
    link("sub", data + "/folder");
    link("../alias", data + "/sub/up");
    struct stat real
    {
    };
    // stat follows links, so this is the inode of the file itself, which the guard must report
    // whichever name it was given.
    ASSERT_EQ(::stat(qPrintable(data + "/sub/a.sac"), &real), 0);
    for (const char *name :
         {"sub/a.sac", "alias", "sub/../sub/a.sac", "absolute", "folder/a.sac", "folder/up"}) {
        SCOPED_TRACE(name);
        QByteArray bytes;
        QString error;
        DataFileGuard guard(data, kExcluded);
        // The cap equals the file's size, so a file exactly as long as the cap must be accepted.
        ASSERT_TRUE(guard.open(data + "/" + name, content.size(), error)) << error.toStdString();
        ASSERT_TRUE(guard.read(bytes, error)) << error.toStdString();
        EXPECT_EQ(bytes, content);
        EXPECT_EQ(guard.identity().size, content.size());
        EXPECT_EQ(guard.identity().inode, quint64(real.st_ino));
    }
}

// Each change is made after open has succeeded and before read is called, so it is read that must
// notice it and hand over no bytes.
TEST_F(DataFileGuardTest, ChangedBetweenOpenAndTheEndOfTheReadIsAFailedRead)
{
    struct Change
    {
        const char *name;
        std::function<void(const QString &path)> apply;
        const char *reason;
    };
    const Change changes[] = {
        {"appended to",
         [](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             ASSERT_EQ(f.write("more"), 4);
         },
         "changed while being read"},
        {"rewritten in place with another time",
         [](const QString &p) {
             const int fd = ::open(qPrintable(p), O_WRONLY);
             ASSERT_GE(fd, 0);
             // One byte is overwritten and the length stays 240, so the size cannot reveal this
             // change.
             ASSERT_EQ(::pwrite(fd, "y", 1, 0), 1);
             // Sets both times to one second after the epoch, so the modification time differs
             // even if the write fell within the clock tick of the file's creation.
             const struct timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         },
         "changed while being read"},
        {"replaced under its name",
         [](const QString &p) {
             // The new file has the same 240 bytes in length, but the name now leads to another
             // inode.
             write(p + ".new", QByteArray(240, 'z'));
             ASSERT_EQ(::rename(qPrintable(p + ".new"), qPrintable(p)), 0);
         },
         "changed while being read"},
        {"deleted", [](const QString &p) { ASSERT_TRUE(QFile::remove(p)); }, "No such file"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        const QString path = data + "/f.sac";
        write(path, QByteArray(240, 'x'));
        DataFileGuard guard(data, kExcluded);
        QByteArray bytes;
        QString error;
        ASSERT_TRUE(guard.open(path, 1 << 20, error)) << error.toStdString();
        c.apply(path);
        EXPECT_FALSE(guard.read(bytes, error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_TRUE(bytes.isEmpty());
        // The next row starts with a newly created file; after the "deleted" row this simply finds
        // nothing to remove.
        QFile::remove(path);
    }
}

TEST_F(DataFileGuardTest, DeletedOnlyWhileStillTheFileThatWasRead)
{
    struct Change
    {
        const char *name;
        std::function<void(const QString &path)> apply;
        // What removeIfUnchanged must return, which is true just for the untouched file.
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
        QString error;
        DataFileGuard guard(data, kExcluded);
        ASSERT_TRUE(guard.open(path, 1 << 20, error) && guard.read(bytes, error));
        c.apply(path);
        EXPECT_EQ(guard.removeIfUnchanged(error), c.removed) << error.toStdString();
        // The name must be free after a removal and in the "gone" row; in the other two the
        // changed or foreign file must still be there.
        EXPECT_EQ(QFile::exists(path), !c.removed && QString(c.name) != "gone");
        QFile::remove(path);
    }
}

// A writer of the data directory swaps a folder with a link to the outside, over and over,
// while files in that folder are read and deleted: only what lies inside is ever touched.
TEST_F(DataFileGuardTest, FolderSwappedForALinkOutsideNeverLeadsOutside)
{
    link(root.filePath("outside"), data + "/swap");
    const int dirFd = ::open(qPrintable(data), O_PATH | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // The exchange swaps both names in one step, so sub and swap exist at every moment, one as the
    // folder and the other as the link. This first call also finds out whether the file system
    // supports it.
    if (::syscall(SYS_renameat2, dirFd, "sub", dirFd, "swap", RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "no RENAME_EXCHANGE here: " << std::strerror(errno);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    // The child stays in this loop until it is killed, so it never returns into the test
    // framework.
    if (swapper == 0) {
        for (;;)
            ::syscall(SYS_renameat2, dirFd, "sub", dirFd, "swap", RENAME_EXCHANGE);
    }
    ::close(dirFd);

    const QString secret = root.filePath("outside/x.sac");
    int readInside = 0, deletedInside = 0;
    // Findings are noted here and asserted after the loop, since returning early would leave the
    // child swapping forever.
    QString outsideTouched;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Enough rounds that the unguarded resolution loses within a few dozen.
    for (int round = 0; round < 3000 && outsideTouched.isEmpty(); ++round) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        write(secret, "outside");
        for (const char *folder : {"sub", "swap"}) {
            // Whichever name is the real folder at this moment gets the file, which an earlier
            // round may have deleted.
            if (!QFileInfo(data + "/" + folder).isSymLink())
                write(data + "/" + folder + "/x.sac", "inside");
        }
        DataFileGuard guard(data, kExcluded);
        QByteArray bytes;
        QString error;
        // A refusal is a correct outcome when sub is the link or changes during the call, so the
        // round is just skipped.
        if (!guard.open(data + "/sub/x.sac", 1 << 20, error) || !guard.read(bytes, error))
            continue;
        if (bytes != "inside")
            outsideTouched = QString("read \"%1\" in round %2").arg(bytes.constData()).arg(round);
        ++readInside;
        // The folder may have been swapped since the read, so a refused deletion is not a failure
        // either.
        if (guard.removeIfUnchanged(error))
            ++deletedInside;
        if (!QFile::exists(secret))
            outsideTouched = QString("deleted the outside file in round %1").arg(round);
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_TRUE(outsideTouched.isEmpty()) << outsideTouched.toStdString();
    // A guard that refused everything would also touch nothing outside; these two counts make sure
    // that reads and deletions did happen.
    EXPECT_GT(readInside, 0);
    EXPECT_GT(deletedInside, 0);
}
