#pragma once
// Safe handling of the data files that peers name: only regular files inside the data
// directory are read, always whole, and a file is deleted only while it is still the one read.

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a file was when it was read: the same name may later hold another file or more bytes.
struct DataFileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 mtimeNs = 0;

    bool operator==(const DataFileIdentity &other) const;
    bool operator!=(const DataFileIdentity &other) const { return !(*this == other); }
};

// Largest data file analysed; its groups, series and spectra must fit the target's memory.
constexpr qint64 kMaxDataFileBytes = qint64(512) * 1024 * 1024;

// The start of the error text when the file could not be opened at all.
extern const char *const kOpenFailed; // "cannot open"

// Reads the regular file at `path` whole: opened without blocking, checked on the opened
// descriptor, read in chunks up to the size it had at open.
// Ensures: true iff it is a regular file of at most maxBytes and all its bytes were read while
// it stayed unchanged; `bytes` and `identity` then describe what was read. On false, `error`
// says why (the size is named for a file over the cap) and `bytes` is empty.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes,
                     DataFileIdentity &identity, QString &error);

// Reads a data file that a peer named. `path` lies textually inside `dataDir`; it is resolved
// following every link and refused when the real path leaves the real data directory, names
// one of `excludedNames` (relative to the data directory) or is that same file by another
// name, or is not a regular file. Ensures: on true, `realPath` is the file that was read.
bool readDataFile(const QString &dataDir, const QString &path, const QStringList &excludedNames,
                  qint64 maxBytes, QByteArray &bytes, DataFileIdentity &identity, QString &realPath,
                  QString &error);

// Deletes `path` only while it names the file described by `identity` (device, inode, size
// and modification time). Ensures: true iff the file was that one and was removed.
bool removeIfUnchanged(const QString &path, const DataFileIdentity &identity, QString &error);
