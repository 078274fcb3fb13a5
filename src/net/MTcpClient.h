#pragma once

#include "net/WorkerPool.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class MTcpSocketControl;

// Any number of outgoing connections under ids of the caller's choosing, each on a worker
// thread of its own while it lives. Every arrival of bytes is delivered as one text.
// The running service does not create one: it is kept as a unit for other programs.
class MTcpClient : public QObject
{
    Q_OBJECT
public:
    explicit MTcpClient(QObject *parent = nullptr);
    ~MTcpClient() override;

    // Queues a connection attempt under `id`; false when `id` is taken (an id stays taken
    // for the client's life, even when its connection failed).
    bool connectHost(const QString &id, const QString &host, quint16 port);
    // Queues `data` for the connection `id`; an unknown id sends nothing.
    void sendData(const QString &data, const QString &id);

signals:
    void recvData(QString id, QString data);

private:
    // Before the map: the connections give their workers back to it.
    WorkerPool pool;
    QMap<QString, QSharedPointer<MTcpSocketControl>> connections;
};
