/*
 * Holds the SQL of the AlarmReport table and the code that reads it back. An alarm's decision
 * becomes column values in decisionValues; forEachAlarm streams stored entries to a callback, and
 * summarizeAlarms condenses them to one line per target. Both readers open their own connection
 * for the call and take a database without the table as an empty history, not an error. Stored
 * whole numbers pass through storedWhole, so that a value out of range is reported as it stands
 * instead of being taken for a valid one.
 */
#include "store/AlarmHistory.h"

#include "store/FeatureStoreInternal.h"

#include <QSqlQuery>
#include <QVariant>

// The prediction columns, class and score allow NULL because decisionValues fills only those of
// the model that decided.
const char *const kCreateAlarmTable = "CREATE TABLE IF NOT EXISTS AlarmReport ("
                                      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "row_id INTEGER NOT NULL, "
                                      "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                      "target TEXT NOT NULL, "
                                      "startIds TEXT NOT NULL, "
                                      "endIds TEXT NOT NULL, "
                                      "typealarm INTEGER NOT NULL, "
                                      "delivered INTEGER NOT NULL, "
                                      "model TEXT NOT NULL, "
                                      "pred_x REAL, pred_y REAL, pred_z REAL, "
                                      "class INTEGER, score REAL)";
// The keeper asks per machine and time ("pump-3 last week").
const char *const kCreateAlarmIndex =
    "CREATE INDEX IF NOT EXISTS AlarmReport_target_time ON AlarmReport (target, created_at)";
// Earlier versions kept a second index on target alone, for a machine's latest entries in id
// order; it cost every alarm a page more in each commit, and the index above finds the same
// entries (sorted by id afterwards).
const char *const kDropAlarmTargetIndex = "DROP INDEX IF EXISTS AlarmReport_target";
// created_at is left to its default, which SQLite writes in UTC as "YYYY-MM-DD HH:MM:SS".
const char *const kInsertAlarm =
    "INSERT INTO AlarmReport (row_id, target, startIds, endIds, typealarm, delivered, model, "
    "pred_x, pred_y, pred_z, class, score) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The values follow the order of kInsertAlarm's columns from typealarm to score, so the two must
// change together. For model "axis" the three predictions are set and class and score are NULL;
// for "classes" it is the other way round.
QVariantList AlarmRecord::decisionValues() const
{
    const bool byClass = model == "classes";
    // An entry the baseline or the physical part alone decided has no model's predictions.
    const bool byAxis = model == "axis";
    QVariantList values{typealarm, delivered ? 1 : 0, model};
    for (double v : axis)
        values << (byAxis ? QVariant(v) : QVariant());
    values << (byClass ? QVariant(label) : QVariant()) << (byClass ? QVariant(score) : QVariant());
    return values;
}

namespace {

// The value when it is a whole number from low to high (stored empty), else -1 with stored the
// value as text.
int storedWhole(const QVariant &value, int low, int high, QString &stored)
{
    // The stored type is checked as well as the number: SQLite keeps a text such as "abc" even in
    // an INTEGER column, and toLongLong would turn it into 0, a valid value. With the range 0 to
    // 3, a stored 2 gives 2 and an empty text, a stored 7 gives -1 and "7".
    const int type = value.userType();
    const qlonglong whole = value.toLongLong();
    if ((type == QMetaType::LongLong || type == QMetaType::Int) && whole >= low && whole <= high) {
        stored.clear();
        return int(whole);
    }
    stored = value.isNull() ? QString("NULL") : value.toString();
    return -1;
}

} // namespace

