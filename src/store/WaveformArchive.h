#pragma once
// "WaveformArchive": the data files the service kept in its archive folder, one record per
// row. Only the feature writer writes it, after the file is in the folder, so a record always
// names a file that is there (a crash between the two leaves a file without a record, never a
// record without its file).

#include "archive/ArchiveBudget.h"

#include <QList>
#include <QString>

extern const char *const kCreateWaveformArchive;

// Through the writer of `dbPath`: records `entry` (its archivedAt is the commit's time), then
// drops the records the budget no longer holds (entriesOverBudget) in the same transaction.
// Ensures: true once committed, with `dropped` the records taken out, whose files are to be
// deleted now.
bool recordArchivedFile(const QString &dbPath, const ArchiveEntry &entry, qint64 budget,
                        QList<ArchiveEntry> &dropped, QString &error);

// Through the writer: records those of `found` (files of the archive folder, reason not yet
// known) whose row is stored and has no record, the reason taken from the row's alarm
// decision, then applies the budget as recordArchivedFile does. `adopted`: those recorded.
bool adoptArchivedFiles(const QString &dbPath, const QList<ArchiveEntry> &found, qint64 budget,
                        QList<ArchiveEntry> &adopted, QList<ArchiveEntry> &dropped, QString &error);

// A kept file as the keeper's tool reads it, with its row's target and times.
struct ArchivedRow
{
    ArchiveEntry entry;
    QString target;
    QString startTime;
    QString createdAt;
};

// Each opens a read-only connection of its own; a database without the table keeps nothing.
// `found` false when row `rowId` has no record.
bool readArchivedRow(const QString &dbPath, qint64 rowId, bool &found, ArchivedRow &row,
                     QString &error);
// Every record, of `target` alone unless it is empty, by row id.
bool readArchivedRows(const QString &dbPath, const QString &target, QList<ArchivedRow> &rows,
                      QString &error);
