// The single writer of each feature database: one connection on a thread of its own, rows
// that wait together committed in one transaction.

#include "FeatureStore.h"
#include "store/AlarmHistory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Short per attempt, so rows that arrive meanwhile join the next attempt.
constexpr int kWriterBusyTimeoutMs = 250;
constexpr size_t kMaxBatch = 1024;
// What checkpoints leave of the journal; the idle checkpoint empties it.
constexpr int kJournalSizeLimit = 1 << 20;
// Quiet this long before the journal is folded in: a checkpoint after every commit would write
// each row's pages twice, once into the journal and again into the database.
constexpr std::chrono::milliseconds kIdleBeforeCheckpoint{1000};

// Qt's SQL layer does not outlive the application object, and a writer woken by its idle timer
// while the process ends must not reach it then. Held during the idle checkpoint.
std::mutex g_exitGuard;
bool g_exiting = false;

void markExiting()
{
    std::lock_guard<std::mutex> lock(g_exitGuard);
    g_exiting = true;
}

struct PendingRow
{
    QVariantList values;
    QVariantList alarm; // kInsertAlarm's values after row_id; empty: no alarm decision
    Clock::time_point deadline;
    QString error;
    std::promise<bool> outcome;
};

enum class Outcome
{
    Committed,
    Busy,
    MissingTable,
    FileChanged,
    Failed
};

struct Attempt
{
    Outcome outcome;
    QSqlError error;
};

QString nonNull(const QString &text)
{
    // A null QString binds as SQL NULL, which the NOT NULL columns refuse.
    return text.isNull() ? QStringLiteral("") : text;
}

// A copy that shares no text with the caller's: the statement keeps its bound values until the
// next row, after the caller has dropped its own, and the two threads must not meet in one
// reference count.
QVariant ownCopy(const QVariant &value)
{
    if (value.type() != QVariant::String)
        return value;
    const QString text = value.toString();
    return QString(text.constData(), text.size());
}

Attempt classify(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    if (code == "5" || code == "6")
        return {Outcome::Busy, error};
    if (error.databaseText().contains("no such table"))
        return {Outcome::MissingTable, error};
    return {Outcome::Failed, error};
}

// Which file a name leads to; `known` false when there is none.
struct FileIdentity
{
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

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

// One long-lived connection on a thread of its own; analyses queue rows and wait for them.
class FeatureWriter
{
public:
    FeatureWriter(const QString &dbPath, int serial);
    // Ensures: true with the writer's thread running; false with the reason otherwise.
    bool start(QString &error);
    bool store(const SACRecord &row, const AlarmRecord *alarm, std::chrono::milliseconds budget,
               QString *error);
    FeatureWriterStats stats() const;

private:
    static void *thread(void *writer);
    void run();
    void takeWaiting(std::vector<PendingRow *> &batch);
    void process(std::vector<PendingRow *> batch, bool gather);
    void committed(const std::vector<PendingRow *> &batch);
    bool keepWaiting(std::vector<PendingRow *> &batch, const Attempt &attempt, bool gather);
    void failed(const std::vector<PendingRow *> &batch, const QSqlError &error);
    Attempt tryTransaction(const std::vector<PendingRow *> &batch);
    void failExpired(std::vector<PendingRow *> &batch, const QSqlError &error);
    void fail(PendingRow *row, const char *what, const QSqlError &error);
    void answer(PendingRow *row, bool ok);
    bool sameFile() const;
    bool sameJournal() const;
    void learnJournal();
    bool ensureOpen(QSqlError &error);
    bool checkpoint();
    void retire();
    bool prepareInsert(QSqlError &error);
    bool insertAlarm(const QVariant &rowId, const QVariantList &values, QSqlError &error);
    void close();

    const QString m_path;
    const QString m_name;
    moodycamel::BlockingConcurrentQueue<PendingRow *> m_queue;
    bool m_started = false; // under writersLock

    // Writer thread only.
    QSqlDatabase m_db;
    bool m_open = false;
    std::unique_ptr<QSqlQuery> m_insert;      // prepared on first use of a connection
    std::unique_ptr<QSqlQuery> m_alarmInsert; // prepared with the first alarm of a connection
    FileIdentity m_file;                      // the open file
    FileIdentity m_wal;                       // its journal files, once they exist
    FileIdentity m_shm;
    bool m_checkpointOwed = false; // commits since the journal was last emptied

