// Readiness notices go to a real unix datagram socket, as the service manager's would.
#include "platform/ServiceReadiness.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A bound datagram socket standing in for the manager's; closed at the end.
class Manager
{
public:
    explicit Manager(const QByteArray &name)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = sockaddr_un();
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    }
    ~Manager() { ::close(fd); }

    // Everything queued, oldest first, joined by '|'.
    std::string drain()
    {
        std::string all;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) >= 0;)
            all += (all.empty() ? "" : "|") + std::string(buffer, size_t(n));
        return all;
    }

    int fd = -1;
    bool bound = false;
};

// Fills the manager's queue from a socket of its own until the kernel says it is full.
int fillQueue(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = sockaddr_un();
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    int queued = 0;
    while (::send(fd, "FILL", 4, MSG_NOSIGNAL) == 4)
        ++queued;
    const int code = errno;
    ::close(fd);
    return code == EAGAIN ? queued : -1;
}

struct Sent
{
    bool ok;
    QString error;
};

} // namespace

TEST(ServiceReadiness, ReachesThePathOrAbstractSocketTheManagerNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray abstractName = "@torvo-readiness-" + QByteArray::number(qint64(::getpid()));
    for (const QByteArray &name : {QFile::encodeName(dir.filePath("notify")), abstractName}) {
        SCOPED_TRACE(name.toStdString());
        Manager manager(name);
        ASSERT_TRUE(manager.bound) << std::strerror(errno);
        QString error;
        ASSERT_TRUE(ServiceReadiness::notify(name, "READY=1", error)) << error.toStdString();
        EXPECT_EQ(manager.drain(), "READY=1");
    }
}

TEST(ServiceReadiness, NoSocketNamedIsNobodyToTell)
{
    QString error;
    EXPECT_TRUE(ServiceReadiness::notify(QByteArray(), "READY=1", error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST(ServiceReadiness, AManagerThatIsNotThereIsAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char *name;
        QByteArray address;
        const char *reason;
    } kCases[] = {
        {"nobody bound", QFile::encodeName(dir.filePath("absent")), "No such file"},
        {"relative", "notify", "neither a path nor an abstract name"},
        {"too long", "/" + QByteArray(200, 'x'), "longer than a socket address"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(ServiceReadiness::notify(c.address, "READY=1", error));
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
    }
}

// A manager too busy to read must not hold the start-up thread: the notice gives up, with a
// reason, instead of blocking in the send.
TEST(ServiceReadiness, AFullQueueIsAFailureNotAHang)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("notify"));
    Manager manager(path);
    ASSERT_TRUE(manager.bound) << std::strerror(errno);
    ASSERT_GT(fillQueue(path), 0);
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", path.constData(), 1), 0);
    std::future<Sent> sent = std::async(std::launch::async, [] {
        Sent result{false, QString()};
        result.ok = ServiceReadiness::notifyReady(result.error);
        return result;
    });
    // Generous: the send may wait kNotifyWaitMs for room; a blocked send never returns.
    const bool returned = sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::unsetenv("NOTIFY_SOCKET");
    if (!returned)
        manager.drain(); // lets a blocked send finish, so the thread can be joined
    ASSERT_TRUE(returned) << "the notice blocked on a full queue";
    const Sent result = sent.get();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("queue is full")) << result.error.toStdString();
    EXPECT_EQ(manager.drain().find("READY=1"), std::string::npos);
}
