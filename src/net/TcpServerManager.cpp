#include "net/TcpServerManager.h"

#include "net/EchoBudget.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

TcpServerManager::TcpServerManager(QObject *parent, std::chrono::milliseconds idleLimit,
                                   std::chrono::milliseconds workerIdleLife)
    : QObject(parent), server(nullptr, idleLimit, workerIdleLife)
{
    server.setMsgHandle([this](QString &buffer) { return handleMessage(buffer); });
}

bool TcpServerManager::startServer(quint16 port, const QHostAddress &address)
{
    return server.startServer(port, address);
}

void TcpServerManager::stopServer()
{
    server.close();
    qDebug() << "服务器已停止";
}

bool TcpServerManager::isRunning() const
{
    return server.isListening();
}

QString TcpServerManager::handleMessage(QString &data)
{
    // The connection's echo budget decides what is written, so that a peer cannot multiply
    // its own volume on standard error.
    const bool told = EchoBudget::toldHere();
    if (told) {
        const QString shown = EchoBudget::takeHere(data);
        if (shown.length() == data.length())
            qDebug() << "处理消息 - 数据:" << data;
        else if (!shown.isEmpty())
            qDebug() << "处理消息 - 数据:" << shown << "长度:" << data.length();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        if (told)
            qDebug() << "JSON解析错误:" << error.errorString();
        return QString();
    }
    // A complete document is consumed: left in the buffer it would run again with any
    // white space that follows, and it would spoil the next command on this connection.
    const QString document = data;
    data.clear();
    if (!doc.isObject()) {
        if (told)
            qDebug() << "JSON数据不是对象格式";
        return QString();
    }
    const QJsonObject obj = doc.object();
    const QString source = obj.value("source").toString();
    if (source == QLatin1String("dc_sacdata")) {
        Dc_SacData sacData;
        sacData.source = obj.value("source").toString();
        sacData.sacFile = obj.value("sacFile").toString();
        sacData.target = obj.value("target").toString();
        sacData.startIds = obj.value("startIds").toString();
        sacData.endIds = obj.value("endIds").toString();
        // Anything but a number counts as no speed; the analysis says why a number is not used.
        sacData.rpm = obj.value("rpm").toDouble(0);
        emit getdc_sacdata(sacData);
    } else if (source == QLatin1String("ZEL_train")) {
        emit ZELTrain();
    } else {
        return QString();
    }
    return document;
}
