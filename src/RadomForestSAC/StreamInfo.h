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

// The highest alarm class (1..3) among the three axis predictions, each rounded half up; values
// that round to anything else (failed predictions, NaN, out of range) raise no alarm.
int pickPriorityValue(double x, double y, double z);

// The compact JSON report: keys endIds, source ("random_alarm"), startIds, target, typealarm,
// every value a string.
QByteArray alarmReportJson(const StreamInfo &info);
