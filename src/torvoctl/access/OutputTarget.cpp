/*
 * Decides how a result may be written to a path and then puts the finished bytes there. check()
 * comes first: it stores the path and the kind of target, and the temporary folder, the direct
 * opening and the final placing all depend on these. A regular or new file is replaced by a
 * rename, while devices, FIFOs and standard output receive a copy of the bytes.
 */
#include "torvoctl/access/OutputTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Call this straight after the failing call, before another one can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Device and inode together identify a file whatever its name, so hard links and followed symbolic
// links match too.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder of `path` with every link followed, and its name; empty when the folder is missing.
QString canonicalName(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QString() : folder + "/" + info.fileName();
}

// Ensures: true when `path`, existing (`st`) or not, is the database or one of its journals.
bool isDatabaseFile(const QString &path, const struct stat *st, const QString &db, QString &which)
{
    if (db.isEmpty())
        return false;
    const QString name = canonicalName(path);
    const QStringList files = OutputTarget::databaseFiles(db);
    for (const QString &file : files) {
        struct stat other
        {
        };
        // Two tests are needed: the inode finds another name for an existing file, and the
        // resolved name finds a journal that does not exist yet. With /link pointing to /data,
        // /link/a.db-wal becomes /data/a.db-wal. Empty names are left out, or two missing folders
        // would count as equal.
        const bool hit = (st && ::stat(QFile::encodeName(file).constData(), &other) == 0 &&
                          sameFile(*st, other)) ||
                         (!name.isEmpty() && name == canonicalName(file));
        if (hit) {
            which = file == db ? QString("the feature database %1").arg(db)
                               : QString("a journal file of the feature database %1").arg(db);
            return true;
        }
    }
    return false;
}

} // namespace

QStringList OutputTarget::databaseFiles(const QString &db)
{
    return {db, db + "-wal", db + "-shm", db + "-journal"};
}

bool OutputTarget::writeAll(int fd, const char *data, qint64 size)
{
    // write() may take only part of the data, so the loop goes on from where it stopped. A signal
    // that interrupts it is no failure.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO is put there for the caller's message.
            errno = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool OutputTarget::check(const QString &path, const QString &db, QString &error)
{
    target = path;
    how = File;
    struct stat st
    {
    };
    const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    QString which;
    // The database test stands ahead of every accepting return, so that a journal not yet created
    // is refused as well.
    if (isDatabaseFile(path, exists ? &st : nullptr, db, which)) {
        error = QString("cannot write %1: it is %2").arg(path, which);
        return false;
    }
    if (!exists)
        return true; // created; a missing folder is told when it is written
    struct stat out
    {
    };
    // This must precede the test for a regular file: with the shell's "> out.txt", /dev/stdout
    // leads to out.txt itself, and a rename would put a new file in its place instead of writing
    // to the open output.
    if (::fstat(STDOUT_FILENO, &out) == 0 && sameFile(st, out)) {
        how = Stdout;
        return true;
    }
    if (S_ISREG(st.st_mode))
        return true;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        how = Direct;
        return true;
    }
    error = QString("cannot write %1: it is %2")
                .arg(path, S_ISDIR(st.st_mode)   ? "a folder"
                           : S_ISBLK(st.st_mode) ? "a block device"
                                                 : "neither a file nor a device");
    return false;
}

QString OutputTarget::temporaryFolder() const
{
    // rename() works only within one file system, hence a folder beside the target.
    return how == File ? QFileInfo(target).absolutePath() : QDir::tempPath();
}

int OutputTarget::openDirect(QString &error) const
{
    // Not blocking on a FIFO nobody reads; never creating or truncating anything.
    const int fd =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QString("cannot write %1: %2")
                    .arg(target, errno == ENXIO ? QString("no process reads it") : systemError());
        return -1;
    }
    struct stat st
    {
    };
    // The path may have come to name something else since check(), so the opened descriptor is
    // examined again. Once it passes, O_NONBLOCK is cleared so that later writes wait for a slow
    // reader instead of failing with EAGAIN.
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        error = QString("cannot write %1: it changed while being written").arg(target);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool OutputTarget::place(const QString &temporary, QString &error) const
{
    const QByteArray from = QFile::encodeName(temporary);
    if (how == File) {
        if (std::rename(from.constData(), QFile::encodeName(target).constData()) == 0)
            return true;
        // The message is built before the unlink, which could change errno.
        error = QString("cannot write %1: %2").arg(target, systemError());
        ::unlink(from.constData());
        return false;
    }
    QFile file(temporary);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    ::unlink(from.constData());
    const int fd = how == Stdout ? STDOUT_FILENO : openDirect(error);
    if (fd < 0)
        return false;
    // Text already printed sits in stdio's buffer, which write() bypasses; flushing it first keeps
    // the output in order.
    if (how == Stdout)
        std::fflush(stdout);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size());
    if (!ok)
        error = QString("cannot write %1: %2").arg(target, systemError());
    // Only the descriptor opened here is closed; standard output stays open for the rest of the
    // program.
    if (how == Direct)
        ::close(fd);
    return ok;
}
