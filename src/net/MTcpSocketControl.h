#pragma once

#include "net/MTcpSocket.h"

#include <QObject>
#include <QString>

class QThread;
class WorkerPool;

// Gives one framed socket a worker thread, borrowed from a pool, for the connection's life. The
// owner drives the socket only by emitting the first four signals; the socket's notifications
// come back as the last two, all queued across the two threads.
class MTcpSocketControl : public QObject
{
    Q_OBJECT
public:
    // Only tests give another idle limit (it applies to an adopted descriptor).
    MTcpSocketControl(WorkerPool &pool, MsgHandle handle, QObject *parent = nullptr,
                      std::chrono::milliseconds idleLimit = MTcpSocket::kIdleLimit);
    // Does not wait: the socket is deleted on its worker once a handler running there has
    // returned, and the worker then goes back to the pool by a queued signal.
    ~MTcpSocketControl() override;

    // False when no worker could be had (the task limit was reached), with the reason; such a
    // controller never runs its socket and should be dropped at once.
    bool isStarted(QString &error) const;
    // The connection's use as its worker notes it.
    const std::shared_ptr<ConnectionActivity> &activity() const { return use; }

signals:
    void connectSocket(QString ip, quint16 port);
    void initSocket(qintptr handle);
    void sendData(QString data);
    // Closes the connection for a newer one.
    void giveWay();
    void recvData(QString data);
    void sendFail();

private:
    MTcpSocket *socket = nullptr;
    QThread *worker = nullptr;
    QString startError;
    std::shared_ptr<ConnectionActivity> use = std::make_shared<ConnectionActivity>();
};
