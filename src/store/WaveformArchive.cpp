/*
 * Keeps the records of archived data files within a byte budget and reads them back joined with
 * their feature rows. Changes run as a job of the feature writer: a record is inserted, or several
 * are adopted, and then trim deletes what the budget no longer holds in the same transaction. The
 * deleted records go back to the caller, who removes their files. Inside a job one QSqlQuery
 * serves every step, so a result must be read before the next statement and lastError belongs to
 * the step that failed. Reads use a connection of their own.
 */
#include "store/WaveformArchive.h"

#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"

#include <QSqlError>
#include <QSqlQuery>

// row_id as primary key allows one record per row; a second insert for the same row fails.
const char *const kCreateWaveformArchive =
    "CREATE TABLE IF NOT EXISTS WaveformArchive (row_id INTEGER PRIMARY KEY, name TEXT NOT "
    "NULL, size INTEGER NOT NULL, reason TEXT NOT NULL, archived_at TEXT NOT NULL)";

namespace {

// The order entryAt relies on. The SELECT in readRows repeats it with a table prefix, so the three
// must change together.
const char *const kEntryColumns = "row_id, name, size, reason, archived_at";

ArchiveEntry entryAt(const QSqlQuery &query, int first)
{
    ArchiveEntry e;
    e.rowId = query.value(first).toLongLong();
    e.name = query.value(first + 1).toString();
    e.size = query.value(first + 2).toLongLong();
    e.reason = query.value(first + 3).toString();
    e.archivedAt = query.value(first + 4).toString();
    return e;
}

// Requires: inside the writer's transaction.
bool trim(QSqlQuery &query, qint64 budget, QList<ArchiveEntry> &dropped)
{
    // The whole table is weighed, including what this transaction has just inserted.
    QList<ArchiveEntry> all;
    if (!query.exec(QString("SELECT %1 FROM WaveformArchive").arg(kEntryColumns)))
        return false;
    while (query.next())
        all << entryAt(query, 0);
    const QList<ArchiveEntry> over = entriesOverBudget(all, budget);
    // Prepared once and run per record: after each exec, addBindValue starts again at the first
    // placeholder.
    if (!query.prepare("DELETE FROM WaveformArchive WHERE row_id = ?"))
        return false;
    for (const ArchiveEntry &e : over) {
        query.addBindValue(e.rowId);
        if (!query.exec())
            return false;
    }
    // Set only after every delete succeeded, yet still before the commit, so the caller may delete
    // files only when the whole call returns true.
    dropped = over;
    return true;
}

// The time comes from SQLite, in UTC, so the entry's own archivedAt is not stored.
const char *const kInsertEntry =
    "INSERT INTO WaveformArchive (row_id, name, size, reason, archived_at) VALUES (?, ?, ?, ?, "
    "strftime('%Y-%m-%d %H:%M:%S', 'now'))";

bool insertEntry(QSqlQuery &query, const ArchiveEntry &entry)
{
    if (!query.prepare(kInsertEntry))
        return false;
    query.addBindValue(entry.rowId);
    query.addBindValue(entry.name);
    query.addBindValue(entry.size);
    query.addBindValue(entry.reason);
    return query.exec();
}

// Requires: inside the writer's transaction.
bool recordAndTrim(QSqlDatabase &db, const ArchiveEntry &entry, qint64 budget,
                   QList<ArchiveEntry> &dropped, QSqlError &error)
{
    dropped.clear();
    QSqlQuery query(db);
    // The chain stops at the first failing step, which keeps its error in `query` for the line
    // below.
    const bool ok = query.exec(kCreateWaveformArchive) && insertEntry(query, entry) &&
                    trim(query, budget, dropped);
    if (!ok)
        error = query.lastError();
    return ok;
}

// The reason of an adopted file: its row's alarm decision, where the history holds one.
bool reasonOf(QSqlQuery &query, qint64 rowId, bool history, QString &reason)
{
    // Stays in force when there is no alarm table or no entry of the row with typealarm above 0.
    reason = kReasonSample;
    if (!history)
        return true;
    if (!query.prepare("SELECT 1 FROM AlarmReport WHERE row_id = ? AND typealarm > 0"))
        return false;
    query.addBindValue(rowId);
    if (!query.exec())
        return false;
    if (query.next())
        reason = kReasonAlarm;
    return true;
}

// Requires: inside the writer's transaction.
bool adoptAndTrim(QSqlDatabase &db, const QList<ArchiveEntry> &found, qint64 budget,
                  QList<ArchiveEntry> &adopted, QList<ArchiveEntry> &dropped, QSqlError &error)
{
    adopted.clear();
    dropped.clear();
    QSqlQuery query(db);
    const auto failed = [&] {
        error = query.lastError();
        return false;
    };
    if (!query.exec(kCreateWaveformArchive) ||
        !query.exec("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'AlarmReport'"))
        return failed();
    // Read now, because the loop reuses `query`. Without the alarm table, the SELECT in reasonOf
    // would fail and end the whole adoption.
    const bool history = query.next();
    // A copy, since reasonOf writes the reason into it.
    for (ArchiveEntry e : found) {
        // Gives a row only when the feature row exists and has no record yet. If `found` names row
        // 7 twice, the second finds the record of the first and is skipped. It is prepared anew
        // each time because the steps below replace the statement.
        if (!query.prepare("SELECT 1 FROM RamdomForestFeatureValue f WHERE f.id = ? AND NOT "
                           "EXISTS (SELECT 1 FROM WaveformArchive a WHERE a.row_id = f.id)"))
            return failed();
        query.addBindValue(e.rowId);
        if (!query.exec())
            return failed();
        if (!query.next())
            continue;
        if (!reasonOf(query, e.rowId, history, e.reason) || !insertEntry(query, e))
            return failed();
        adopted << e;
    }
    // The budget is applied once, after all adoptions, so an entry can be in both `adopted` and
    // `dropped`.
    return trim(query, budget, dropped) || failed();
}

} // namespace

