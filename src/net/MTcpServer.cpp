#include "net/MTcpServer.h"

#include "net/MTcpSocketControl.h"
#include "net/OpenDescriptors.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {
constexpr int kResumeAcceptMs = 100;
constexpr int kPendingDefault = 30;
} // namespace

MTcpServer::MTcpServer(QObject *parent, std::chrono::milliseconds idleLimit,
                       std::chrono::milliseconds workerIdleLife, int maxBusyWorkers)
    : QTcpServer(parent), pool(this, workerIdleLife), idleLimit(idleLimit),
      maxBusyWorkers(maxBusyWorkers), resumeCheck(new QTimer(this))
{
    // Descriptors freed by finished commands tell nobody: while held, look again and again.
    resumeCheck->setInterval(kResumeAcceptMs);
    connect(resumeCheck, &QTimer::timeout, this, &MTcpServer::resumeIfRoom);
    connect(&pool, &WorkerPool::workerReturned, this, &MTcpServer::resumeIfRoom);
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

AcceptState MTcpServer::acceptState(int lowestFree) const
{
    AcceptState state;
    const int counted = openDescriptorCount();
    state.inUse = std::max(counted, lowestFree);
    state.limit = descriptorLimit();
    state.starting = pool.startingCount();
    state.newWorker = pool.idleCount() == 0;
    state.busy = pool.busyCount() - givingWay;
    state.maxBusy = maxBusyWorkers;
    // Only near the bound is it worth a look at every connection.
    if (state.busy + 1 >= maxBusyWorkers)
        idlest(state.evictable);
    return state;
}

MTcpSocketControl *MTcpServer::idlest(int &evictable) const
{
    evictable = 0;
    MTcpSocketControl *found = nullptr;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const auto &client : clients) {
        const ConnectionActivity &use = *client->activity();
        if (use.inCommand || use.givingWay)
            continue;
        ++evictable;
        if (use.lastMessageNs < oldest) {
            oldest = use.lastMessageNs;
            found = client.data();
        }
    }
    return found;
}

void MTcpServer::holdAccepting()
{
    setMaxPendingConnections(0);
    if (!resumeCheck->isActive())
        resumeCheck->start();
}

void MTcpServer::resumeIfRoom()
{
    if (maxPendingConnections() != 0 || !isListening()) {
        resumeCheck->stop();
        return;
    }
    if (!mayResume(acceptState(0)))
        return;
    resumeCheck->stop();
    setMaxPendingConnections(kPendingDefault);
    resumeAccepting();
}

void MTcpServer::incomingConnection(qintptr handle)
{
    // A connection holds its socket, and a new worker a wake-up descriptor, which it makes on
    // its own thread: the process aborts when it finds none. Those not yet made count as taken.
    // Descriptors are handed out lowest first, so the accepted number is a floor for those open.
    const AcceptDecision decision = decideAccept(acceptState(static_cast<int>(handle) + 1));
    if (decision.close) {
        qWarning() << "void MTcpServer::incomingConnection(qintptr)"
                   << "no descriptor for the connection's worker, closed" << handle;
        ::close(static_cast<int>(handle));
        holdAccepting();
        return;
    }
    if (decision.evict) {
        int evictable = 0;
        if (MTcpSocketControl *victim = idlest(evictable)) {
            victim->activity()->givingWay = true;
            ++givingWay;
            emit victim->giveWay();
        }
    }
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
            if (control->activity()->givingWay.exchange(false))
                --givingWay;
            // Only this connection's own entry: a newer one may have taken over the id.
            if (clients.value(id).data() == control)
                clients.remove(id);
            // Its socket is about to be closed on its worker.
            resumeIfRoom();
        },
        Qt::DirectConnection);
    emit control->initSocket(handle);
    clients.insert(id, QSharedPointer<MTcpSocketControl>(control));

    // While few descriptors are left, or every worker is busy, further connections wait in the
    // listen queue (no pending slot is free) until there is room again.
    if (decision.holdForDescriptors) {
        qDebug() << "void MTcpServer::incomingConnection(qintptr)"
                 << "few descriptors left, accepting held at" << handle;
        holdAccepting();
    } else if (decision.holdForWorkers) {
        qDebug() << "void MTcpServer::incomingConnection(qintptr)"
                 << "every worker busy, accepting held at" << pool.busyCount();
        holdAccepting();
    }
}
