#pragma once

#include "net/AcceptRule.h"
#include "net/MTcpSocket.h"
#include "net/WorkerPool.h"

#include <QHostAddress>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>

class MTcpSocketControl;
class QTimer;

// A multi-client server: every accepted connection gets a controller, keyed by the decimal
// text of its descriptor, and a worker thread from the pool. The map and the pool are touched
// only on this object's thread, which never waits for a worker.
class MTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    // Connections with a worker at once; beyond it further ones wait in the listen queue until
    // a worker comes back, so a burst cannot grow the threads without bound.
    static constexpr int kMaxBusyWorkers = 2048;

    // Only tests give another idle limit for the accepted connections, another idle life for
    // the workers, or another bound on busy workers.
    explicit MTcpServer(QObject *parent = nullptr,
                        std::chrono::milliseconds idleLimit = MTcpSocket::kIdleLimit,
                        std::chrono::milliseconds workerIdleLife = WorkerPool::kIdleLife,
                        int maxBusyWorkers = kMaxBusyWorkers);
    ~MTcpServer() override;

    // Listens on `address` (every local address by default); true when listening on `port`
    // afterwards.
    bool startServer(quint16 port, const QHostAddress &address = QHostAddress::Any);
    // Applies to connections accepted from now on.
    void setMsgHandle(MsgHandle handle);
    // Queues `data` for the client `id`, or for every client when `id` is "broadcast".
    void sendData(const QString &data, const QString &id);

signals:
    void recvData(QString id, QString data);

protected:
    void incomingConnection(qintptr handle) override;

private:
    // `lowestFree` is a floor for the descriptors in use, should they not be countable.
    AcceptState acceptState(int lowestFree) const;
    // The connection idle longest without a message and without a command running.
    MTcpSocketControl *idlest(int &evictable) const;
    void holdAccepting();
    void resumeIfRoom();

    // Before the map: the controllers give their workers back to it.
    WorkerPool pool;
    QMap<QString, QSharedPointer<MTcpSocketControl>> clients;
    MsgHandle msgHandle;
    const std::chrono::milliseconds idleLimit;
    const int maxBusyWorkers;
    // Connections told to give way and not yet gone; their workers still count as busy.
    int givingWay = 0;
    // While accepting is held, looks again whether there is room.
    QTimer *resumeCheck = nullptr;
};
