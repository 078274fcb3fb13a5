#include "net/MTcpSocket.h"

#include "platform/TsanAnnotations.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTimer>

namespace {
constexpr int kWaitMs = 1000;
constexpr int kMaxBuffer = 1024;
// Bytes taken from the connection per read, so a peer streaming without end never makes the
// socket hold more than this plus the buffer.
constexpr qint64 kReadChunk = 4 * kMaxBuffer;
} // namespace

qint64 ConnectionActivity::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MTcpSocket::MTcpSocket(QObject *parent, std::chrono::milliseconds idleLimit)
    : QObject(parent), idleTimer(new QTimer(this))
{
    // A child, so that it moves to the worker thread with this socket.
    idleTimer->setSingleShot(true);
    idleTimer->setInterval(idleLimit);
    connect(idleTimer, &QTimer::timeout, this, &MTcpSocket::closeIdle);
}

MTcpSocket::~MTcpSocket()
{
    releaseSocket();
}

void MTcpSocket::setMsgHandle(MsgHandle handle)
{
    msgHandle = std::move(handle);
}

void MTcpSocket::setActivity(std::shared_ptr<ConnectionActivity> newActivity)
{
    activity = std::move(newActivity);
}

void MTcpSocket::noteMessage()
{
    if (activity)
        activity->lastMessageNs = ConnectionActivity::nowNs();
    if (serverSide && socket)
        idleTimer->start();
}

void MTcpSocket::createSocket(QTcpSocket *newSocket)
{
    socket = newSocket;
    echo = EchoBudget();
    buffer.clear();
    decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    overflowTold = false;
    socket->setReadBufferSize(kReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, &MTcpSocket::readData);
    connect(socket, &QTcpSocket::disconnected, this, &MTcpSocket::sendFail);
}

void MTcpSocket::connectSocket(const QString &newHost, quint16 newPort)
{
    // The first call on a lent worker: what the lending thread set up is ordered before it.
    tsanAcquire(this);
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
    // The first call on a lent worker: what the lending thread set up is ordered before it.
    tsanAcquire(this);
    if (socket)
        releaseSocket();
    createSocket(new QTcpSocket);
    serverSide = true;
    descriptor = newDescriptor;
    // A descriptor that cannot be adopted would never report anything; its owner is told
    // at once so that it can drop the connection.
    if (!socket->setSocketDescriptor(newDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        emit sendFail();
        return;
    }
    idleTimer->start();
}

void MTcpSocket::releaseSocket()
{
    if (!socket)
        return;
    idleTimer->stop();
    if (echo.cut())
        qDebug() << "连接结束, 接收数据总长度:" << echo.totalBytes() << "字节";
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
    const QString text = decoder->toUnicode(bytes.constData(), zero < 0 ? bytes.size() : zero);
    echo.beginRead(bytes.size());
    if (echo.told()) {
        const QString shown = echo.take(text);
        if (!shown.isEmpty() || text.isEmpty())
            qDebug() << "原始接收数据:" << shown << "长度:" << text.length();
    }
    buffer.append(text);

    bool completed = false;
    if (activity)
        activity->inCommand = true;
    if (!msgHandle) {
        emit recvData(buffer);
        buffer.clear();
        completed = true;
    }
    while (msgHandle) {
        const QString message = msgHandle(buffer);
        if (message.isEmpty())
            break;
        completed = true;
        const QString shown = echo.take(message);
        if (shown.length() == message.length())
            qDebug() << "解析出完整消息:" << message;
        else if (!shown.isEmpty())
            qDebug() << "解析出完整消息:" << shown << "长度:" << message.length();
        emit recvData(message);
        if (!buffer.startsWith(message, Qt::CaseSensitive)) {
            buffer.clear();
            break;
        }
        buffer.remove(0, message.length());
    }
    if (buffer.length() > kMaxBuffer) {
        if (!overflowTold)
            qDebug() << "缓存过长，清空缓存";
        overflowTold = true;
        buffer.clear();
    }
    echo.endRead();
    if (activity)
        activity->inCommand = false;
    // The handler may have run for long; the limit counts from the end of its message.
    if (completed)
        noteMessage();
}

void MTcpSocket::giveWay()
{
    if (!socket)
        return;
    qDebug() << "void MTcpSocket::giveWay()"
             << "every worker held, the connection idle longest gives way" << descriptor;
    socket->abort();
}

void MTcpSocket::closeIdle()
{
    if (!socket)
        return;
    qDebug() << "void MTcpSocket::closeIdle()"
             << "no complete message within"
             << std::chrono::duration<double>(idleTimer->intervalAsDuration()).count()
             << "s, connection closed" << descriptor;
    // Aborting emits `disconnected`, so the owner drops the connection as after a lost one.
    socket->abort();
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