    std::atomic<int> m_waiting{0};
    std::atomic<quint64> m_opens{0};
    std::atomic<quint64> m_commits{0};
    std::atomic<quint64> m_busyRetries{0};
    std::atomic<int> m_largestBatch{0};
};

FeatureWriter::FeatureWriter(const QString &dbPath, int serial)
    : m_path(dbPath), m_name(QString("feature_writer_%1").arg(serial))
{
}

// A plain thread: a Qt one would take an event dispatcher and its wake-up descriptor, which
// the command server's descriptor reserve does not count. pthread, not std::thread: a thread
// that cannot start is a result here, not an exception out of the analysis.
bool FeatureWriter::start(QString &error)
{
    if (m_started)
        return true;
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { qAddPostRoutine(markExiting); });
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t id;
        rc = pthread_create(&id, &attr, &FeatureWriter::thread, this);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    m_started = true;
    return true;
}

void *FeatureWriter::thread(void *writer)
{
    static_cast<FeatureWriter *>(writer)->run();
    return nullptr;
}

bool FeatureWriter::store(const SACRecord &row, const AlarmRecord *alarm,
                          std::chrono::milliseconds budget, QString *error)
{
    PendingRow pending;
    pending.values = {nonNull(row.StartTime), nonNull(row.EndTime), nonNull(row.target), row.Label,
                      nonNull(row.x),         nonNull(row.y),       nonNull(row.z)};
    if (alarm && alarm->present)
        pending.alarm =
            QVariantList{nonNull(row.target), nonNull(row.StartTime), nonNull(row.EndTime)} +
            alarm->decisionValues();
    pending.deadline = Clock::now() + budget;
    std::future<bool> outcome = pending.outcome.get_future();
    ++m_waiting;
    if (!m_queue.enqueue(&pending)) {
        // Nothing would ever answer it.
        --m_waiting;
        qWarning() << "Row not queued: out of memory";
        if (error)
            *error = QStringLiteral("out of memory");
        return false;
    }
    const bool ok = outcome.get();
    if (error)
        *error = pending.error;
    return ok;
}

FeatureWriterStats FeatureWriter::stats() const
{
    FeatureWriterStats s;
    s.waiting = m_waiting;
    s.opens = m_opens;
    s.commits = m_commits;
    s.busyRetries = m_busyRetries;
    s.largestBatch = m_largestBatch;
    return s;
}

void FeatureWriter::run()
{
    for (;;) {
        PendingRow *first = nullptr;
        if (!m_checkpointOwed) {
            m_queue.wait_dequeue(first);
        } else if (!m_queue.wait_dequeue_timed(first, kIdleBeforeCheckpoint)) {
            std::lock_guard<std::mutex> lock(g_exitGuard);
            m_checkpointOwed = !g_exiting && !checkpoint();
            continue;
        }
        std::vector<PendingRow *> batch{first};
        takeWaiting(batch);
        process(batch, true);
    }
}

void FeatureWriter::takeWaiting(std::vector<PendingRow *> &batch)
{
    PendingRow *more[64];
    while (batch.size() < kMaxBatch) {
        const size_t n =
            m_queue.try_dequeue_bulk(more, std::min<size_t>(64, kMaxBatch - batch.size()));
        if (n == 0)
            break;
        batch.insert(batch.end(), more, more + n);
    }
}

// Commits `batch` or answers each row with its own failure. `gather`: rows that arrive
// while the database is locked join the batch.
void FeatureWriter::process(std::vector<PendingRow *> batch, bool gather)
{
    bool tableRetried = false;
    for (;;) {
        QSqlError openError;
        if (!ensureOpen(openError)) {
            for (PendingRow *row : batch)
                fail(row, "open failed:", openError);
            return;
        }
        m_largestBatch = std::max<int>(m_largestBatch, int(batch.size()));
        const Attempt attempt = tryTransaction(batch);
        switch (attempt.outcome) {
        case Outcome::Committed:
            committed(batch);
            return;
        case Outcome::Busy:
        case Outcome::FileChanged:
            if (!keepWaiting(batch, attempt, gather))
                return;
            continue;
        case Outcome::MissingTable:
            // Dropped since the insert was prepared: the next attempt creates it again.
            m_insert.reset();
            if (!tableRetried) {
                tableRetried = true;
                continue;
            }
            break;
        case Outcome::Failed:
            break;
        }
        failed(batch, attempt.error);
        return;
    }
}

