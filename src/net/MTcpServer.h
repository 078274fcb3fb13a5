#pragma once

#include "net/MTcpSocket.h"
#include "net/WorkerPool.h"

#include <QHostAddress>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>

class MTcpSocketControl;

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
    // Before the map: the controllers give their workers back to it.
    WorkerPool pool;
    QMap<QString, QSharedPointer<MTcpSocketControl>> clients;
    MsgHandle msgHandle;
    const std::chrono::milliseconds idleLimit;
    const int maxBusyWorkers;
    // Accepting is held for the bound on busy workers (not for descriptors).
    bool heldForWorkers = false;
};
