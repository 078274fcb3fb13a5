#pragma once
// What the physical measures add to a stored row: its axes' measures in "MachineMeasure" and,
// with an alarm, the physical levels and their evidence in the row's "AlarmReport" entry. The
// writer keeps both in the row's own transaction; the tool reads them back here.

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>

#include <functional>

struct PhysicalRecord
{
    // Per axis: "x", "y" or "z", the speed (NULL without one), then measureValues().
    QList<QVariantList> axes;
    // With an alarm entry: zone_level (NULL when no zone applies), indications (JSON text) and
    // decided_by, set on the entry once it is inserted.
    bool judged = false;
    QVariant zoneLevel;
    QString indications;
    QString decidedBy;
};

// Requires: inside the writer's transaction. The AlarmReport columns come with ALTER TABLE ADD
// COLUMN when missing, so an old database keeps every entry.
extern const char *const kAddAlarmColumns[3]; // zone_level, indications, decided_by
extern const char *const kSetPhysicalAlarm;

// The measures of one row and axis, as the tool reads them: name to value (NULL left out).
struct StoredMeasures
{
    qint64 rowId = 0;
    QString axis;
    QMap<QString, double> values;
};
// Every stored row of measures whose row_id is in [firstRow, lastRow] (0: unbounded), in row and
// axis order. A database without the table has none. `visit` returns false to stop.
// `busyTimeoutMs`: how long a read waits for a lock (the tool's wait by default).
bool forEachMeasure(const QString &dbPath, qint64 firstRow, qint64 lastRow,
                    const std::function<bool(const StoredMeasures &)> &visit, QString &error,
                    int busyTimeoutMs = -1);

// The physical part of one alarm entry, as stored.
struct PhysicalAlarm
{
    QVariant zoneLevel; // NULL: no zone applied
    QString indications;
    QString decidedBy;
};
// The physical parts of every alarm entry that has one, by entry id. An older history without
// the columns has none.
bool readPhysicalAlarms(const QString &dbPath, QHash<qint64, PhysicalAlarm> &alarms,
                        QString &error);
