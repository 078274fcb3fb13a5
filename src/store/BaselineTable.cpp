/*
 * Keeps one baseline row per target in SQLite, and the novelty scores that sit beside the alarm
 * entries. The two write functions taking a QSqlDatabase work on the caller's connection and
 * neither begin nor commit, so they share the fate of the caller's transaction; resetting and
 * storing a learned baseline open connections of their own. The two sides meet in the revision
 * number: a reset or learned store raises it, and a service write carrying the older number then
 * changes nothing. The readers funnel through one helper that opens a connection, treats a missing
 * table as an empty result and hands over row after row.
 */
#include "store/BaselineTable.h"

#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"
#include "store/TrainingSamples.h"

#include <QSqlQuery>
#include <QVariant>

#include <limits>

// The primary key on target is what the upsert's ON CONFLICT(target) relies on. The nullable
// columns are those with no value while a target is still learning or has counted no row yet.
const char *const kCreateBaselineTable = "CREATE TABLE IF NOT EXISTS Baseline ("
                                         "target TEXT PRIMARY KEY, "
                                         "settings TEXT NOT NULL, "
                                         "state TEXT NOT NULL, "
                                         "files_needed INTEGER NOT NULL, "
                                         "files_counted INTEGER NOT NULL, "
                                         "first_row_id INTEGER, last_row_id INTEGER, "
                                         "rows_used INTEGER NOT NULL, "
                                         "rows_skipped INTEGER NOT NULL, "
                                         "learned_at TEXT, "
                                         "alert REAL, alarm REAL, "
                                         "model TEXT, "
                                         "revision INTEGER NOT NULL)";