// Returning false from visit ends the reading early and still counts as success; false from this
// function means the database could not be opened or queried.
bool forEachAlarm(const QString &dbPath, const AlarmFilter &filter,
                  const std::function<bool(const AlarmEntry &)> &visit, QString &error)
{
    ToolConnection conn(dbPath);
    bool present = false;
    if (!conn.open(false, error) || !conn.hasTable("AlarmReport", present, error))
        return false;
    if (!present)
        return true;
    // Values are bound by position, so they are appended in the order of their placeholders: the
    // row filter's, then the type, then the limit.
    QVariantList values;
    QString where = rowFilterWhere(filter.rows, "startIds", values);
    QStringList more;
    if (filter.type >= 0) {
        more << "typealarm = ?";
        values << filter.type;
    }
    if (filter.undeliveredOnly)
        more << "delivered = 0";
    // Without a row filter, type 2 and undeliveredOnly give " WHERE typealarm = ? AND delivered =
    // 0"; with one, the same conditions follow after " AND ".
    if (!more.isEmpty())
        where += (where.isEmpty() ? " WHERE " : " AND ") + more.join(" AND ");
    const char *const columns = "id, row_id, created_at, target, startIds, endIds, typealarm, "
                                "delivered, model, pred_x, pred_y, pred_z, class, score";
    QString sql = QString("SELECT %1 FROM AlarmReport%2 ORDER BY id").arg(columns, where);
    // A limit of 0 or less reads everything. With ids 1 to 10 and a limit of 3, latest visits 8,
    // 9, 10 and otherwise 1, 2, 3: the inner query picks from the newest end, the outer one
    // restores ascending order.
    if (filter.rows.limit > 0) {
        values << filter.rows.limit;
        sql = filter.rows.latest
                  ? QString("SELECT * FROM (SELECT %1 FROM AlarmReport%2 ORDER BY id DESC LIMIT "
                            "?) ORDER BY id")
                        .arg(columns, where)
                  : sql + " LIMIT ?";
    }
    QSqlQuery query(conn.db);
    query.setForwardOnly(true);
    if (!conn.run(query, sql, values, "reading the alarm history", error))
        return false;
    // One entry is reused for all rows, so visit must copy what it wants to keep. The column
    // numbers below follow the order of the columns text.
    AlarmEntry e;
    while (query.next()) {
        e.id = query.value(0).toLongLong();
        e.rowId = query.value(1).toLongLong();
        e.createdAt = query.value(2).toString();
        e.target = query.value(3).toString();
        e.startIds = query.value(4).toString();
        e.endIds = query.value(5).toString();
        e.typealarm = storedWhole(query.value(6), 0, 3, e.typealarmStored);
        // Anything but a stored 1 reads as not delivered; deliveredStored tells a plain 0 (empty)
        // from an unexpected value (its text).
        e.delivered = storedWhole(query.value(7), 0, 1, e.deliveredStored) == 1;
        e.model = query.value(8).toString();
        // NULL converts to 0, so this flag is what tells a missing prediction from a real zero;
        // pred_x alone decides it for all three axes.
        e.hasAxis = !query.value(9).isNull();
        for (int a = 0; a < 3; ++a)
            e.axis[a] = query.value(9 + a).toDouble();
        e.hasClass = !query.value(12).isNull();
        e.label = query.value(12).toInt();
        e.score = query.value(13).toDouble();
        if (!visit(e))
            break;
    }
    return true;
}

// The list is emptied first, so after a failure or without the table it holds nothing from an
// earlier call.
bool summarizeAlarms(const QString &dbPath, QList<TargetAlarms> &targets, QString &error)
{
    targets.clear();
    ToolConnection conn(dbPath);
    bool present = false;
    if (!conn.open(false, error) || !conn.hasTable("AlarmReport", present, error))
        return false;
    if (!present)
        return true;
    // The one-day count compares times as text, which works because datetime() yields the same UTC
    // format as the default of created_at.
    QSqlQuery query(conn.db);
    // The newest entry per target by id; the index keeps this a walk per target.
    if (!conn.run(query,
                  "SELECT a.target, a.typealarm, a.created_at, "
                  "(SELECT COUNT(*) FROM AlarmReport u WHERE u.target = a.target AND "
                  "u.delivered = 0 AND u.created_at >= datetime('now', '-1 day')) "
                  "FROM AlarmReport a WHERE a.id IN (SELECT MAX(id) FROM AlarmReport GROUP BY "
                  "target) ORDER BY a.target",
                  {}, "reading the alarm history", error))
        return false;
    while (query.next()) {
        TargetAlarms t;
        t.target = query.value(0).toString();
        t.lastType = storedWhole(query.value(1), 0, 3, t.lastTypeStored);
        t.lastAt = query.value(2).toString();
        t.undeliveredDay = query.value(3).toLongLong();
        targets.append(t);
    }
    return true;
}
