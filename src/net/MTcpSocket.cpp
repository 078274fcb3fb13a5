#include "net/MTcpSocket.h"

#include <QDebug>
#include <QTcpSocket>

namespace {
constexpr int kWaitMs = 1000;
constexpr int kMaxBuffer = 1024;
// Bytes taken from the connection per read, so a peer streaming without end never makes the
// socket hold more than this plus the buffer.
constexpr qint64 kReadChunk = 4 * kMaxBuffer;
// Received text echoed on the debug output; longer text is cut and its length shown.
constexpr int kEchoChars = 1024;
} // namespace

MTcpSocket::MTcpSocket(QObject *parent) : QObject(parent) {}

MTcpSocket::~MTcpSocket()
{
    releaseSocket();
}

void MTcpSocket::setMsgHandle(MsgHandle handle)
{
    msgHandle = std::move(handle);
}

void MTcpSocket::createSocket(QTcpSocket *newSocket)
{
    socket = newSocket;
    socket->setReadBufferSize(kReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, &MTcpSocket::readData);
    connect(socket, &QTcpSocket::disconnected, this, &MTcpSocket::sendFail);
}

void MTcpSocket::connectSocket(const QString &newHost, quint16 newPort)
{
    if (socket)
        releaseSocket();
    createSocket(new QTcpSocket);
    socket->connectToHost(newHost, newPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    socket->waitForConnected(kWaitMs);
    host = newHost;
    serverSide = false;
    port = newPort;
}

void MTcpSocket::initSocket(qintptr newDescriptor)
{
    if (socket)
        releaseSocket();
    createSocket(new QTcpSocket);
    serverSide = true;
    descriptor = newDescriptor;
    // A descriptor that cannot be adopted would never report anything; its owner is told
    // at once so that it can drop the connection.
    if (!socket->setSocketDescriptor(newDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite))
        emit sendFail();
}

void MTcpSocket::releaseSocket()
{
    if (!socket)
        return;
    socket->disconnectFromHost();
    delete socket;
    socket = nullptr;
}

bool MTcpSocket::isWritableSocket() const
{
    // A socket whose connection failed or ended stays open for writing; only the state
    // tells that the connection is gone.
    return socket && socket->isValid() && socket->isWritable() &&
           socket->state() == QAbstractSocket::ConnectedState;
}

void MTcpSocket::readData()
{
    const QByteArray bytes = socket->read(kReadChunk);
    const int zero = bytes.indexOf('\0');
    const QString text = QString::fromLocal8Bit(bytes.constData(), zero < 0 ? bytes.size() : zero);
    qDebug() << "原始接收数据:" << text.left(kEchoChars) << "长度:" << text.length();
    buffer.append(text);

    if (!msgHandle) {
        emit recvData(buffer);
        buffer.clear();
        return;
    }
    for (;;) {
        const QString message = msgHandle(buffer, delimiter);
        if (message.isEmpty())
            break;
        if (message.length() <= kEchoChars)
            qDebug() << "解析出完整消息:" << message;
        else
            qDebug() << "解析出完整消息:" << message.left(kEchoChars)
                     << "长度:" << message.length();
        emit recvData(message);
        if (!buffer.startsWith(message, Qt::CaseSensitive)) {
            buffer.clear();
            break;
        }
        buffer.remove(0, message.length());
    }
    if (buffer.length() > kMaxBuffer) {
        qDebug() << "缓存过长，清空缓存";
        buffer.clear();
    }
}

void MTcpSocket::sendData(const QString &data)
{
    // A server cannot re-open a connection its peer made, and the old descriptor number
    // may already belong to another client; only the client side reconnects.
    if (!isWritableSocket() && !serverSide)
        connectSocket(host, port);
    if (!isWritableSocket()) {
        qDebug() << "void MTcpSocket::sendData(const QString&)"
                 << "reconnect failed!";
        return;
    }
    qDebug() << "send data: " << data;
    const QByteArray bytes = data.toUtf8();
    socket->write(bytes);
    // With nothing written the wait always fails; that is no lost connection.
    if (!bytes.isEmpty() && !socket->waitForBytesWritten(kWaitMs))
        emit sendFail();
}
