/*
 * Reads back the per-axis measures and the physical part of alarm entries, and holds the SQL texts
 * that add and fill the alarm columns. Both readers open a connection of their own and treat a
 * missing table as an empty result. Measures are handed to a callback row by row, while alarm
 * parts are gathered into a hash by entry id.
 */
#include "store/MeasureStore.h"

#include "machine/MeasureColumns.h"
#include "store/FeatureStoreInternal.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

const char *const kAddAlarmColumns[3] = {
    "ALTER TABLE AlarmReport ADD COLUMN zone_level INTEGER",
    "ALTER TABLE AlarmReport ADD COLUMN indications TEXT",
    "ALTER TABLE AlarmReport ADD COLUMN decided_by TEXT",
};
const char *const kSetPhysicalAlarm = "UPDATE AlarmReport SET zone_level = ?, indications = ?, "
                                      "decided_by = ? WHERE id = ?";

bool forEachMeasure(const QString &dbPath, qint64 firstRow, qint64 lastRow,
                    const std::function<bool(const StoredMeasures &)> &visit, QString &error,
                    int busyTimeoutMs)
{
    ToolConnection conn(dbPath, busyTimeoutMs);
    bool present = false;
    if (!conn.open(false, error) || !conn.hasTable(kMeasureTable, present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    query.setForwardOnly(true);
    // lastRow is bound twice: with 0 the test "? = 0" holds for every row and lifts the upper
    // bound, so 5 and 0 select all rows from 5 on.
    const QString sql =
        QString("SELECT row_id, axis, rpm, %1 FROM %2 WHERE row_id >= ? AND (? = 0 OR row_id <= "
                "?) ORDER BY row_id, axis")
            .arg(measureNames().join(", "), kMeasureTable);
    if (!conn.run(query, sql, {firstRow, lastRow, lastRow}, "reading the measures", error))
        return false;
    // Must match the SELECT after row_id and axis: names[0], the speed, is column 2 and the first
    // measure is column 3.
    const QStringList names = QStringList{"rpm"} + measureNames();
    while (query.next()) {
        StoredMeasures m;
        m.rowId = query.value(0).toLongLong();
        m.axis = query.value(1).toString();
        for (int i = 0; i < names.size(); ++i)
            if (!query.value(2 + i).isNull())
                m.values.insert(names[i], query.value(2 + i).toDouble());
        // A stop asked for by the visitor still returns true, so the caller must remember itself
        // that it stopped.
        if (!visit(m))
            break;
    }
    return true;
}

bool readPhysicalAlarms(const QString &dbPath, QHash<qint64, PhysicalAlarm> &alarms, QString &error)
{
    alarms.clear();
    ToolConnection conn(dbPath);
    bool present = false;
    if (!conn.open(false, error) || !conn.hasTable("AlarmReport", present, error))
        return false;
    // Naming a column the table lacks would make the SELECT below fail, so an older table ends
    // here with no alarms.
    if (!present || conn.db.record("AlarmReport").indexOf("indications") < 0)
        return true;
    QSqlQuery query(conn.db);
    query.setForwardOnly(true);
    if (!conn.run(query,
                  "SELECT id, zone_level, indications, decided_by FROM AlarmReport WHERE "
                  "indications IS NOT NULL OR decided_by IS NOT NULL",
                  {}, "reading the alarms' evidence", error))
        return false;
    // The zone level stays a QVariant so that NULL remains distinct from level 0.
    while (query.next())
        alarms.insert(query.value(0).toLongLong(),
                      {query.value(1), query.value(2).toString(), query.value(3).toString()});
    return true;
}
