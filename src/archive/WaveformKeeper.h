#pragma once
// The service's side of the archive: which analysed files are kept and their move into the
// archive folder in place of their deletion. Shared by every worker; thread-safe.

#include "archive/ArchiveSettings.h"

#include <QHash>
#include <QString>

#include <mutex>

class DataFileGuard;

class WaveformKeeper
{
public:
    WaveformKeeper(const ArchiveSettings &settings, const QString &dbPath);

    // Counts one more stored file of `target`. Ensures: kReasonAlarm for a file that raised an
    // alarm, kReasonSample for every `every`th file of its target, empty for the rest (and for
    // all when the budget is 0).
    QString reasonToKeep(const QString &target, bool alarm);

    // Requires: the file's row `rowId` is committed and `file` was read. With a reason, moves
    // the file into the archive folder and records it; where either fails (another file
    // system, a missing folder, a full table) one line says so and the file is deleted as
    // without a reason. Records the budget no longer holds are dropped with their files.
    // Ensures: true iff the file left the data directory; false, with `error`, when it changed
    // or went meanwhile and so stays where it was.
    bool keepOrRemove(DataFileGuard &file, qint64 rowId, const QString &sacFile,
                      const QString &reason, QString &error);

    // Records the files of the archive folder named for a stored row that has no record (a
    // crash between a move and its record), then applies the budget. Says on the log what it
    // did; a failure leaves them as they are.
    void adoptUnrecorded();

private:
    bool moveIn(DataFileGuard &file, int folderFd, qint64 rowId, const QString &sacFile,
                QString &name, bool &gone, QString &error);
    void dropFile(int folderFd, const QString &name);

    const ArchiveSettings settings;
    const QString dbPath;
    std::mutex lock;
    QHash<QString, qint64> filesOfTarget; // under lock
};
