#pragma once

#include "net/EchoBudget.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;
class QTextDecoder;
class QTimer;

// Cuts the first complete message off the front of `buffer` (which it may change) and
// returns it, or returns an empty text when there is none yet. Only a message returned
// completes one (see the idle limit): text taken off the buffer and dropped does not.
using MsgHandle = std::function<QString(QString &buffer)>;

// How a connection is used, written on its worker and read by its server, which picks from it
// the connection that gives way when every worker is held.
struct ConnectionActivity
{
    static qint64 nowNs();

    // A handler is running on the connection's worker.
    std::atomic<bool> inCommand{false};
    // When the connection was accepted or last completed a message, on the steady clock; fine
    // enough to tell apart connections accepted together.
    std::atomic<qint64> lastMessageNs{nowNs()};
    // The server has told it to give way.
    std::atomic<bool> givingWay{false};
};

// One TCP connection with a receive buffer and a pluggable message handler. Lives on a
// worker thread of its own; a connection controller drives it through queued signals.
//
// A server-side connection that completes no message within the idle limit of its start or of
// its last message is closed (reported as lost, `sendFail`): a peer holding connections open
// without using them would otherwise keep a thread each for good.
class MTcpSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleLimit{60000};

    // Only tests give another idle limit.
    explicit MTcpSocket(QObject *parent = nullptr,
                        std::chrono::milliseconds idleLimit = kIdleLimit);
    ~MTcpSocket() override;

    // An empty handler makes every arrival of bytes one message.
    void setMsgHandle(MsgHandle handle);
    // Where the connection notes its use; set before it adopts a descriptor.
    void setActivity(std::shared_ptr<ConnectionActivity> activity);
    // Client side: replaces any connection and waits up to 1000 ms for the new one.
    void connectSocket(const QString &host, quint16 port);
    // Server side: adopts an accepted descriptor, which this socket then owns.
    void initSocket(qintptr descriptor);
    // Writes the UTF-8 bytes of `data` unchanged; a dead client-side connection is
    // re-established once first, a dead server-side one is not.
    void sendData(const QString &data);
    void releaseSocket();
    // Server side: closes the connection for a newer one (reported as lost, `sendFail`).
    void giveWay();

signals:
    void recvData(QString data);
    // The connection was lost, or written bytes did not leave within 1000 ms.
    void sendFail();

private slots:
    void readData();
    void closeIdle();

private:
    void createSocket(QTcpSocket *newSocket);
    bool isWritableSocket() const;
    void noteMessage();

    QTcpSocket *socket = nullptr;
    bool serverSide = false;
    QString host;
    quint16 port = 65535;
    qintptr descriptor = -1;
    QString buffer;
    // Keeps a character split between two reads whole.
    std::unique_ptr<QTextDecoder> decoder;
    // The overflow line is written once per connection.
    bool overflowTold = false;
    std::shared_ptr<ConnectionActivity> activity;
    // What the debug output shows of the current connection's data.
    EchoBudget echo;
    QTimer *idleTimer = nullptr;
    MsgHandle msgHandle;
};
