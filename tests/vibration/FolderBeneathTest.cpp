// Opening folders beneath a directory without following links: the openat2(2) path and the
// part-by-part walk for kernels without it must agree on every case, and the data file guard
// must still read nested files where openat2 is missing.

#include "vibration/FolderBeneath.h"
#include "vibration/DataFileGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Case
{
    const char *name;
    const char *relative;
    const char *folder; // the folder opened, beneath the data directory; null when refused
    // Compared with errno only where `folder` is null; rows that open leave it 0.
    int error;
};

// Rows refer to the tree that SetUp builds. `outside` and `outside/x` exist there, so following a
// link or climbing out would open a real folder, and a refusal can't be mistaken for ENOENT.
const Case kCases[] = {
    {"the directory itself", ".", ".", 0},
    {"a folder", "sub", "sub", 0},
    {"nested", "sub/deeper", "sub/deeper", 0},
    {"doubled and trailing slashes", "sub//deeper/", "sub/deeper", 0},
    {"a link to a folder inside", "inner-link", nullptr, ELOOP},
    {"a link further down", "sub/out-link/x", nullptr, ELOOP},
    {"a link as the last part", "sub/out-link", nullptr, ELOOP},
    {"climbing out", "../outside", nullptr, EXDEV},
    {"an absolute path", "/", nullptr, EXDEV},
    {"missing", "sub/missing", nullptr, ENOENT},
    {"a file", "sub/file", nullptr, ENOTDIR},
    {"beneath a file", "sub/file/x", nullptr, ENOTDIR},
};

class FolderBeneathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("data/sub/deeper"));
        ASSERT_TRUE(QDir(root.path()).mkpath("outside/x"));
        data = root.filePath("data");
        QFile file(data + "/sub/file");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("12345678"), 8);
        file.close();
        ASSERT_EQ(::symlink("sub", path("inner-link").constData()), 0);
        // The target resolves from the link's own folder: data/sub/../../outside is the sibling of
        // `data`, beyond the directory the open must stay in.
        ASSERT_EQ(::symlink("../../outside", path("sub/out-link").constData()), 0);
        // O_PATH is enough because the descriptor only serves as the starting point for relative
        // lookups.
        dataFd = ::open(QFile::encodeName(data).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dataFd, 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the descriptor may still be
        // -1.
        if (dataFd >= 0)
            ::close(dataFd);
    }
    QByteArray path(const char *relative) const { return QFile::encodeName(data + "/" + relative); }
    void expectCases(const std::function<int(int, const QByteArray &)> &open)
    {
        for (const Case &c : kCases) {
            // Cleared for each row so that an errno left by the previous one can't pass as this
            // row's result.
            errno = 0;
            const int fd = open(dataFd, c.relative);
            // Copied at once, before the assertion macros and their output can change errno.
            const int error = errno;
            if (!c.folder) {
                EXPECT_EQ(fd, -1) << c.name;
                EXPECT_EQ(error, c.error) << c.name << ": " << std::strerror(error);
                continue;
            }
            ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(error);
            struct stat opened
            {
            }, expected{};
            EXPECT_EQ(::fstat(fd, &opened), 0);
            EXPECT_EQ(::stat(path(c.folder).constData(), &expected), 0);
            // Equal inode numbers show that the right folder was opened, not just some folder:
            // "sub//deeper/" must land on the inode of "sub/deeper".
            EXPECT_EQ(opened.st_ino, expected.st_ino) << c.name;
            ::close(fd);
        }
    }

    QTemporaryDir root;
    QString data;
    int dataFd = -1;
};

bool hasOpenat2()
{
    // The arguments are invalid on purpose, so the call opens nothing. A kernel that has openat2
    // rejects the zero size with another error; ENOSYS alone means the call is missing, whether
    // from the kernel or from the filter below.
    return !(::syscall(SYS_openat2, -1, "", nullptr, 0) < 0 && errno == ENOSYS);
}

// Makes openat2(2) fail with ENOSYS in this process, as on a kernel before 5.6.
bool withoutOpenat2()
{
    if (!hasOpenat2())
        return true;
    // Loads the system call number and compares it with openat2. A match falls through to the
    // ENOSYS return; anything else skips one instruction and is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after setting no_new_privs, so prctl has
    // to come first.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Must differ from what a body returns: failure counts up to 3, and the codes 98 and 99.
constexpr int kNoFilter = 100;

// Runs `body` in a child process without openat2; its exit status is the number of failures.
int inChildWithoutOpenat2(const std::function<int()> &body)
{
    // A seccomp filter can't be removed once installed, so it goes into a child and the other
    // tests keep openat2.
    const pid_t child = ::fork();
    // _exit ends the child here, without exit handlers and without returning into the test runner
    // it was forked from.
    if (child == 0)
        ::_exit(withoutOpenat2() ? body() : kNoFilter);
    int status = 0;
    // A failed fork, a failed wait or a child killed by a signal gives -1, which no exit status
    // can equal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace

TEST_F(FolderBeneathTest, Openat2RefusesLinksAndClimbing)
{
    if (!hasOpenat2())
        GTEST_SKIP() << "this kernel has no openat2";
    expectCases(openFolderBeneath);
}

TEST_F(FolderBeneathTest, WalkAgreesWithOpenat2)
{
    // Calls the walk directly, so it is tested on kernels with openat2 too. Agreement means
    // passing the same table.
    expectCases(walkFolderBeneath);
}

TEST_F(FolderBeneathTest, GuardReadsWithoutOpenat2)
{
    const QString dir = data;
    // Assertions failing in the child would not reach the parent's results, so the body counts
    // failures and returns the number.
    const int failures = inChildWithoutOpenat2([dir] {
        int failed = 0;
        // 99 tells that openat2 still answers despite the filter, which would make the reads below
        // prove nothing.
        if (hasOpenat2())
            return 99;
        QByteArray bytes;
        QString error;
        {
            DataFileGuard guard(dir, {});
            if (!guard.open(dir + "/sub/file", 1 << 20, error) || !guard.read(bytes, error) ||
                bytes != "12345678")
                ++failed;
        }
        // With sub/file above, these cover files zero, one and two folders beneath the data
        // directory.
        for (const char *name : {"top", "sub/deeper/nested"}) {
            QFile file(dir + "/" + name);
            if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
                return 98;
            // Closing flushes the buffered byte, so the guard finds it on disk.
            file.close();
            DataFileGuard guard(dir, {});
            if (!guard.open(dir + "/" + name, 1 << 20, error) || !guard.read(bytes, error) ||
                bytes != "x")
                ++failed;
        }
        return failed;
    });
    if (failures == kNoFilter)
        GTEST_SKIP() << "no seccomp filter here to hide openat2";
    EXPECT_EQ(failures, 0);
}
