#include "vibration/DataFileGuard.h"
#include "vibration/FolderBeneath.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const kOpenFailed = "cannot open";

namespace {
constexpr qint64 kChunkBytes = qint64(1) << 20;

QString systemError(const char *what)
{
    return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

DataFileIdentity identityOf(const struct stat &st)
{
    DataFileIdentity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

QString fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// The path with every link followed, or empty (errno set) when some part of it is missing.
QString realPathOf(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    char *resolved = ::realpath(native.constData(), nullptr);
    if (!resolved)
        return QString();
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// Ensures: true with `data` holding `size` bytes read from `fd`; a file that ends early fails.
bool readExactly(int fd, qint64 size, QByteArray &data, QString &error)
{
    try {
        data = QByteArray(int(size), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        error = QString("%1 bytes do not fit in memory").arg(size);
        return false;
    }
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data.data() + done, size_t(qMin(kChunkBytes, size - done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemError("read failed");
            return false;
        }
        if (n == 0) {
            error = QString("short read: %1 of %2 bytes").arg(done).arg(size);
            return false;
        }
        done += n;
    }
    return true;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
};

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Non-blocking: opening a FIFO must not wait for a writer. The final component must not be a
// link, so a swap after the name was checked cannot lead elsewhere.
int openForReading(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// Ensures: true iff `fd` is a regular file of at most maxBytes; `st` is its state now.
bool checkOpened(int fd, qint64 maxBytes, struct stat &st, QString &error)
{
    if (::fstat(fd, &st) != 0) {
        error = systemError("cannot stat");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = fileKind(st.st_mode);
        return false;
    }
    const qint64 size = qint64(st.st_size);
    if (size > maxBytes || size > qint64(INT_MAX)) {
        error = QString("%1 bytes, more than the %2 bytes analysed").arg(size).arg(maxBytes);
        return false;
    }
    return true;
}

// Ensures: true iff all `opened.size` bytes were read and the file is still as it was at open.
bool readOpened(int fd, const DataFileIdentity &opened, QByteArray &bytes, QString &error)
{
    QByteArray data;
    if (!readExactly(fd, opened.size, data, error))
        return false;
    struct stat after
    {
    };
    if (::fstat(fd, &after) != 0) {
        error = systemError("cannot stat");
        return false;
    }
    if (identityOf(after) != opened) {
        error = "changed while being read";
        return false;
    }
    bytes = std::move(data);
    return true;
}

// The parts of a name between slashes, up to the last one, and the last part.
void splitLast(const QByteArray &relative, QByteArray &folder, QByteArray &name)
{
    const int slash = relative.lastIndexOf('/');
    folder = slash < 0 ? QByteArray(".") : relative.left(slash);
    name = relative.mid(slash + 1);
}
} // namespace

bool DataFileIdentity::operator==(const DataFileIdentity &other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           mtimeNs == other.mtimeNs;
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes,
                     DataFileIdentity &identity, QString &error)
{
    bytes.clear();
    Descriptor file(openForReading(AT_FDCWD, QFile::encodeName(path).constData()));
    if (file.fd < 0) {
        error = systemError(kOpenFailed);
        return false;
    }
    struct stat before
    {
    };
    if (!checkOpened(file.fd, maxBytes, before, error))
        return false;
    if (!readOpened(file.fd, identityOf(before), bytes, error))
        return false;
    identity = identityOf(before);
    return true;
}

DataFileGuard::DataFileGuard(const QString &dataDir, const QStringList &excludedNames)
    : dataDir(dataDir), excludedNames(excludedNames)
{
}

DataFileGuard::~DataFileGuard()
{
    closeIfOpen(fileFd);
    closeIfOpen(parentFd);
    closeIfOpen(dataFd);
}

bool DataFileGuard::openParent(const QByteArray &relative, QString &error)
{
    // The folders were found free of links; one swapped in since is refused, not followed.
    parentFd = openFolderBeneath(dataFd, relative);
    if (parentFd >= 0)
        return true;
    error = errno == EXDEV ? QString("resolves outside the data directory")
                           : systemError("cannot resolve");
    return false;
}

bool DataFileGuard::open(const QString &path, qint64 maxBytes, QString &error)
{
    dataFd = ::open(QFile::encodeName(dataDir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QString realDir = dataFd < 0 ? QString() : realPathOf(dataDir);
    if (realDir.isEmpty()) {
        error = systemError("data directory unavailable");
        return false;
    }
    // Following the links by name only finds where the file should be; everything after
    // happens beneath the data directory's descriptor.
    const QString realPath = realPathOf(path);
    if (realPath.isEmpty()) {
        error = systemError("cannot resolve");
        return false;
    }
    if (!realPath.startsWith(realDir + "/")) {
        error = "resolves outside the data directory";
        return false;
    }
    const QString relative = realPath.mid(realDir.size() + 1);
    if (excludedNames.contains(relative)) {
        error = "resolves to the feature database";
        return false;
    }
    QByteArray folder;
    splitLast(QFile::encodeName(relative), folder, fileName);
    if (!openParent(folder, error))
        return false;
    struct stat st
    {
    };
    if (::fstatat(parentFd, fileName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = systemError("cannot stat");
        return false;
    }
    // Checked before opening too: opening some devices already acts on them.
    if (!S_ISREG(st.st_mode)) {
        error = fileKind(st.st_mode);
        return false;
    }
    fileFd = openForReading(parentFd, fileName.constData());
    if (fileFd < 0) {
        error = systemError(kOpenFailed);
        return false;
    }
    if (!checkOpened(fileFd, maxBytes, st, error))
        return false;
    opened = identityOf(st);
    return true;
}

bool DataFileGuard::read(QByteArray &bytes, QString &error)
{
    bytes.clear();
    // A command that waited may find the file deleted by the one before it.
    struct stat entry
    {
    };
    if (::fstatat(parentFd, fileName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        error = systemError("cannot resolve");
        return false;
    }
    if (quint64(entry.st_dev) != opened.device || quint64(entry.st_ino) != opened.inode) {
        error = "changed while being read";
        return false;
    }
    if (!readOpened(fileFd, opened, bytes, error))
        return false;
    struct stat afterRead
    {
    };
    if (::fstat(fileFd, &afterRead) != 0) {
        bytes.clear();
        error = systemError("cannot stat");
        return false;
    }
    closeIfOpen(fileFd);
    // A hard link gives the database a second name.
    for (const QString &name : excludedNames) {
        struct stat other
        {
        };
        if (::fstatat(dataFd, QFile::encodeName(name).constData(), &other, 0) == 0 &&
            quint64(other.st_dev) == opened.device && quint64(other.st_ino) == opened.inode) {
            bytes.clear();
            error = "is the feature database under another name";
            return false;
        }
    }
    // Each name would be analysed, and become a row of its own, for one measurement.
    if (afterRead.st_nlink > 1) {
        bytes.clear();
        error = QString("has %1 hard links; one measurement is analysed under one name only")
                    .arg(quint64(afterRead.st_nlink));
        return false;
    }
    return true;
}

bool DataFileGuard::unchanged(QString &error) const
{
    struct stat now
    {
    };
    if (::fstatat(parentFd, fileName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        error = systemError("gone before deletion");
        return false;
    }
    if (!S_ISREG(now.st_mode) || identityOf(now) != opened) {
        error = "changed while being analysed";
        return false;
    }
    return true;
}

bool DataFileGuard::removeIfUnchanged(QString &error)
{
    if (!unchanged(error))
        return false;
    if (::unlinkat(parentFd, fileName.constData(), 0) != 0) {
        error = systemError("cannot delete");
        return false;
    }
    return true;
}

bool DataFileGuard::moveIfUnchanged(int folderFd, const QByteArray &name, int &errorNumber,
                                    QString &error)
{
    errorNumber = 0;
    if (!unchanged(error))
        return false;
    // Never over another file: a name taken is the caller's to choose again.
    if (::renameat2(parentFd, fileName.constData(), folderFd, name.constData(), RENAME_NOREPLACE) !=
        0) {
        errorNumber = errno;
        error = systemError("cannot move");
        return false;
    }
    return true;
}
