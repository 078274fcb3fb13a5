#include "store/WaveformArchive.h"

#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"

#include <QSqlError>
#include <QSqlQuery>

const char *const kCreateWaveformArchive =
    "CREATE TABLE IF NOT EXISTS WaveformArchive (row_id INTEGER PRIMARY KEY, name TEXT NOT "
    "NULL, size INTEGER NOT NULL, reason TEXT NOT NULL, archived_at TEXT NOT NULL)";

namespace {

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
bool recordAndTrim(QSqlDatabase &db, const ArchiveEntry &entry, qint64 budget,
                   QList<ArchiveEntry> &dropped, QSqlError &error)
{
    dropped.clear();
    QSqlQuery query(db);
    const auto failed = [&] {
        error = query.lastError();
        return false;
    };
    if (!query.exec(kCreateWaveformArchive))
        return failed();
    if (!query.prepare("INSERT INTO WaveformArchive (row_id, name, size, reason, archived_at) "
                       "VALUES (?, ?, ?, ?, strftime('%Y-%m-%d %H:%M:%S', 'now'))"))
        return failed();
    query.addBindValue(entry.rowId);
    query.addBindValue(entry.name);
    query.addBindValue(entry.size);
    query.addBindValue(entry.reason);
    if (!query.exec())
        return failed();
    QList<ArchiveEntry> all;
    if (!query.exec(QString("SELECT %1 FROM WaveformArchive").arg(kEntryColumns)))
        return failed();
    while (query.next())
        all << entryAt(query, 0);
    const QList<ArchiveEntry> over = entriesOverBudget(all, budget);
    if (!query.prepare("DELETE FROM WaveformArchive WHERE row_id = ?"))
        return failed();
    for (const ArchiveEntry &e : over) {
        query.addBindValue(e.rowId);
        if (!query.exec())
            return failed();
    }
    dropped = over;
    return true;
}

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
    found = !rows.isEmpty();
    if (found)
        row = rows.front();
    return true;
}

bool readArchivedRows(const QString &dbPath, const QString &target, QList<ArchivedRow> &rows,
                      QString &error)
{
    if (target.isEmpty())
        return readRows(dbPath, QString(), {}, rows, error);
    return readRows(dbPath, " WHERE f.target = ?", {target}, rows, error);
}
