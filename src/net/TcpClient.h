#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;

// Delivers texts over one blocking TCP connection; needs no event loop on its thread.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    // Starts connecting at once without waiting. `port` carries the unsigned port number
    // in its 16 bits.
    TcpClient(const QString &host, qint16 port, QObject *parent = nullptr);
    ~TcpClient() override;

    // Writes the bytes of the zero-terminated `data` unchanged and waits up to 30000 ms
    // for them to leave, connecting meanwhile; true when they left.
    bool sendData(const char *data);
    // True while a connection is under way or established.
    bool isConnect() const;
    void releaseSocket();

private:
    QTcpSocket *socket = nullptr;
    QString host;
    qint16 port = 0;
};
