#pragma once
// The analysis settings' keys of the per-target baseline: whether it raises alarms, how many
// files it learns from and how its levels are reached. Not part of the feature chain: a change
// starts every target's baseline anew, it does not change a stored row.

#include <QString>
#include <QVariant>

struct BaselineSettings
{
    bool alarms = true;          // baseline_alarms: on | off
    int files = 100;             // baseline_files: rows a baseline is learned from, at least 10
    int persistence = 3;         // baseline_persistence: files in a row a level needs
    double alertMargin = 2.0;    // baseline_alert_margin: score of level 1, in the limit's units
    double alarmMargin = 3.0;    // baseline_alarm_margin: score of level 2, above the alert's
    double distanceMargin = 3.0; // baseline_distance_margin: the distance part's weight

    // "files=100;k=3;alert=2;alarm=3;distance=3", appended to the chain's text in the text a
    // baseline belongs to.
    QString text() const;
    bool check(QString &error) const;
    bool operator==(const BaselineSettings &other) const;
};

// The key names, for the list of known keys.
QString baselineSettingsKeys();
// Ensures: false when `key` is none of the baseline's (nothing read); true when it is, with the
// value read into `settings` or `error` holding the line's reason.
bool readBaselineSetting(const QString &key, const QString &value, BaselineSettings &settings,
                         QString &error);
