#include "RamdomForestCalculate.h"

#include "Logging.h"
#include "net/TcpServerManager.h"

#include <QMetaType>

RamdomForestCalculate::RamdomForestCalculate(QObject *parent) : QObject(parent)
{
    TORVO_LOG("算法模块开始运行");
    qRegisterMetaType<Dc_SacData>("Dc_SacData");

    // Start-up goes on without the port; the server reports a failed bind itself.
    commandServer = new TcpServerManager;
    commandServer->startServer(2026);

    // The handlers run on the connection's thread, inside the emission.
    connect(
        commandServer, &TcpServerManager::getdc_sacdata, commandServer,
        [this](const Dc_SacData &data) {
            TORVO_LOG("收到 dc_sacdata 信号");
            TORVO_LOG("Source:{}", data.source.toUtf8().toStdString());
            TORVO_LOG("SacFile:{}", data.sacFile.toUtf8().toStdString());
            TORVO_LOG("Target:{}", data.target.toUtf8().toStdString());
            // pipeline runs here
        },
        Qt::DirectConnection);
    connect(
        commandServer, &TcpServerManager::ZELTrain, commandServer,
        [this] {
            TORVO_LOG("收到 ZEL 信号");
            // retraining runs here
        },
        Qt::DirectConnection);
}
