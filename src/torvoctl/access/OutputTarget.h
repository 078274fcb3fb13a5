#pragma once

#include <QString>
#include <QStringList>

// Where a result file goes, looked at before anything is written there. A new or regular file is
// replaced whole (a finished temporary file beside it is renamed onto it); a character device or
// FIFO is written into directly, as a shell's ">" would, never renamed over; the tool's own
// standard output (/dev/stdout) is standard output. Refused: a folder, a block device, a socket,
// and the feature database or one of its journal files, by any name, link or hard link.
class OutputTarget
{
public:
    enum Kind
    {
        File,
        Direct,
        Stdout
    };

    // `db` empty: no database to protect. Ensures: true with kind() for `path`; false with
    // error ("cannot write <path>: <why>") when it must not be written.
    bool check(const QString &path, const QString &db, QString &error);
    Kind kind() const { return how; }
    // Where a temporary file for this target is made: beside a File, else the system's.
    QString temporaryFolder() const;
    // For Direct. Ensures: a descriptor open for writing, or -1 with error.
    int openDirect(QString &error) const;
    // Puts the finished file `temporary` in place: renamed onto a File, copied into a Direct
    // target or standard output and removed. Ensures: true, or false with error and
    // `temporary` removed.
    bool place(const QString &temporary, QString &error) const;
    // The database and its journal files: `db` and db-wal, db-shm, db-journal.
    static QStringList databaseFiles(const QString &db);
    // Writes all of `size` bytes to `fd`. Ensures: true, or false with errno set.
    static bool writeAll(int fd, const char *data, qint64 size);

private:
    QString target;
    Kind how = File;
};
