#pragma once
// What the archive gives up when it holds more bytes than its budget.

#include <QList>
#include <QString>

// One kept data file as its record in the table WaveformArchive holds it.
struct ArchiveEntry
{
    qint64 rowId = 0;
    QString name;       // inside the archive folder
    qint64 size = 0;    // bytes
    QString reason;     // kReasonAlarm or kReasonSample
    QString archivedAt; // UTC, "YYYY-MM-DD HH:MM:SS"
};

extern const char *const kReasonAlarm;  // "alarm"
extern const char *const kReasonSample; // "sample"

// Ensures: the entries to drop so that the others hold at most `budget` bytes, the fewest
// taken in this order: samples oldest first, then alarm files oldest first (by archivedAt,
// then row id). An alarm file goes only once no sample is left.
QList<ArchiveEntry> entriesOverBudget(QList<ArchiveEntry> entries, qint64 budget);
