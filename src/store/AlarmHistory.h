#pragma once
// "AlarmReport": every alarm decision the service made about a stored row, what the model said
// and whether the report reached the listener. The feature writer adds an entry in the
// transaction of its row, so the history holds exactly the alarms of stored rows.

#include "store/FeatureStore.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>

extern const char *const kCreateAlarmTable;
extern const char *const kCreateAlarmIndex;
extern const char *const kDropAlarmTargetIndex;
// The insert of one entry, twelve positional values in column order: row_id, target, startIds,
// endIds, typealarm, delivered, model, pred_x, pred_y, pred_z, class, score.
extern const char *const kInsertAlarm;

// One alarm decision as the service hands it to the writer with its row.
struct AlarmRecord
{
    bool present = false; // false: no prediction was made, nothing to keep
    int typealarm = 0;
    bool delivered = false;
    QString model; // "axis" or "classes"
    double axis[3] = {0, 0, 0};
    int label = 0; // class model only
    double score = 0;

    // The values of kInsertAlarm after row_id, target, startIds and endIds.
    QVariantList decisionValues() const;
};

// One stored entry, as the keeper's tool reads it.
struct AlarmEntry
{
    qint64 id = 0;
    qint64 rowId = 0;
    QString createdAt;
    QString target;
    QString startIds;
    QString endIds;
    int typealarm = 0;
    bool delivered = false;
    // The two as stored, for showing: a table written by hand can hold text, NULL or any number
    // there. Empty when the stored value is what typealarm and delivered say (0 to 3; 0 or 1).
    QString typealarmStored;
    QString deliveredStored;
    QString model;
    bool hasAxis = false;
    double axis[3] = {0, 0, 0};
    bool hasClass = false;
    int label = 0;
    double score = 0;
};

// The entries a keeper means: the row filters (--from/--to bound startIds), an alarm type, only
// the undelivered ones.
struct AlarmFilter
{
    RowFilter rows;
    int type = -1; // -1: any
    bool undeliveredOnly = false;
};

// Per target: the last entry and the undelivered reports of the last 24 hours.
struct TargetAlarms
{
    QString target;
    int lastType = 0;
    QString lastTypeStored; // as stored, when it is no alarm type (0 to 3): text, NULL, 7
    QString lastAt;
    qint64 undeliveredDay = 0;
};

// Each opens a read-only connection of its own. A database without the table has no entries.
bool forEachAlarm(const QString &dbPath, const AlarmFilter &filter,
                  const std::function<bool(const AlarmEntry &)> &visit, QString &error);
bool summarizeAlarms(const QString &dbPath, QList<TargetAlarms> &targets, QString &error);
