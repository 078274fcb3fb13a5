/*
 * Opens connections through a shared worker pool, keeps their controllers in a map and relays what
 * they receive as one signal that carries the id.
 */
#include "net/MTcpClient.h"

#include "net/MTcpSocketControl.h"

MTcpClient::MTcpClient(QObject *parent) : QObject(parent) {}

MTcpClient::~MTcpClient() = default;

bool MTcpClient::connectHost(const QString &id, const QString &host, quint16 port)
{
    if (connections.contains(id))
        return false;
    auto *control = new MTcpSocketControl(pool, MsgHandle());
    connect(
        control, &MTcpSocketControl::recvData, control,
        [this, id](const QString &data) { emit recvData(id, data); }, Qt::DirectConnection);
    // This only queues the attempt, so `true` says nothing of its outcome and the caller does not
    // wait for it.
    emit control->connectSocket(host, port);
    connections.insert(id, QSharedPointer<MTcpSocketControl>(control));
    return true;
}

void MTcpClient::sendData(const QString &data, const QString &id)
{
    const QSharedPointer<MTcpSocketControl> control = connections.value(id);
    if (control)
        emit control->sendData(data);
}
