#include "vibration/DataFileGuard.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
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
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking: opening a FIFO must not wait for a writer. The final component must not
    // be a link, so a swap after the name was resolved cannot lead elsewhere.
    Descriptor file(
        ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        error = systemError(kOpenFailed);
        return false;
    }
    struct stat before
    {
    };
    if (::fstat(file.fd, &before) != 0) {
        error = systemError("cannot stat");
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        error = fileKind(before.st_mode);
        return false;
    }
    const qint64 size = qint64(before.st_size);
    if (size > maxBytes || size > qint64(INT_MAX)) {
        error = QString("%1 bytes, more than the %2 bytes analysed").arg(size).arg(maxBytes);
        return false;
    }

    QByteArray data;
    if (!readExactly(file.fd, size, data, error))
        return false;
    struct stat after
    {
    };
    if (::fstat(file.fd, &after) != 0) {
        error = systemError("cannot stat");
        return false;
    }
    if (identityOf(after) != identityOf(before)) {
        error = "changed while being read";
        return false;
    }
    identity = identityOf(before);
    bytes = std::move(data);
    return true;
}

bool readDataFile(const QString &dataDir, const QString &path, const QStringList &excludedNames,
                  qint64 maxBytes, QByteArray &bytes, DataFileIdentity &identity, QString &realPath,
                  QString &error)
{
    bytes.clear();
    const QString realDir = realPathOf(dataDir);
    if (realDir.isEmpty()) {
        error = systemError("data directory unavailable");
        return false;
    }
    realPath = realPathOf(path);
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
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(realPath).constData(), &st) != 0) {
        error = systemError("cannot stat");
        return false;
    }
    // Checked before opening too: opening some devices already acts on them.
    if (!S_ISREG(st.st_mode)) {
        error = fileKind(st.st_mode);
        return false;
    }
    if (!readRegularFile(realPath, maxBytes, bytes, identity, error))
        return false;
    // A hard link gives the database a second name.
    for (const QString &name : excludedNames) {
        struct stat other
        {
        };
        const QByteArray otherPath = QFile::encodeName(realDir + "/" + name);
        if (::stat(otherPath.constData(), &other) == 0 &&
            quint64(other.st_dev) == identity.device && quint64(other.st_ino) == identity.inode) {
            bytes.clear();
            error = "is the feature database under another name";
            return false;
        }
    }
    return true;
}

bool removeIfUnchanged(const QString &path, const DataFileIdentity &identity, QString &error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat now
    {
    };
    if (::lstat(native.constData(), &now) != 0) {
        error = systemError("gone before deletion");
        return false;
    }
    if (!S_ISREG(now.st_mode) || identityOf(now) != identity) {
        error = "changed while being analysed";
        return false;
    }
    if (::unlink(native.constData()) != 0) {
        error = systemError("cannot delete");
        return false;
    }
    return true;
}
