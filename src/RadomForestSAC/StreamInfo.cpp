/*
 * Turns one StreamInfo into report bytes; QJsonObject keeps its keys sorted, so the order of the
 * inserts has no effect.
 */
#include "RadomForestSAC/StreamInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray alarmReportJson(const StreamInfo &info)
{
    QJsonObject obj;
    obj.insert("source", "random_alarm");
    obj.insert("typealarm", QString::number(info.typealarm));
    obj.insert("target", info.target);
    obj.insert("startIds", info.startIds);
    obj.insert("endIds", info.endIds);
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}