bool adoptArchivedFiles(const QString &dbPath, const QList<ArchiveEntry> &found, qint64 budget,
                        QList<ArchiveEntry> &adopted, QList<ArchiveEntry> &dropped, QString &error)
{
    return runInFeatureWriter(
        dbPath,
        [&](QSqlDatabase &db, QSqlError &sqlError) {
            return adoptAndTrim(db, found, budget, adopted, dropped, sqlError);
        },
        &error);
}

namespace {

// `where` is pasted into the SQL as it stands, with its leading space, so it must be fixed text;
// what the caller supplies goes through `values`.
bool readRows(const QString &dbPath, const QString &where, const QVariantList &values,
              QList<ArchivedRow> &rows, QString &error)
{
    rows.clear();
    ToolConnection conn(dbPath);
    bool present = false;
    if (!conn.open(false, error) || !conn.hasTable("WaveformArchive", present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    query.setForwardOnly(true);
    // The LEFT JOIN keeps records whose feature row is gone; their target and times read as empty
    // strings.
    const QString sql = QString("SELECT a.row_id, a.name, a.size, a.reason, a.archived_at, "
                                "f.target, f.StartTime, f.created_at FROM WaveformArchive a LEFT "
                                "JOIN RamdomForestFeatureValue f ON f.id = a.row_id%1 ORDER BY "
                                "a.row_id")
                            .arg(where);
    if (!conn.run(query, sql, values, "reading the waveform archive", error))
        return false;
    while (query.next()) {
        ArchivedRow row;
        row.entry = entryAt(query, 0);
        row.target = query.value(5).toString();
        row.startTime = query.value(6).toString();
        row.createdAt = query.value(7).toString();
        rows << row;
    }
    return true;
}

} // namespace

bool recordArchivedFile(const QString &dbPath, const ArchiveEntry &entry, qint64 budget,
                        QList<ArchiveEntry> &dropped, QString &error)
{
    return runInFeatureWriter(
        dbPath,
        [&](QSqlDatabase &db, QSqlError &sqlError) {
            return recordAndTrim(db, entry, budget, dropped, sqlError);
        },
        &error);
}

bool readArchivedRow(const QString &dbPath, qint64 rowId, bool &found, ArchivedRow &row,
                     QString &error)
{
    QList<ArchivedRow> rows;
    if (!readRows(dbPath, " WHERE a.row_id = ?", {rowId}, rows, error))
        return false;
    // The primary key allows one match at most. Without one, `row` is left as it was.
    found = !rows.isEmpty();
    if (found)
        row = rows.front();
    return true;
}

bool readArchivedRows(const QString &dbPath, const QString &target, QList<ArchivedRow> &rows,
                      QString &error)
{
    // With no filter, records without a feature row are listed too; the filter below leaves them
    // out, because their f.target is NULL and equals nothing.
    if (target.isEmpty())
        return readRows(dbPath, QString(), {}, rows, error);
    return readRows(dbPath, " WHERE f.target = ?", {target}, rows, error);
}