void FeatureWriter::committed(const std::vector<PendingRow *> &batch)
{
    ++m_commits;
    m_checkpointOwed = true;
    learnJournal();
    for (PendingRow *row : batch)
        answer(row, true);
}

// Ensures: false when no row of `batch` is left to try again.
bool FeatureWriter::keepWaiting(std::vector<PendingRow *> &batch, const Attempt &attempt,
                                bool gather)
{
    if (attempt.outcome == Outcome::Busy)
        ++m_busyRetries;
    else
        retire();
    failExpired(batch, attempt.error);
    if (batch.empty())
        return false;
    if (gather)
        takeWaiting(batch);
    return true;
}

// A batch that failed is tried row by row, so one bad row fails alone.
void FeatureWriter::failed(const std::vector<PendingRow *> &batch, const QSqlError &error)
{
    if (batch.size() > 1) {
        for (PendingRow *row : batch)
            process({row}, false);
        return;
    }
    fail(batch.front(), "SQL ERROR:", error);
    // A constraint concerns the row alone, and a full disk passes once space is back
    // (closing would even free the journal's space and let the next row in on a disk
    // that is still full). Anything else (read-only or damaged file) gets a fresh
    // connection next time.
    const QString code = error.nativeErrorCode();
    if (code != "19" && code != "13")
        close();
}

Attempt FeatureWriter::tryTransaction(const std::vector<PendingRow *> &batch)
{
    QSqlQuery control(m_db);
    if (!control.exec("BEGIN IMMEDIATE"))
        return classify(control.lastError());
    // What the first alarm of a connection did to the schema goes with the rest: done again.
    const auto rollback = [&] {
        control.exec("ROLLBACK");
        m_alarmInsert.reset();
    };
    QSqlError prepareError;
    if (!m_insert && !prepareInsert(prepareError)) {
        rollback();
        return classify(prepareError);
    }
    for (PendingRow *row : batch) {
        for (int i = 0; i < row->values.size(); ++i)
            m_insert->bindValue(i, ownCopy(row->values.at(i)));
        const bool ok = m_insert->exec();
        const QSqlError error = m_insert->lastError();
        const QVariant rowId = m_insert->lastInsertId();
        m_insert->finish();
        QSqlError alarmError;
        if (!ok || (!row->alarm.isEmpty() && !insertAlarm(rowId, row->alarm, alarmError))) {
            rollback();
            return classify(ok ? alarmError : error);
        }
    }
    // Never commit into a file that is gone or replaced, the journal included: those rows
    // would be lost with it. Checked last, so the window before COMMIT is as short as it gets.
    if (!sameFile() || !sameJournal()) {
        rollback();
        return {Outcome::FileChanged, QSqlError()};
    }
    if (!control.exec("COMMIT")) {
        const QSqlError error = control.lastError();
        rollback();
        return classify(error);
    }
    return {Outcome::Committed, QSqlError()};
}

// Answers last: the owner of an answered row may return at once and take the row with it.
void FeatureWriter::failExpired(std::vector<PendingRow *> &batch, const QSqlError &error)
{
    const Clock::time_point now = Clock::now();
    const auto kept = std::stable_partition(
        batch.begin(), batch.end(), [&](const PendingRow *row) { return now < row->deadline; });
    const std::vector<PendingRow *> expired(kept, batch.end());
    batch.erase(kept, batch.end());
    for (PendingRow *row : expired)
        fail(row, "SQL ERROR:", error);
}

void FeatureWriter::fail(PendingRow *row, const char *what, const QSqlError &error)
{
    qWarning() << what << error;
    row->error = error.text();
    answer(row, false);
}

void FeatureWriter::answer(PendingRow *row, bool ok)
{
    --m_waiting;
    row->outcome.set_value(ok); // the row's owner may return at once: not touched after
}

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

