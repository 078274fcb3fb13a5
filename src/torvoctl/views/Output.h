#pragma once

#include "torvoctl/access/OutputTarget.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// Where a command's result goes: standard output, a file that appears whole or not at all
// (written under a temporary name and renamed by commit), or a device or FIFO written into
// directly (see OutputTarget). Text is collected in `buffer` and handed on in large pieces.
class Output
{
public:
    // An empty path means standard output; `db` is the feature database, never written over.
    // Ensures: false with `error` when the path must not or cannot be written (missing or
    // unwritable directory).
    bool open(const QString &path, const QString &db, QString &error);
    QByteArray &buffer() { return pending; }
    // Hands the buffer on once it has grown large; call after each record.
    void maybeFlush()
    {
        if (pending.size() >= kChunk)
            flush();
    }
    // Ensures: true when everything was written (and a file renamed into place).
    bool commit(QString &error);
    // Drops a file that is not wanted after all (nothing appears at its path).
    void discard();
    bool toStdout() const { return stdoutMode; }

private:
    static constexpr int kChunk = 1 << 16;
    void flush();

    OutputTarget target;
    QSaveFile file;
    QByteArray pending;
    QString path;
    QString db;
    int direct = -1; // a device or FIFO written into
    int directErrno = 0;
    bool stdoutMode = true;
    bool failed = false;
};
