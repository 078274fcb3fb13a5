/*
 * Turns a socket name into a unix address, connects a datagram socket to it and sends one message,
 * with no state kept between calls. notifyReady only supplies the name from the environment and
 * the text; notify does the work, and a failure at any step comes back as false with its reason in
 * error.
 */
#include "platform/ServiceReadiness.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString systemError(const char *what, int code)
{
    return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code)));
}

bool socketAddress(const QByteArray &name, sockaddr_un &address, socklen_t &length, QString &error)
{
    address = sockaddr_un();
    address.sun_family = AF_UNIX;
    // A path needs room for its NUL; an abstract name has none.
    const bool abstract = name.startsWith('@');
    // With the 108 bytes sun_path has on Linux, a path may take 107 and an abstract name, its '@'
    // included, all 108.
    if (name.size() + (abstract ? 0 : 1) > int(sizeof(address.sun_path))) {
        error = QString("NOTIFY_SOCKET '%1' is longer than a socket address")
                    .arg(QString::fromLocal8Bit(name));
        return false;
    }
    if (!abstract && !name.startsWith('/')) {
        error = QString("NOTIFY_SOCKET '%1' is neither a path nor an abstract name")
                    .arg(QString::fromLocal8Bit(name));
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (abstract)
        address.sun_path[0] = '\0';
    // The length stops at the name's last byte: in an abstract name every counted byte belongs to
    // the name, so zeros counted after it would name another socket.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
    return true;
}

} // namespace

bool ServiceReadiness::notifyReady(QString &error)
{
    return notify(qgetenv("NOTIFY_SOCKET"), "READY=1", error);
}

bool ServiceReadiness::notify(const QByteArray &socketAddressName, const QByteArray &message,
                              QString &error)
{
    if (socketAddressName.isEmpty())
        return true;
    sockaddr_un address;
    socklen_t length = 0;
    if (!socketAddress(socketAddressName, address, length, error))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = systemError("socket", errno);
        return false;
    }
    // Connected, so that poll can say when the peer's queue has room again.
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    int code = sent ? 0 : errno;
    if (sent) {
        // Waits for room at most once: the first EAGAIN polls, a second one gives up. An
        // interrupted send is repeated without using up that wait. When poll times out, code is
        // still EAGAIN, which picks the queue-full text below.
        for (bool waited = false;;) {
            if (::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) >= 0)
                break;
            code = errno;
            if (code == EINTR)
                continue;
            pollfd room = {fd, POLLOUT, 0};
            if (code != EAGAIN || waited || ::poll(&room, 1, kNotifyWaitMs) <= 0) {
                sent = false;
                break;
            }
            waited = true;
        }
    }
    ::close(fd);
    if (!sent)
        error = code == EAGAIN ? QString("the manager's notification queue is full")
                               : systemError(socketAddressName.constData(), code);
    return sent;
}
