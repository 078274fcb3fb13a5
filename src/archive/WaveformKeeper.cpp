/*
 * Moves chosen data files into the archive folder and has the others deleted. The answer of
 * reasonToKeep goes into keepOrRemove, which moves the file, then records it, then deletes the
 * files whose records the budget pushed out. adoptUnrecorded repairs the gap left when a run ended
 * between the move and the record. The counts per target are the only members that change after
 * construction, and the mutex guards them.
 */
#include "archive/WaveformKeeper.h"

#include "archive/ArchiveName.h"
#include "log/Logging.h"
#include "store/WaveformArchive.h"
#include "vibration/DataFileGuard.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Names tried for one row before the file is deleted instead: the row id makes a clash rare
// (a database started afresh beside an old archive).
constexpr int kNameAttempts = 10;

void notArchived(const QString &sacFile, const QString &why)
{
    qWarning() << "Data file not archived, deleted instead:" << sacFile << why;
}

} // namespace

WaveformKeeper::WaveformKeeper(const ArchiveSettings &settings, const QString &dbPath)
    : settings(settings), dbPath(dbPath)
{
}

// Counts before it decides, so alarm files take a place in the sequence too: with every = 60, an
// alarm on the 60th file is kept as an alarm and the next sample is due at the 120th. The counts
// start from zero with each keeper.
QString WaveformKeeper::reasonToKeep(const QString &target, bool alarm)
{
    qint64 count = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        count = ++filesOfTarget[target];
    }
    if (!settings.keepsAnything())
        return QString();
    if (alarm)
        return kReasonAlarm;
    // The test for > 0 comes first, since a modulo by 0 is undefined.
    if (settings.every > 0 && count % settings.every == 0)
        return kReasonSample;
    return QString();
}

bool WaveformKeeper::keepOrRemove(DataFileGuard &file, qint64 rowId, const QString &sacFile,
                                  const QString &reason, QString &error)
{
    if (reason.isEmpty())
        return file.removeIfUnchanged(error);
    const QByteArray folder = QFile::encodeName(settings.dir);
    // One descriptor serves the move, the sync and the deletions, so all of them act on the same
    // folder even if its path is renamed meanwhile.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        notArchived(sacFile, QString("cannot open the archive folder %1: %2")
                                 .arg(settings.dir, QString::fromLocal8Bit(std::strerror(errno))));
        return file.removeIfUnchanged(error);
    }
    QString name;
    bool gone = false;
    QString why;
    if (!moveIn(file, folderFd, rowId, sacFile, name, gone, why)) {
        ::close(folderFd);
        // The guard refused because the file is no longer the one that was read: it must not be
        // deleted either, so this path alone returns false here.
        if (gone) {
            error = why;
            return false;
        }
        notArchived(sacFile, why);
        return file.removeIfUnchanged(error);
    }
    // The move must be on disk before its record is: a record never names a missing file.
    ::fsync(folderFd);
    ArchiveEntry entry;
    entry.rowId = rowId;
    entry.name = name;
    entry.size = file.identity().size;
    entry.reason = reason;
    QList<ArchiveEntry> dropped;
    // By now the file has left the data directory. If the record fails, the moved file is deleted
    // from the archive, as nothing would count it against the budget, and the result is still
    // true.
    if (!recordArchivedFile(dbPath, entry, settings.bytes, dropped, why)) {
        notArchived(sacFile, QString("not recorded: %1").arg(why));
        ::unlinkat(folderFd, QFile::encodeName(name).constData(), 0);
    }
    for (const ArchiveEntry &e : dropped)
        dropFile(folderFd, e.name);
    ::close(folderFd);
    return true;
}

// Tries further names while the name is taken: for row 7 and a.sac, "7_a.sac", "7_1_a.sac" and so
// on up to "7_9_a.sac". Any other failure ends the loop, since another name would not cure it.
bool WaveformKeeper::moveIn(DataFileGuard &file, int folderFd, qint64 rowId, const QString &sacFile,
                            QString &name, bool &gone, QString &error)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = archiveName(rowId, sacFile, attempt);
        int errorNumber = 0;
        if (file.moveIfUnchanged(folderFd, QFile::encodeName(name), errorNumber, error))
            return true;
        // A failure with error number 0 is the guard's own refusal, not a failed system call.
        gone = errorNumber == 0;
        if (errorNumber != EEXIST)
            return false;
    }
    return false;
}

void WaveformKeeper::adoptUnrecorded()
{
    if (!settings.keepsAnything())
        return;
    QList<ArchiveEntry> found;
    const QFileInfoList files = QDir(settings.dir).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &info : files) {
        ArchiveEntry e;
        e.rowId = archiveNameRowId(info.fileName());
        // QDir::Files lists links to files as well, and size() would give the size of the link's
        // target.
        if (e.rowId == 0 || info.isSymLink())
            continue;
        e.name = info.fileName();
        e.size = info.size();
        found << e;
    }
    if (found.isEmpty())
        return;
    QList<ArchiveEntry> adopted, dropped;
    QString error;
    if (!adoptArchivedFiles(dbPath, found, settings.bytes, adopted, dropped, error)) {
        TORVO_LOG("Archive: files without a record not adopted: {}", error.toStdString());
        return;
    }
    const int fd =
        ::open(QFile::encodeName(settings.dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const ArchiveEntry &e : dropped)
        if (fd >= 0)
            dropFile(fd, e.name);
    if (fd >= 0)
        ::close(fd);
    if (!adopted.isEmpty())
        TORVO_LOG("Archive: {} kept files without a record adopted", adopted.size());
}

void WaveformKeeper::dropFile(int folderFd, const QString &name)
{
    // unlinkat follows slashes and ".." in a name, so a path has to be refused before the call.
    if (!isPlainEntryName(name)) {
        qWarning() << "Archived file not deleted: its record names no entry of the archive:"
                   << name;
        return;
    }
    // ENOENT is no failure here: the file is already gone, as wanted.
    if (::unlinkat(folderFd, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT)
        qWarning() << "Archived file not deleted:" << name << std::strerror(errno);
}
