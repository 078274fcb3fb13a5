#include "net/MTcpSocketControl.h"

#include "TsanAnnotations.h"

#include <QMetaType>
#include <QSemaphore>
#include <QThread>

MTcpSocketControl::MTcpSocketControl(MsgHandle handle, QObject *parent,
                                     std::chrono::milliseconds idleLimit)
    : QObject(parent)
{
    qRegisterMetaType<qintptr>("qintptr");

    socket = new MTcpSocket(nullptr, idleLimit);
    socket->setMsgHandle(std::move(handle));
    thread = new QThread;

    connect(this, &MTcpSocketControl::sendData, socket, &MTcpSocket::sendData);
    connect(this, &MTcpSocketControl::connectSocket, socket, &MTcpSocket::connectSocket);
    connect(this, &MTcpSocketControl::initSocket, socket, &MTcpSocket::initSocket);
    connect(socket, &MTcpSocket::recvData, this, &MTcpSocketControl::recvData);
    connect(socket, &MTcpSocket::sendFail, this, &MTcpSocketControl::sendFail);
    // The connection's notifiers belong to the worker; close it there while the worker's
    // event dispatcher still exists.
    MTcpSocket *worker = socket;
    QThread *workerThread = thread;
    connect(
        thread, &QThread::finished, socket,
        [worker, workerThread] {
            worker->releaseSocket();
            tsanRelease(workerThread);
        },
        Qt::DirectConnection);

    socket->moveToThread(thread);
    // `started` comes once the worker's event dispatcher, with its wake-up descriptor, exists.
    // Waiting for it keeps the server's descriptor count true when it decides whether to
    // accept more: a worker that finds no descriptor for its dispatcher aborts the process.
    // The connection stays (a thread starts once); dropping it here would free the slot object
    // while the worker may still be leaving it.
    QSemaphore *up = &workerUp;
    connect(
        thread, &QThread::started, thread, [up] { up->release(); }, Qt::DirectConnection);
    thread->start();
    if (thread->isRunning())
        workerUp.acquire();
}

bool MTcpSocketControl::isStarted() const
{
    return thread->isRunning();
}

MTcpSocketControl::~MTcpSocketControl()
{
    thread->quit();
    thread->wait();
    tsanAcquire(thread);
    delete socket;
    delete thread;
}
