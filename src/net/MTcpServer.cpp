#include "net/MTcpServer.h"

#include "net/MTcpSocketControl.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kResumeAcceptMs = 100;
constexpr int kPendingDefault = 30;
// Descriptors left for the work that commands do (data file, database, alarm link).
constexpr qintptr kDescriptorReserve = 64;

// Descriptors are handed out lowest first, so a high accepted number means few are left.
bool nearDescriptorLimit(qintptr handle)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    return handle >= static_cast<qintptr>(limit.rlim_cur) - kDescriptorReserve;
}
} // namespace

MTcpServer::MTcpServer(QObject *parent, std::chrono::milliseconds idleLimit,
                       std::chrono::milliseconds workerIdleLife, int maxBusyWorkers)
    : QTcpServer(parent), pool(this, workerIdleLife), idleLimit(idleLimit),
      maxBusyWorkers(maxBusyWorkers)
{
    // Held for the bound on busy workers: the next connection checks again.
    connect(&pool, &WorkerPool::workerReturned, this, [this] {
        if (heldForWorkers && isListening()) {
            heldForWorkers = false;
            setMaxPendingConnections(kPendingDefault);
            resumeAccepting();
        }
    });
    // A failed accept (no descriptor left, a connection aborted before it was taken) pauses
    // the listening socket for good; take the waiting connections up again shortly after.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        qDebug() << "accept error" << error;
        QTimer::singleShot(kResumeAcceptMs, this, [this] {
            if (isListening())
                resumeAccepting();
        });
    });
}

MTcpServer::~MTcpServer() = default;

bool MTcpServer::startServer(quint16 port, const QHostAddress &address)
{
    if (isListening() && serverPort() == port && serverAddress() == address) {
        qDebug() << "bool MTcpServer::startServer(quint16)"
                 << "start server" << port;
        return true;
    }
    close();
    setMaxPendingConnections(kPendingDefault);
    if (!listen(address, port)) {
        qCritical() << "bool MTcpServer::startServer(quint16)"
                    << "listen error" << port << errorString();
        return false;
    }
    // Qt queues at most 50 connections that are not yet accepted; a burst beyond that has
    // its handshakes dropped and its peers wait on TCP retransmission for seconds or minutes.
    ::listen(static_cast<int>(socketDescriptor()), SOMAXCONN);
    qDebug() << "bool MTcpServer::startServer(quint16)"
             << "start server" << port;
    return true;
}

void MTcpServer::setMsgHandle(MsgHandle handle)
{
    msgHandle = std::move(handle);
}

void MTcpServer::sendData(const QString &data, const QString &id)
{
    if (id == QLatin1String("broadcast")) {
        for (const auto &client : qAsConst(clients))
            emit client->sendData(data);
        return;
    }
    const QSharedPointer<MTcpSocketControl> client = clients.value(id);
    if (client)
        emit client->sendData(data);
}

void MTcpServer::incomingConnection(qintptr handle)
{
    auto *control = new MTcpSocketControl(pool, msgHandle, nullptr, idleLimit);
    // Without its thread the command would never run and the socket never close.
    QString error;
    if (!control->isStarted(error)) {
        qWarning() << "void MTcpServer::incomingConnection(qintptr)"
                   << "no thread for the connection, closed" << handle << error;
        delete control;
        ::close(static_cast<int>(handle));
        return;
    }
    const QString id = QString::number(handle);
    connect(
        control, &MTcpSocketControl::recvData, control,
        [this, id](const QString &data) { emit recvData(id, data); }, Qt::DirectConnection);
    connect(
        control, &MTcpSocketControl::sendFail, control,
        [this, id, control] {
            // Only this connection's own entry: a newer one may have taken over the id.
            if (clients.value(id).data() == control)
                clients.remove(id);
            // Its socket is about to be closed on its worker.
            if (maxPendingConnections() == 0) {
                setMaxPendingConnections(kPendingDefault);
                resumeAccepting();
            }
        },
        Qt::DirectConnection);
    emit control->initSocket(handle);
    clients.insert(id, QSharedPointer<MTcpSocketControl>(control));

    // A connection holds its socket, and a new worker a wake-up descriptor, which it makes on
    // its own thread: the process aborts when it finds none. Those not yet made are counted as
    // taken beyond the highest number. While few are left, further connections wait in the
    // listen queue (no pending slot is free) until a connection ends.
    if (nearDescriptorLimit(handle + pool.startingCount())) {
        qDebug() << "void MTcpServer::incomingConnection(qintptr)"
                 << "few descriptors left, accepting held at" << handle;
        setMaxPendingConnections(0);
    } else if (pool.busyCount() >= maxBusyWorkers) {
        qDebug() << "void MTcpServer::incomingConnection(qintptr)"
                 << "every worker busy, accepting held at" << pool.busyCount();
        heldForWorkers = true;
        setMaxPendingConnections(0);
    }
}
