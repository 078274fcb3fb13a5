/*
 * Keeps a history of analysis settings, each entry marked with the first feature row it applies
 * to, and uses it to tell which settings a row was stored under. Recording appends only on a
 * change and then reads the history back to return the entry in force. For a warning, the history
 * is read, row ids are mapped to settings by binary search, and the rows that differ from the
 * current settings are counted. That search relies on the entries being in id order.
 */
#include "store/SettingsHistory.h"

#include "features/AnalysisSettings.h"
#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"

#include <QMap>
#include <QPair>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

const char *const kCreateSettingsHistoryTable = "CREATE TABLE IF NOT EXISTS AnalysisSettings ("
                                                "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                "changed_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                                "settings TEXT NOT NULL, "
                                                "first_row_id INTEGER NOT NULL)";

namespace {

// The next row's id under AUTOINCREMENT: past every id the table ever gave, deleted ones too.
// Compared as one statement, so a second start with the same settings appends nothing.
const char *const kAppendChangedSettings =
    "INSERT INTO AnalysisSettings (settings, first_row_id) "
    "SELECT ?, MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = "
    "'RamdomForestFeatureValue'), 0), COALESCE((SELECT MAX(id) FROM RamdomForestFeatureValue), "
    "0)) + 1 "
    "WHERE COALESCE((SELECT settings FROM AnalysisSettings ORDER BY id DESC LIMIT 1), '') <> ?";

} // namespace

bool recordAnalysisSettings(const QString &dbPath, const QString &settings, SettingsEntry &newest,
                            QString &error)
{
    // The append needs both tables to exist, so they are created first. The settings are bound
    // twice: once as the value to insert, once for the comparison with the newest entry. If the
    // feature table's sequence stands at 120 while its highest remaining id is 118, the new entry
    // starts at row 121; with no rows ever stored it starts at 1.
    QSqlError sqlError;
    // The feature table is named by the statement; the writer would create it with the first row.
    if (!execShortConn(kCreateTable, dbPath, {}, &sqlError) ||
        !execShortConn(kCreateSettingsHistoryTable, dbPath, {}, &sqlError) ||
        !execShortConn(kAppendChangedSettings, dbPath, {settings, settings}, &sqlError)) {
        error = sqlError.text();
        return false;
    }
    QList<SettingsEntry> entries;
    if (!readSettingsHistory(dbPath, entries, error))
        return false;
    // Reached when `settings` is empty and the table has no entry: the comparison treats a missing
    // entry as empty text, so nothing is appended.
    if (entries.isEmpty()) {
        error = QString("no entry in AnalysisSettings of %1 after appending one").arg(dbPath);
        return false;
    }
    // Right in both cases: the entry just appended, or the older one that already held these
    // settings.
    newest = entries.last();
    return true;
}

bool readSettingsHistory(const QString &dbPath, QList<SettingsEntry> &entries, QString &error)
{
    // Cleared before anything can fail, so a caller never sees entries from an earlier read.
    entries.clear();
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    bool present = false;
    if (!conn.hasTable("AnalysisSettings", present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    if (!conn.run(query,
                  "SELECT id, changed_at, settings, first_row_id FROM AnalysisSettings "
                  "ORDER BY id",
                  {}, "reading the analysis settings history", error))
        return false;
    while (query.next()) {
        SettingsEntry e;
        e.id = query.value(0).toLongLong();
        e.changedAt = query.value(1).toString();
        e.settings = query.value(2).toString();
        e.firstRowId = query.value(3).toLongLong();
        entries.append(e);
    }
    return true;
}

QStringList settingsOfRows(const QList<SettingsEntry> &history, const QList<qint64> &rowIds)
{
    // The text of default settings, used for rows older than the first entry and for every row
    // when the history is empty.
    const QString before = AnalysisSettings().text();
    QStringList settings;
    settings.reserve(rowIds.size());
    for (const qint64 id : rowIds) {
        // The newest entry whose first row is at or before the row.
        const auto after =
            std::upper_bound(history.begin(), history.end(), id,
                             [](qint64 row, const SettingsEntry &e) { return row < e.firstRowId; });
        // With first rows 101 (A), 101 (B) and 251 (C), row 100 gets the default, row 250 gets B
        // and row 251 gets C. Two entries share a first row when settings changed twice with no
        // row stored between; upper_bound then picks the later one.
        settings << (after == history.begin() ? before : std::prev(after)->settings);
    }
    return settings;
}

bool otherSettingsWarning(const QString &dbPath, const QList<qint64> &rowIds,
                          const QString &current, QString &warning, QString &error)
{
    warning.clear();
    QList<SettingsEntry> history;
    if (!readSettingsHistory(dbPath, history, error))
        return false;
    QMap<QString, qint64> other;
    qint64 total = 0;
    for (const QString &s : settingsOfRows(history, rowIds)) {
        // Compared as whole text, so any difference in the wording of the settings counts as other
        // settings.
        if (s == current)
            continue;
        ++other[s];
        ++total;
    }
    if (total == 0)
        return true;
    // The most rows first.
    QList<QPair<qint64, QString>> counted;
    // Counts are negated so that a plain ascending sort puts the largest first, with ties in the
    // order of the settings text. Counts of 30 and 5 become -30 and -5, and are negated again when
    // printed.
    for (auto it = other.cbegin(); it != other.cend(); ++it)
        counted << qMakePair(-it.value(), it.key());
    std::sort(counted.begin(), counted.end());
    QStringList parts;
    for (const auto &[negated, settings] : counted)
        parts << QString("%1 under %2").arg(-negated).arg(settings);
    // The two texts go in through one arg() call, so a "%" followed by a digit inside the settings
    // is not taken for a placeholder.
    warning = QString("Warning: %1 labelled rows were stored under other analysis settings (%2; "
                      "in use: %3)")
                  .arg(total)
                  .arg(parts.join(", "), current);
    return true;
}