// Folds the journal into the database and empties it, so it does not grow with every burst.
// No wait for readers: a reader in the way only postpones it to the next quiet spell.
// Ensures: true when the journal was emptied (or there is no connection to do it on).
bool FeatureWriter::checkpoint()
{
    if (!m_open)
        return true;
    QSqlQuery checkpoint(m_db);
    checkpoint.exec("PRAGMA busy_timeout=0;");
    const bool done = checkpoint.exec("PRAGMA wal_checkpoint(TRUNCATE);") && checkpoint.next() &&
                      checkpoint.value(0).toInt() == 0;
    checkpoint.finish();
    checkpoint.exec(QString("PRAGMA busy_timeout=%1;").arg(kWriterBusyTimeoutMs));
    return done;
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

// Requires: inside the writer's transaction, so the history's table comes with its first entry.
bool FeatureWriter::insertAlarm(const QVariant &rowId, const QVariantList &values, QSqlError &error)
{
    if (!m_alarmInsert) {
        // Once per connection: a database of an earlier version loses its extra index here.
        QSqlQuery create(m_db);
        m_alarmInsert.reset(new QSqlQuery(m_db));
        if (!create.exec(kCreateAlarmTable) || !create.exec(kCreateAlarmIndex) ||
            !create.exec(kDropAlarmTargetIndex) || !m_alarmInsert->prepare(kInsertAlarm)) {
            error = create.lastError().isValid() ? create.lastError() : m_alarmInsert->lastError();
            m_alarmInsert.reset();
            return false;
        }
    }
    m_alarmInsert->bindValue(0, rowId);
    for (int i = 0; i < values.size(); ++i)
        m_alarmInsert->bindValue(i + 1, ownCopy(values.at(i)));
    const bool ok = m_alarmInsert->exec();
    if (!ok)
        error = m_alarmInsert->lastError();
    m_alarmInsert->finish();
    return ok;
}

// Requires: inside the writer's transaction, so a table created here comes with its rows.
bool FeatureWriter::prepareInsert(QSqlError &error)
{
    m_insert.reset(new QSqlQuery(m_db));
    if (m_insert->prepare(kInsertFeatureRow))
        return true;
    {
        QSqlQuery create(m_db);
        if (!create.exec(kCreateTable))
            error = create.lastError();
        else if (m_insert->prepare(kInsertFeatureRow))
            return true;
        else
            error = m_insert->lastError();
    }
    m_insert.reset();
    return false;
}

void FeatureWriter::close()
{
    m_open = false;
    m_insert.reset();
    m_alarmInsert.reset();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

std::mutex writersLock;
QHash<QString, FeatureWriter *> &writers()
{
    static QHash<QString, FeatureWriter *> *all = new QHash<QString, FeatureWriter *>;
    return *all;
}

// Never stopped: analyses may run until the end. A writer whose thread could not start is
// tried again with the next row.
FeatureWriter *startedWriter(const QString &dbPath, QString &error)
{
    std::lock_guard<std::mutex> lock(writersLock);
    FeatureWriter *&writer = writers()[dbPath];
    if (!writer)
        writer = new FeatureWriter(dbPath, writers().size());
    if (writer->start(error))
        return writer;
    qWarning() << "Feature writer not started:" << error;
    return nullptr;
}

} // namespace

bool startFeatureWriter(const QString &dbPath, QString *error)
{
    QString reason;
    if (startedWriter(dbPath, reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

namespace {

bool storeRow(const QString &dbPath, const SACRecord &row, const AlarmRecord *alarm,
              std::chrono::milliseconds budget, QString *error)
{
    QString reason;
    FeatureWriter *writer = startedWriter(dbPath, reason);
    if (!writer) {
        if (error)
            *error = reason;
        return false;
    }
    return writer->store(row, alarm, budget, error);
}

} // namespace

bool insertFeatureRow(const QString &dbPath, const SACRecord &row, QString *error,
                      std::chrono::milliseconds budget)
{
    return storeRow(dbPath, row, nullptr, budget, error);
}

bool insertAnalysedRow(const QString &dbPath, const SACRecord &row, const AlarmRecord &alarm,
                       QString *error)
{
    return storeRow(dbPath, row, &alarm, std::chrono::seconds(30), error);
}

FeatureWriterStats featureWriterStats(const QString &dbPath)
{
    std::lock_guard<std::mutex> lock(writersLock);
    const FeatureWriter *writer = writers().value(dbPath);
    return writer ? writer->stats() : FeatureWriterStats();
}
