// The writer's connection and its watch on the file and journal files at its path: opened
// on the file now there, left when either is replaced or gone.

#include "store/FeatureWriter.h"

#include <QFile>
#include <QSqlQuery>

#include <sys/stat.h>
#include <unistd.h>

namespace feature_writer {

namespace {

// What checkpoints leave of the journal; the idle checkpoint empties it.
constexpr int kJournalSizeLimit = 1 << 20;

FileIdentity identity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino};
}

bool operator==(const FileIdentity &a, const FileIdentity &b)
{
    return a.known == b.known && a.dev == b.dev && a.ino == b.ino;
}

} // namespace

bool FeatureWriter::sameFile() const
{
    const FileIdentity now = identity(m_path);
    return now.known && now == m_file;
}

// SQLite goes on writing into journal files it has open, even once they are unlinked; what
// it commits there is lost for everyone else and at the next stop.
bool FeatureWriter::sameJournal() const
{
    return (!m_wal.known || identity(m_path + "-wal") == m_wal) &&
           (!m_shm.known || identity(m_path + "-shm") == m_shm);
}

// A new database gets its journal files with its first commit.
void FeatureWriter::learnJournal()
{
    if (!m_wal.known)
        m_wal = identity(m_path + "-wal");
    if (!m_shm.known)
        m_shm = identity(m_path + "-shm");
}

// Ensures: true with the connection open on the file now at the path.
bool FeatureWriter::ensureOpen(QSqlError &error)
{
    if (m_open && (!sameFile() || !sameJournal()))
        retire();
    if (m_open)
        return true;
    ++m_opens;
    m_db = QSqlDatabase::addDatabase("QSQLITE", m_name);
    m_db.setDatabaseName(m_path);
    const bool opened = m_db.open();
    m_file = identity(m_path); // opening may create the file
    if (!opened || !m_file.known) {
        error = m_db.lastError();
        close();
        return false;
    }
    QSqlQuery settings(m_db);
    settings.exec(QString("PRAGMA busy_timeout=%1;").arg(kWriterBusyTimeoutMs));
    settings.exec("PRAGMA journal_mode=WAL;");
    // FULL: the caller deletes the data file as soon as its row is reported stored.
    settings.exec("PRAGMA synchronous=FULL;");
    settings.exec(QString("PRAGMA journal_size_limit=%1;").arg(kJournalSizeLimit));
    m_wal = FileIdentity();
    m_shm = FileIdentity();
    learnJournal();
    m_open = true;
    return true;
}

// Leaves a file, or journal files, no longer the ones at the path. What was committed goes
// into the database file first: the file still at the path when only its journal went, the
// old one otherwise. SQLite keeps the journal of a moved or deleted file where it is, and the
// next file at the path would read it as its own: it goes when it is still ours.
void FeatureWriter::retire()
{
    if (m_open)
        QSqlQuery(m_db).exec("PRAGMA wal_checkpoint(TRUNCATE);");
    const QString wal = m_path + "-wal";
    const QString shm = m_path + "-shm";
    const bool walOurs = m_wal.known && identity(wal) == m_wal;
    const bool shmOurs = m_shm.known && identity(shm) == m_shm;
    QString stale;
    if (m_open && !sameFile() && walOurs)
        stale = wal;
    else if (m_open && sameFile() && !walOurs && shmOurs)
        stale = shm; // the index of a journal that is gone: the next connection builds a new one
    close();
    if (!stale.isEmpty())
        ::unlink(QFile::encodeName(stale).constData());
}

void FeatureWriter::close()
{
    m_open = false;
    m_insert.reset();
    m_alarmInsert.reset();
    m_measureInsert.reset();
    m_physicalColumns = false;
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

} // namespace feature_writer
