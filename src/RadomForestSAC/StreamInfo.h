#pragma once

#include <QByteArray>
#include <QString>

// What one alarm report says about one analysed file.
struct StreamInfo
{
    int typealarm = 0; // 0 = no alarm; 1 < 2 < 3 in priority
    QString target;
    QString startIds;
    QString endIds;
    QString extra; // unused by the service
};

// The compact JSON report: keys endIds, source ("random_alarm"), startIds, target, typealarm,
// every value a string.
QByteArray alarmReportJson(const StreamInfo &info);
