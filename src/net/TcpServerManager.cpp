#include "net/TcpServerManager.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {
constexpr int kEchoChars = 1024;
} // namespace

TcpServerManager::TcpServerManager(QObject *parent) : QObject(parent), server(nullptr)
{
    server.setMsgHandle([this](QString &buffer, const QString &delimiter) {
        return handleMessage(buffer, delimiter);
    });
    connect(&server, &MTcpServer::recvData, this, &TcpServerManager::onDataReceived);
}

bool TcpServerManager::startServer(quint16 port)
{
    return server.startServer(port);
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

QString TcpServerManager::handleMessage(QString &data, const QString &header)
{
    // A long document is echoed cut, with its length: a peer must not double its own volume on
    // standard error.
    if (data.length() <= kEchoChars)
        qDebug() << "处理消息 - 数据:" << data << "头部:" << header;
    else
        qDebug() << "处理消息 - 数据:" << data.left(kEchoChars) << "长度:" << data.length()
                 << "头部:" << header;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "JSON解析错误:" << error.errorString();
        return QString();
    }
    // A complete document is consumed: left in the buffer it would run again with any
    // white space that follows, and it would spoil the next command on this connection.
    data.clear();
    if (!doc.isObject()) {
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
        emit getdc_sacdata(sacData);
    } else if (source == QLatin1String("ZEL_train")) {
        emit ZELTrain();
    }
    return QString();
}

void TcpServerManager::onDataReceived(QString clientId, QString data)
{
    qDebug() << "来自客户端" << clientId << "的消息:" << data << " ID" << clientId;
    server.sendData(QStringLiteral("服务器已收到: ") + data, clientId);
}
