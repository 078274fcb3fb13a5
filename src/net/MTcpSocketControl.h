#pragma once

#include "net/MTcpSocket.h"

#include <QObject>
#include <QSemaphore>
#include <QString>

class QThread;

// Gives one framed socket a worker thread of its own. The owner drives the socket only by
// emitting the first three signals; the socket's notifications come back as the last two,
// all queued across the two threads.
class MTcpSocketControl : public QObject
{
    Q_OBJECT
public:
    // Only tests give another idle limit (it applies to an adopted descriptor).
    explicit MTcpSocketControl(MsgHandle handle, QObject *parent = nullptr,
                               std::chrono::milliseconds idleLimit = MTcpSocket::kIdleLimit);
    // Blocks until the worker's event loop has ended, so a handler still running there
    // delays it.
    ~MTcpSocketControl() override;

    // False when the worker thread could not be created (the task limit was reached); such a
    // controller never runs its socket and should be dropped at once.
    bool isStarted() const;

signals:
    void connectSocket(QString ip, quint16 port);
    void initSocket(qintptr handle);
    void sendData(QString data);
    void recvData(QString data);
    void sendFail();

private:
    MTcpSocket *socket = nullptr;
    QThread *thread = nullptr;
    // Released by the worker once its event dispatcher exists.
    QSemaphore workerUp;
};
