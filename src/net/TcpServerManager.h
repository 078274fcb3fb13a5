#pragma once

#include "net/MTcpServer.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>

// The payload of a file-analysis command, one text per JSON key of the command.
struct Dc_SacData
{
    QString source;
    QString sacFile;
    QString target;
    QString startIds;
    QString endIds;
    double rpm = 0; // the file's shaft speed when the command gives one; 0: none
};
Q_DECLARE_METATYPE(Dc_SacData)

// The command server: reads one JSON command per connection and turns it into a signal.
// The signals are emitted on the connection's worker thread. A connection that completes no
// command within the idle limit of its start or of its last command is closed.
class TcpServerManager : public QObject
{
    Q_OBJECT
public:
    // Only tests give another idle limit, or another idle life for the connections' workers.
    explicit TcpServerManager(QObject *parent = nullptr,
                              std::chrono::milliseconds idleLimit = MTcpSocket::kIdleLimit,
                              std::chrono::milliseconds workerIdleLife = WorkerPool::kIdleLife);

    bool startServer(quint16 port, const QHostAddress &address = QHostAddress::Any);
    // Stops listening; connections already accepted stay open.
    void stopServer();
    bool isRunning() const;
    // The message handler for a connection's receive buffer `data`: once the buffer forms a
    // complete JSON document, empties it and executes the command. Returns the document when
    // it was a command (a known `source`), which alone restarts the idle limit; a peer sending
    // other documents cannot hold its worker past the limit.
    QString handleMessage(QString &data);

signals:
    void getdc_sacdata(const Dc_SacData &sac_data);
    void ZELTrain();

private:
    MTcpServer server;
};
