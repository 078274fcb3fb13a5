/*
 * Binds port 0, which lets the system choose, then releases it.
 */
#include "LoopbackPorts.h"

#include <QTcpServer>

quint16 releasedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
