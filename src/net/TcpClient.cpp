#include "net/TcpClient.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <cstring>

namespace {
constexpr int kSendWaitMs = 30000;
} // namespace

TcpClient::TcpClient(const QString &host, qint16 port, QObject *parent)
    : QObject(parent), host(host), port(port)
{
    socket = new QTcpSocket;
    // The peer is a fixed local listener: never route it through a proxy, and skip the
    // process-wide proxy lookup that every connect would otherwise take.
    socket->setProxy(QNetworkProxy::NoProxy);
    // The cast restores ports above 32767: 40000 arrives as -25536 and becomes 40000 again.
    socket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

TcpClient::~TcpClient()
{
    releaseSocket();
}

bool TcpClient::sendData(const char *data)
{
    if (!socket || !data)
        return false;
    // Connecting opens the device at once; the wait below covers the connection itself.
    if (!socket->isOpen())
        socket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite,
                              QAbstractSocket::AnyIPProtocol);
    // An open socket buffers the whole write, or refuses it with -1.
    if (socket->write(data, static_cast<qint64>(std::strlen(data))) == -1) {
        qDebug() << "bool TcpClient::sendData(const char*)"
                 << " error : sendRe is -1, data :" << data;
        return false;
    }
    if (!socket->waitForBytesWritten(kSendWaitMs)) {
        qDebug() << "bool TcpClient::sendData(const char*)"
                 << " error : sendRe waitForBytesWritten false , data :" << data
                 << socket->errorString();
        return false;
    }
    qDebug() << "bool TcpClient::sendData(const char*)"
             << " is : " << data;
    return true;
}

bool TcpClient::isConnect() const
{
    return socket && socket->isWritable();
}

void TcpClient::releaseSocket()
{
    // A second call, such as the destructor's after an explicit release, finds null and does
    // nothing.
    if (!socket)
        return;
    socket->close();
    delete socket;
    socket = nullptr;
}
