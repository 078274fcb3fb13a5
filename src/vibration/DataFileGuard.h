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

// One data file that a peer named, from its name to its deletion. Names are resolved beneath
// the data directory's descriptor and the folder holding the file stays open, so the entry
// checked, read and deleted is the same one whatever folders are renamed or swapped meanwhile.
// One guard per command; not shared between threads.
class DataFileGuard
{
public:
    // `excludedNames` (relative to `dataDir`) are never read: the feature database files.
    DataFileGuard(const QString &dataDir, const QStringList &excludedNames);
    ~DataFileGuard();
    DataFileGuard(const DataFileGuard &) = delete;
    DataFileGuard &operator=(const DataFileGuard &) = delete;

    // Requires: `path` lies textually inside the data directory. Links are followed while they
    // stay inside it; refused is a name that leaves it, names an excluded file, or is not a
    // regular file of at most maxBytes. Ensures: on true the file is open, identity() says
    // which; on false `error` says why.
    bool open(const QString &path, qint64 maxBytes, QString &error);
    // Requires: open() succeeded. Ensures: true iff the entry still names the opened file, all
    // its bytes were read, and it stayed as it was at open (a file changed in between counts
    // as a failed read) and is not the feature database by another name. On false `bytes` is
    // empty.
    bool read(QByteArray &bytes, QString &error);
    // The file opened (device, inode, size and modification time at open).
    const DataFileIdentity &identity() const { return opened; }
    // Requires: read() succeeded. Deletes the entry read, only while it still holds the file
    // described by identity(). Ensures: true iff that file was removed.
    bool removeIfUnchanged(QString &error);
    // As removeIfUnchanged, but moves the entry to `name` in the folder `folderFd` (on the
    // same file system), never replacing a file there. Ensures: true iff moved; on false
    // `errorNumber` is the rename's errno (EEXIST: the name is taken, EXDEV: another file
    // system), or 0 when the file changed or went.
    bool moveIfUnchanged(int folderFd, const QByteArray &name, int &errorNumber, QString &error);

private:
    bool openParent(const QByteArray &relative, QString &error);
    bool unchanged(QString &error) const;

    const QString dataDir;
    const QStringList excludedNames;
    int dataFd = -1;
    int parentFd = -1;
    int fileFd = -1;
    QByteArray fileName; // within the folder of parentFd
    DataFileIdentity opened;
};
