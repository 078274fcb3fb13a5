#pragma once
// "AnalysisSettings": when the analysis settings changed and the first feature row stored under
// each, so a training can tell which labelled rows were analysed by another chain. Rows before
// the first entry were stored before the history was kept, by the default chain. The service
// appends at start-up; nobody else writes it.

#include <QList>
#include <QString>

struct SettingsEntry
{
    qint64 id = 0;
    QString changedAt; // UTC "YYYY-MM-DD HH:MM:SS", set by the database
    QString settings;  // AnalysisSettings::text()
    qint64 firstRowId = 0;
};

extern const char *const kCreateSettingsHistoryTable;

// Appends an entry for `settings` when the table is empty or its newest entry holds other
// settings; its first row is the id the feature table gives its next row. One statement on a
// short connection, so nothing is appended twice. Creates both tables when missing. Ensures:
// true with `newest` the entry in force afterwards; false with error set.
bool recordAnalysisSettings(const QString &dbPath, const QString &settings, SettingsEntry &newest,
                            QString &error);

// Every entry, oldest first. Ensures: true (none when the table does not exist); false with
// error set when the database cannot be read.
bool readSettingsHistory(const QString &dbPath, QList<SettingsEntry> &entries, QString &error);

// The settings each of `rowIds` was stored under, in the same order. Requires: `history` oldest
// first, as readSettingsHistory gives it.
QStringList settingsOfRows(const QList<SettingsEntry> &history, const QList<qint64> &rowIds);

// "Warning: N labelled rows were stored under other analysis settings (...)" when some of the
// labelled `rowIds` were stored under settings other than `current`, else empty. Ensures: true;
// false with error set when the history cannot be read.
bool otherSettingsWarning(const QString &dbPath, const QList<qint64> &rowIds,
                          const QString &current, QString &warning, QString &error);