namespace {

// The order is a contract: stateOf reads these columns by index 0 to 13, and stateValues and
// kUpsertState list them in the same order. A new column has to go into all of them at the same
// place.
const char *const kColumns = "target, settings, state, files_needed, files_counted, "
                             "first_row_id, last_row_id, rows_used, rows_skipped, learned_at, "
                             "alert, alarm, model, revision";

// An upsert that the tool's newer revision wins against.
const char *const kUpsertState =
    "INSERT INTO Baseline (target, settings, state, files_needed, files_counted, first_row_id, "
    "last_row_id, rows_used, rows_skipped, learned_at, alert, alarm, model, revision) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(target) DO UPDATE SET "
    "settings = excluded.settings, state = excluded.state, files_needed = excluded.files_needed, "
    "files_counted = excluded.files_counted, first_row_id = excluded.first_row_id, "
    "last_row_id = excluded.last_row_id, rows_used = excluded.rows_used, "
    "rows_skipped = excluded.rows_skipped, learned_at = excluded.learned_at, "
    "alert = excluded.alert, alarm = excluded.alarm, model = excluded.model, "
    "revision = excluded.revision WHERE Baseline.revision = excluded.revision - ?";

// Name and SQL type of the columns that writeNoveltyRecord adds to an AlarmReport table lacking
// them.
const char *const kNoveltyColumns[][2] = {
    {"novelty", "REAL"}, {"novelty_level", "INTEGER"}, {"decided_by", "TEXT"}};

// Row id 0 stands for "none counted yet" and is stored as NULL; on the way back toLongLong turns
// NULL into 0 again, so the round trip keeps the meaning.
QVariant idOrNull(qint64 id)
{
    return id > 0 ? QVariant(id) : QVariant();
}
QVariant textOrNull(const QString &t)
{
    return t.isEmpty() ? QVariant() : QVariant(t);
}

// Gives the fourteen values in kColumns order. The row ids come as parameters because the service
// may not know them until its row is inserted. Thresholds and model are stored as NULL until the
// baseline is learned, so half-learned numbers never reach the table.
QVariantList stateValues(const BaselineState &s, qint64 first, qint64 last)
{
    return {s.target,
            s.settings,
            s.learned ? "learned" : "learning",
            s.filesNeeded,
            s.filesCounted,
            idOrNull(first),
            idOrNull(last),
            s.rowsUsed,
            s.rowsSkipped,
            textOrNull(s.learnedAt),
            s.learned ? QVariant(s.alert) : QVariant(),
            s.learned ? QVariant(s.alarm) : QVariant(),
            s.learned ? QVariant(QString::fromLatin1(s.model)) : QVariant(),
            s.revision};
}

// Needs a query positioned on a row selected with kColumns. NULL thresholds, ids and model come
// back as 0 or empty, the defaults of BaselineState; any state text other than "learned" counts as
// still learning.
BaselineState stateOf(const QSqlQuery &q)
{
    BaselineState s;
    s.target = q.value(0).toString();
    s.settings = q.value(1).toString();
    s.learned = q.value(2).toString() == "learned";
    s.filesNeeded = q.value(3).toInt();
    s.filesCounted = q.value(4).toInt();
    s.firstRowId = q.value(5).toLongLong();
    s.lastRowId = q.value(6).toLongLong();
    s.rowsUsed = q.value(7).toInt();
    s.rowsSkipped = q.value(8).toInt();
    s.learnedAt = q.value(9).toString();
    s.alert = q.value(10).toDouble();
    s.alarm = q.value(11).toDouble();
    s.model = q.value(12).toString().toLatin1();
    s.revision = q.value(13).toLongLong();
    return s;
}

// Binds by position from 0 and stops at the first failing step. The error is set only on failure,
// so calls can be chained with && and the first failure is the one reported.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, QSqlError &error)
{
    bool ok = query.prepare(sql);
    for (int i = 0; ok && i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    ok = ok && query.exec();
    if (!ok)
        error = query.lastError();
    return ok;
}

// Ensures: `present` tells whether AlarmReport has the novelty columns.
bool hasNoveltyColumns(ToolConnection &conn, bool &present, QString &error)
{
    present = false;
    QSqlQuery query(conn.db);
    if (!conn.run(query, "SELECT name FROM pragma_table_info('AlarmReport')", {},
                  "reading the alarm history's columns", error))
        return false;
    while (query.next())
        present = present || query.value(0).toString() == "novelty";
    return true;
}

// The alarm history with its novelty columns; a history without them has no novelty to read.
const char *const kNoveltyHistory = "AlarmReport(novelty)";

// Runs `sql` with `values` on a read-only connection of its own and visits every result row;
// a database without `table` (null: the feature table alone) has none.
bool visitRows(const QString &dbPath, int busyTimeoutMs, const char *table, const QString &sql,
               const QVariantList &values, const char *what,
               const std::function<void(const QSqlQuery &)> &visit, QString &error)
{
    // The connection lives as long as this call, so visit must copy what it wants to keep from the
    // query.
    ToolConnection conn(dbPath, busyTimeoutMs);
    // Starts true so that a null table skips both checks below and goes straight to the query.
    bool present = true;
    if (!conn.open(false, error))
        return false;
    // Compares pointers, not text: a caller has to pass kNoveltyHistory itself. Its text is no
    // table name, so the check that follows looks for AlarmReport instead.
    const bool novelty = table == kNoveltyHistory;
    if (table && !conn.hasTable(novelty ? "AlarmReport" : table, present, error))
        return false;
    // Without this check, selecting novelty from a history that lacks the column would fail as an
    // error; here it becomes an empty result.
    if (present && novelty && !hasNoveltyColumns(conn, present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    // Rows are visited once in order, so the driver need not cache the ones already passed.
    query.setForwardOnly(true);
    if (!conn.run(query, sql, values, what, error))
        return false;
    while (query.next())
        visit(query);
    return true;
}

} // namespace

// Returns true also when the upsert's WHERE dropped the write, since an unmatched revision is no
// SQL error. Example: the service read revision 3, a reset made it 4, the service's write with 3
// finds 4 = 3 - 0 false and leaves the reset row alone.
bool writeBaselineState(QSqlDatabase &db, qint64 rowId, const BaselineWrite &write,
                        QSqlError &error)
{
    const BaselineState &s = write.state;
    QSqlQuery query(db);
    // A state that names this row as its first or last takes the id the insert has just given;
    // otherwise the ids read earlier are kept.
    QVariantList values = stateValues(s, write.firstIsThisRow ? rowId : s.firstRowId,
                                      write.lastIsThisRow ? rowId : s.lastRowId);
    // Fills the last placeholder of kUpsertState, the difference allowed between the new and the
    // stored revision.
    values << 0; // the service keeps the revision it read
    return run(query, kCreateBaselineTable, {}, error) && run(query, kUpsertState, values, error);
}

// Looks up the existing columns on each call and adds the absent ones before the update, which
// would otherwise fail to prepare. Once they are there, a call costs one listing and one update.
bool writeNoveltyRecord(QSqlDatabase &db, const NoveltyRecord &record, qint64 alarmId,
                        QSqlError &error)
{
    QSqlQuery query(db);
    if (!run(query, "SELECT name FROM pragma_table_info('AlarmReport')", {}, error))
        return false;
    QStringList have;
    while (query.next())
        have << query.value(0).toString();
    // Ends the column listing before the same query object is used to alter that very table.
    query.finish();
    // Column names and types cannot be bound as values, so they are put into the SQL text; they
    // come from the constant list above.
    for (const auto &column : kNoveltyColumns)
        if (!have.contains(column[0]) &&
            !run(query,
                 QString("ALTER TABLE AlarmReport ADD COLUMN %1 %2").arg(column[0], column[1]), {},
                 error))
            return false;
    return run(query,
               "UPDATE AlarmReport SET novelty = ?, novelty_level = ?, decided_by = ? "
               "WHERE id = ?",
               {record.novelty, record.level, record.decidedBy, alarmId}, error);
}

// Lays out x at 0 to 9, y at 10 to 19 and z at 20 to 29. An axis whose text does not give exactly
// ten numbers fills its own ten places with NaN, so a y text of nine numbers spoils 10 to 19 while
// z stays where it belongs.
std::vector<double> baselineRowOf(const QString &x, const QString &y, const QString &z)
{
    std::vector<double> row;
    for (const QString *text : {&x, &y, &z}) {
        const std::vector<float> values = parseFeatureText(*text, false);
        for (int f = 0; f < 10; ++f)
            row.push_back(values.size() == 10 ? double(values[f])
                                              : std::numeric_limits<double>::quiet_NaN());
    }
    return row;
}

// When the target has no baseline the result is true with `found` false, and `state` keeps what
// the caller put in, so `found` has to be checked first.
bool readBaseline(const QString &dbPath, const QString &target, BaselineState &state, bool &found,
                  QString &error, int busyTimeoutMs)
{
    found = false;
    return visitRows(
        dbPath, busyTimeoutMs, "Baseline",
        QString("SELECT %1 FROM Baseline WHERE target = ?").arg(kColumns), {target},
        "reading the baseline",
        [&](const QSqlQuery &q) {
            found = true;
            state = stateOf(q);
        },
        error);
}

bool readBaselines(const QString &dbPath, QList<BaselineState> &states, QString &error)
{
    states.clear();
    return visitRows(
        dbPath, -1, "Baseline", QString("SELECT %1 FROM Baseline ORDER BY target").arg(kColumns),
        {}, "reading the baselines", [&](const QSqlQuery &q) { states << stateOf(q); }, error);
}

// `fromId` is inclusive: with ids 3, 7 and 9, fromId 7 gives 7 and 9, and reading on from there
// takes 10. `ids` and `rows` grow together, so the same index means the same stored row in both.
bool readTargetRows(const QString &dbPath, const QString &target, qint64 fromId, int limit,
                    std::vector<std::vector<double>> &rows, std::vector<qint64> &ids,
                    QString &error, int busyTimeoutMs)
{
    rows.clear();
    ids.clear();
    return visitRows(
        dbPath, busyTimeoutMs, nullptr,
        QString("SELECT id, x, y, z FROM %1 WHERE target = ? AND id >= ? ORDER BY id LIMIT ?")
            .arg(kFeatureTable),
        {target, fromId, limit}, "reading the target's rows",
        [&](const QSqlQuery &q) {
            ids.push_back(q.value(0).toLongLong());
            rows.push_back(
                baselineRowOf(q.value(1).toString(), q.value(2).toString(), q.value(3).toString()));
        },
        error);
}

// Both bounds apply: the row must come after `afterRowId` and the entry must be no older than
// `since`, which is compared with created_at in SQL. With no matching entry the scores are empty
// and the level is 0.
bool readRecentNovelty(const QString &dbPath, const QString &target, qint64 afterRowId,
                       const QString &since, int count, std::vector<double> &scores, int &level,
                       QString &error, int busyTimeoutMs)
{
    scores.clear();
    level = 0;
    return visitRows(
        dbPath, busyTimeoutMs, kNoveltyHistory,
        "SELECT novelty, novelty_level FROM AlarmReport WHERE target = ? AND row_id > ? "
        "AND created_at >= ? AND novelty IS NOT NULL ORDER BY id DESC LIMIT ?",
        {target, afterRowId, since, count}, "reading the novelty history",
        [&](const QSqlQuery &q) {
            // Rows arrive with the highest id first, so the level is taken from the first one,
            // before its score is added.
            if (scores.empty())
                level = q.value(1).toInt();
            scores.push_back(q.value(0).toDouble());
        },
        error);
}

// Goes in entry order, oldest first, the opposite of readRecentNovelty, and without a limit.
// Entries with a NULL novelty are left out.
bool readTargetNovelty(const QString &dbPath, const QString &target, QList<RowNovelty> &scores,
                       QString &error)
{
    scores.clear();
    return visitRows(
        dbPath, -1, kNoveltyHistory,
        "SELECT row_id, novelty, novelty_level FROM AlarmReport WHERE target = ? AND novelty "
        "IS NOT NULL ORDER BY id",
        {target}, "reading the novelty history",
        [&](const QSqlQuery &q) {
            scores << RowNovelty{q.value(0).toLongLong(), q.value(1).toDouble(),
                                 q.value(2).toInt()};
        },
        error);
}

// The inner query picks the highest entry id per target among entries that have a score, so a
// newer entry without one does not hide the last real score.
bool readLatestNovelty(const QString &dbPath, QList<LatestNovelty> &latest, QString &error)
{
    latest.clear();
    return visitRows(
        dbPath, -1, kNoveltyHistory,
        "SELECT target, novelty, novelty_level, created_at, decided_by FROM AlarmReport "
        "WHERE id IN (SELECT MAX(id) FROM AlarmReport WHERE novelty IS NOT NULL GROUP "
        "BY target) ORDER BY target",
        {}, "reading the novelty history",
        [&](const QSqlQuery &q) {
            latest << LatestNovelty{q.value(0).toString(), q.value(1).toDouble(),
                                    q.value(2).toInt(), q.value(3).toString(),
                                    q.value(4).toString()};
        },
        error);
}

// Keeps the target's settings and files_needed and clears the progress and the learned result.
// Going from revision 4 to 5 makes a service write still based on 4 miss its condition.
bool resetBaseline(const QString &dbPath, const QString &target, bool &found, QString &error)
{
    found = false;
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // Creating the table first lets the update run, and match nothing, on a database that had no
    // baseline table.
    if (!conn.run(query, kCreateBaselineTable, {}, "creating the baseline table", error) ||
        !conn.run(query,
                  "UPDATE Baseline SET state = 'learning', files_counted = 0, first_row_id = "
                  "NULL, last_row_id = NULL, rows_used = 0, rows_skipped = 0, learned_at = NULL, "
                  "alert = NULL, alarm = NULL, model = NULL, revision = revision + 1 "
                  "WHERE target = ?",
                  {target}, "resetting the baseline", error))
        return false;
    // Zero changed rows means the target had no baseline to reset.
    found = query.numRowsAffected() > 0;
    return true;
}

// Ignores state.revision: the new number is computed inside the insert from the stored row, so the
// caller need not have read the baseline before.
bool storeLearnedBaseline(const QString &dbPath, const BaselineState &state, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    QVariantList values = stateValues(state, state.firstRowId, state.lastRowId);
    values.last() = QVariant(); // the revision is the stored one's next
    QString sql = kUpsertState;
    // The search text must match kUpsertState character for character; if that statement is
    // reworded, nothing is replaced and the values bound below no longer fit. The subquery gives
    // stored revision plus one, or 1 for a new target.
    sql.replace("revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                "revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT "
                "revision FROM Baseline WHERE target = ?), 0) + 1)");
    // The fourteenth placeholder now sits inside the subquery and takes the target instead of a
    // revision.
    values.last() = state.target;
    // The allowed difference: with 4 stored, the insert carries 5 and the condition 4 = 5 - 1
    // holds, so the learned baseline replaces the old row.
    values << 1;
    return conn.run(query, kCreateBaselineTable, {}, "creating the baseline table", error) &&
           conn.run(query, sql, values, "storing the baseline", error);
}
