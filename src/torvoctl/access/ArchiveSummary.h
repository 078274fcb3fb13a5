#pragma once
// The archive of kept data files at a glance, for the status report: its records in the table
// WaveformArchive and the folder the analysis settings name.

#include <QString>

struct ArchiveSummary
{
    QString folder;             // archive_dir of the service's settings
    bool folderPresent = false; // without it the service deletes every file
    qint64 budget = 0;          // archive_bytes
    bool ok = false;            // false: the table could not be read, see error
    QString error;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 alarms = 0; // of the files, those kept for an alarm
    QString oldestAt;  // archived_at of the oldest record, UTC; empty without one
    qint64 oldestRow = 0;
};

// Reads the service's analysis settings (AnalysisSettings::path(); the defaults where they
// cannot be read) and the records of `db`.
ArchiveSummary summarizeArchive(const QString &db);
