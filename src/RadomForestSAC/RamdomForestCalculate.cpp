#include "RamdomForestCalculate.h"

#include "Logging.h"

RamdomForestCalculate::RamdomForestCalculate(QObject *parent) : QObject(parent)
{
    TORVO_LOG("算法模块开始运行");
}
