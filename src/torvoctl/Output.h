#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// Where a command's result goes: standard output, or a file that appears whole or not at all
// (written under a temporary name and renamed by commit). Text is collected in `buffer` and
// handed on in large pieces.
class Output
{
public:
    // An empty path means standard output. Ensures: false with `error` when the file cannot be
    // created (missing or unwritable directory).
    bool open(const QString &path, QString &error);
    QByteArray &buffer() { return pending; }
    // Hands the buffer on once it has grown large; call after each record.
    void maybeFlush()
    {
        if (pending.size() >= kChunk)
            flush();
    }
    // Ensures: true when everything was written and the file renamed into place.
    bool commit(QString &error);
    // Drops a file that is not wanted after all (nothing appears at its path).
    void discard();
    bool toStdout() const { return stdoutMode; }

private:
    static constexpr int kChunk = 1 << 16;
    void flush();

    QSaveFile file;
    QByteArray pending;
    QString path;
    bool stdoutMode = true;
    bool failed = false;
};
