/*
 * Reads, checks and prints the keys that govern a per-target baseline. readBaselineSetting() takes
 * one key and value at a time and judges only the value's form; ranges and the order of the
 * margins are left to check(), which therefore belongs after the last key is read. The margin keys
 * share one table, used for reading and for the list of known names.
 */
#include "features/BaselineSettings.h"

#include <QStringList>

#include <cmath>

namespace {

const char *const kAlarmsKey = "baseline_alarms";
const char *const kFilesKey = "baseline_files";
const char *const kPersistenceKey = "baseline_persistence";

struct MarginKey
{
    const char *name;
    double BaselineSettings::*field;
};

// A new row is read and listed without further code, but text() and check() name each margin by
// hand.
const MarginKey kMarginKeys[] = {
    {"baseline_alert_margin", &BaselineSettings::alertMargin},
    {"baseline_alarm_margin", &BaselineSettings::alarmMargin},
    {"baseline_distance_margin", &BaselineSettings::distanceMargin},
};

// QString::number's shortest form, so "2" stays "2" in the text a baseline belongs to.
QString shortest(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace

// Leaves alarms out, so switching them on or off keeps the text the same.
QString BaselineSettings::text() const
{
    return QString("files=%1;k=%2;alert=%3;alarm=%4;distance=%5")
        .arg(files)
        .arg(persistence)
        .arg(shortest(alertMargin), shortest(alarmMargin), shortest(distanceMargin));
}

bool BaselineSettings::check(QString &error) const
{
    if (files < 10) {
        error = QString("baseline_files = %1 is below 10, the fewest rows a baseline is learned "
                        "from")
                    .arg(files);
        return false;
    }
    if (persistence < 1 || persistence > 1000) {
        error = QString("baseline_persistence = %1 is not from 1 to 1000").arg(persistence);
        return false;
    }
    // The level under the alert is the baseline's own limit, 1.
    if (!(alertMargin > 1.0) || !(alarmMargin > alertMargin) || !(distanceMargin > 0.0)) {
        error = QString("baseline margins alert = %1, alarm = %2, distance = %3 are not 1 < "
                        "alert < alarm and distance above 0")
                    .arg(shortest(alertMargin), shortest(alarmMargin), shortest(distanceMargin));
        return false;
    }
    return true;
}

bool BaselineSettings::operator==(const BaselineSettings &other) const
{
    // Margins are compared as printed, so a difference beyond 15 significant digits counts as
    // equal.
    return alarms == other.alarms && text() == other.text();
}

QString baselineSettingsKeys()
{
    QStringList names{kAlarmsKey, kFilesKey, kPersistenceKey};
    for (const MarginKey &k : kMarginKeys)
        names << k.name;
    return names.join(", ");
}

// A bad value still returns true, so failure shows only in `error`, which is not cleared on
// success.
bool readBaselineSetting(const QString &key, const QString &value, BaselineSettings &settings,
                         QString &error)
{
    const QString v = value.trimmed();
    if (key == kAlarmsKey) {
        if (v != "on" && v != "off")
            error = QString("%1 = '%2' is not on or off").arg(key, v);
        settings.alarms = v == "on";
        return true;
    }
    if (key == kFilesKey || key == kPersistenceKey) {
        bool ok = false;
        // Base 10 refuses "0x10"; a failed conversion stores 0.
        const int number = v.toInt(&ok, 10);
        if (!ok)
            error = QString("%1 = '%2' is not a whole number").arg(key, v);
        (key == kFilesKey ? settings.files : settings.persistence) = number;
        return true;
    }
    for (const MarginKey &k : kMarginKeys) {
        if (key != k.name)
            continue;
        bool ok = false;
        const double number = v.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            error = QString("%1 = '%2' is not a number").arg(key, v);
        settings.*(k.field) = number;
        return true;
    }
    return false;
}
