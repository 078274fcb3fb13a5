#include "net/MTcpSocketControl.h"

#include <QMetaType>
#include <QThread>

MTcpSocketControl::MTcpSocketControl(MsgHandle handle, QObject *parent) : QObject(parent)
{
    qRegisterMetaType<qintptr>("qintptr");

    socket = new MTcpSocket;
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
    connect(
        thread, &QThread::finished, socket, [worker] { worker->releaseSocket(); },
        Qt::DirectConnection);

    socket->moveToThread(thread);
    thread->start();
}

MTcpSocketControl::~MTcpSocketControl()
{
    thread->quit();
    thread->wait();
    delete socket;
    delete thread;
}
