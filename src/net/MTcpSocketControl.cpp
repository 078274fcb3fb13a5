#include "net/MTcpSocketControl.h"

#include "net/WorkerPool.h"
#include "platform/TsanAnnotations.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QThread>

MTcpSocketControl::MTcpSocketControl(WorkerPool &pool, MsgHandle handle, QObject *parent,
                                     std::chrono::milliseconds idleLimit)
    : QObject(parent)
{
    qRegisterMetaType<qintptr>("qintptr");

    socket = new MTcpSocket(nullptr, idleLimit);
    socket->setMsgHandle(std::move(handle));
    socket->setActivity(use);
    if (!pool.take(worker, startError)) {
        worker = nullptr;
        return;
    }

    connect(this, &MTcpSocketControl::sendData, socket, &MTcpSocket::sendData);
    connect(this, &MTcpSocketControl::connectSocket, socket, &MTcpSocket::connectSocket);
    connect(this, &MTcpSocketControl::initSocket, socket, &MTcpSocket::initSocket);
    connect(this, &MTcpSocketControl::giveWay, socket, &MTcpSocket::giveWay);
    // By method, not by functor: a queued functor connection can leak its slot object when its
    // receiver goes, on this thread, while the sender emits on the worker.
    connect(socket, QMetaMethod::fromSignal(&MTcpSocket::recvData), this,
            QMetaMethod::fromSignal(&MTcpSocketControl::recvData));
    connect(socket, QMetaMethod::fromSignal(&MTcpSocket::sendFail), this,
            QMetaMethod::fromSignal(&MTcpSocketControl::sendFail));
    // Emitted on the worker as the socket goes; the pool may lend the worker again only then.
    QThread *lent = worker;
    WorkerPool *owner = &pool;
    connect(
        socket, &QObject::destroyed, socket, [lent] { tsanRelease(lent); }, Qt::DirectConnection);
    connect(
        socket, &QObject::destroyed, &pool, [owner, lent] { owner->giveBack(lent); },
        Qt::QueuedConnection);
    socket->moveToThread(worker);
    // A reused worker gets the socket through Qt's posted events only; see connect/initSocket.
    tsanRelease(socket);
}

bool MTcpSocketControl::isStarted(QString &error) const
{
    error = startError;
    return worker != nullptr;
}

MTcpSocketControl::~MTcpSocketControl()
{
    // Queued to the worker: the connection's notifiers belong to it.
    if (worker)
        socket->deleteLater();
    else
        delete socket;
}
