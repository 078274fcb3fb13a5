// The single writer of each feature database: one connection on a thread of its own, rows
// that wait together committed in one transaction.

#include "FeatureStore.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// A keeper's transaction left open must neither fail rows at the first lock nor stall them
// for good.
constexpr auto kBusyBudget = std::chrono::seconds(30);
// Short per attempt, so rows that arrive meanwhile join the next attempt.
constexpr int kWriterBusyTimeoutMs = 250;
constexpr size_t kMaxBatch = 1024;

struct PendingRow
{
    QVariantList values;
    Clock::time_point queued;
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

bool identity(const QString &path, dev_t &dev, ino_t &ino)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

// One long-lived connection on a thread of its own; analyses queue rows and wait for them.
class FeatureWriter
{
public:
    FeatureWriter(const QString &dbPath, int serial);
    bool store(const SACRecord &row, QString *error);
    FeatureWriterStats stats() const;

private:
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
    bool ensureOpen(QSqlError &error);
    void retire();
    bool prepareInsert(QSqlError &error);
    void close();

    const QString m_path;
    const QString m_name;
    moodycamel::BlockingConcurrentQueue<PendingRow *> m_queue;

    // Writer thread only.
    QSqlDatabase m_db;
    bool m_open = false;
    std::unique_ptr<QSqlQuery> m_insert; // prepared on first use of a connection
    dev_t m_dev = 0;                     // the open file
    ino_t m_ino = 0;
    bool m_walKnown = false; // its journal, when it has one
    dev_t m_walDev = 0;
    ino_t m_walIno = 0;

    std::atomic<int> m_waiting{0};
    std::atomic<quint64> m_opens{0};
    std::atomic<quint64> m_commits{0};
    std::atomic<quint64> m_busyRetries{0};
    std::atomic<int> m_largestBatch{0};
};

FeatureWriter::FeatureWriter(const QString &dbPath, int serial)
    : m_path(dbPath), m_name(QString("feature_writer_%1").arg(serial))
{
    // A plain thread: a Qt one would take an event dispatcher and its wake-up descriptor,
    // which the command server's descriptor reserve does not count.
    std::thread([this] { run(); }).detach();
}

bool FeatureWriter::store(const SACRecord &row, QString *error)
{
    PendingRow pending;
    pending.values = {nonNull(row.StartTime), nonNull(row.EndTime), nonNull(row.target), row.Label,
                      nonNull(row.x),         nonNull(row.y),       nonNull(row.z)};
    pending.queued = Clock::now();
    std::future<bool> outcome = pending.outcome.get_future();
    ++m_waiting;
    m_queue.enqueue(&pending);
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
        m_queue.wait_dequeue(first);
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
    // A new database gets its journal with its first commit.
    if (!m_walKnown)
        m_walKnown = identity(m_path + "-wal", m_walDev, m_walIno);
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
    QSqlError prepareError;
    if (!m_insert && !prepareInsert(prepareError)) {
        control.exec("ROLLBACK");
        return classify(prepareError);
    }
    for (PendingRow *row : batch) {
        for (int i = 0; i < row->values.size(); ++i)
            m_insert->bindValue(i, ownCopy(row->values.at(i)));
        const bool ok = m_insert->exec();
        const QSqlError error = m_insert->lastError();
        m_insert->finish();
        if (!ok) {
            control.exec("ROLLBACK");
            return classify(error);
        }
    }
    // Never commit into a file that is gone or replaced: those rows would be lost with it.
    if (!sameFile()) {
        control.exec("ROLLBACK");
        return {Outcome::FileChanged, QSqlError()};
    }
    if (!control.exec("COMMIT")) {
        const QSqlError error = control.lastError();
        control.exec("ROLLBACK");
        return classify(error);
    }
    return {Outcome::Committed, QSqlError()};
}

void FeatureWriter::failExpired(std::vector<PendingRow *> &batch, const QSqlError &error)
{
    const Clock::time_point now = Clock::now();
    auto expired = [&](PendingRow *row) { return now - row->queued >= kBusyBudget; };
    for (PendingRow *row : batch)
        if (expired(row))
            fail(row, "SQL ERROR:", error);
    batch.erase(std::remove_if(batch.begin(), batch.end(), expired), batch.end());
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
    dev_t dev;
    ino_t ino;
    return identity(m_path, dev, ino) && dev == m_dev && ino == m_ino;
}

// Ensures: true with the connection open on the file now at the path.
bool FeatureWriter::ensureOpen(QSqlError &error)
{
    if (m_open && !sameFile())
        retire();
    if (m_open)
        return true;
    ++m_opens;
    m_db = QSqlDatabase::addDatabase("QSQLITE", m_name);
    m_db.setDatabaseName(m_path);
    if (!m_db.open() || !identity(m_path, m_dev, m_ino)) {
        error = m_db.lastError();
        close();
        return false;
    }
    QSqlQuery settings(m_db);
    settings.exec(QString("PRAGMA busy_timeout=%1;").arg(kWriterBusyTimeoutMs));
    settings.exec("PRAGMA journal_mode=WAL;");
    // FULL: the caller deletes the data file as soon as its row is reported stored.
    settings.exec("PRAGMA synchronous=FULL;");
    m_walKnown = identity(m_path + "-wal", m_walDev, m_walIno);
    m_open = true;
    return true;
}

// Leaves a file that is no longer the one at the path. SQLite keeps the journal of a moved
// or deleted file where it is, and the next file at the path would read it as its own:
// fold it into the old file first, and remove it when it is still ours.
void FeatureWriter::retire()
{
    if (m_open)
        QSqlQuery(m_db).exec("PRAGMA wal_checkpoint(TRUNCATE);");
    dev_t dev;
    ino_t ino;
    const QString wal = m_path + "-wal";
    const bool ours =
        m_open && m_walKnown && identity(wal, dev, ino) && dev == m_walDev && ino == m_walIno;
    close();
    if (ours)
        ::unlink(QFile::encodeName(wal).constData());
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
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

std::mutex writersLock;

// Started with the first row of its database, never stopped: analyses may run until the end.
FeatureWriter *writerFor(const QString &dbPath, bool create)
{
    static QHash<QString, FeatureWriter *> *writers = new QHash<QString, FeatureWriter *>;
    std::lock_guard<std::mutex> lock(writersLock);
    FeatureWriter *&writer = (*writers)[dbPath];
    if (!writer && create)
        writer = new FeatureWriter(dbPath, writers->size());
    return writer;
}

} // namespace

bool insertFeatureRow(const QString &dbPath, const SACRecord &row, QString *error)
{
    return writerFor(dbPath, true)->store(row, error);
}

FeatureWriterStats featureWriterStats(const QString &dbPath)
{
    const FeatureWriter *writer = writerFor(dbPath, false);
    return writer ? writer->stats() : FeatureWriterStats();
}
