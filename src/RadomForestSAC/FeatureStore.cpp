#include "FeatureStore.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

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

const char *const kDataDir = "/home/pi/TorvoZEL/stream/SAC";
const char *const kFeatureTable = "RamdomForestFeatureValue";
const char *const kInsertFeatureRow =
    "INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, x, y, z) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// The columns after the table name; one text for the feature table and every table like it.
#define TORVO_FEATURE_COLUMNS                                                                      \
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, "      \
    "target TEXT NOT NULL, Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT "  \
    "NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)"

const char *const kCreateTable =
    "CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue" TORVO_FEATURE_COLUMNS;

QString featureDbPath()
{
    return tableDbPath(kFeatureTable);
}

QString shortConnectionName(const char *pattern)
{
    return QString(pattern)
        .arg(static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId())))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

void applyConnectionSettings(QSqlDatabase &db)
{
    QSqlQuery settings(db);
    settings.exec("PRAGMA journal_mode=WAL;");
    // FULL, not NORMAL: a committed row must survive a power cut, because the caller deletes
    // the data file as soon as the insert returns.
    settings.exec("PRAGMA synchronous=FULL;");
    settings.exec("PRAGMA busy_timeout=3000;");
}

void CreatTable()
{
    const QString path = featureDbPath();
    if (QFile::exists(path))
        return;
    qDebug() << "Database not exists. Creating...";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "InitConnection");
        db.setDatabaseName(path);
        if (!db.open()) {
            qDebug() << "Create DB failed:" << db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(kCreateTable))
                qDebug() << "Create table error:" << query.lastError().text();
            else
                qDebug() << "Database and table created.";
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase("InitConnection");
}

bool execShortConn(const QString &sql, const QString &dbPath, const QVariantList &values,
                   QSqlError *error)
{
    const QString name = shortConnectionName("short_%1_%2");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            qWarning() << "open failed:" << db.lastError();
            if (error)
                *error = db.lastError();
        } else {
            applyConnectionSettings(db);
            QSqlQuery query(db);
            if (query.prepare(sql)) {
                for (const QVariant &v : values)
                    query.addBindValue(v);
                ok = query.exec();
            }
            if (!ok) {
                qWarning() << "SQL ERROR:" << query.lastError();
                if (error)
                    *error = query.lastError();
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// --- Stored rows: one writer per database, and the training read -------------------------

QString tableDbPath(const QString &table)
{
    return QString("%1/%2.db").arg(kDataDir, table);
}

QString createTableStatement(const QString &table)
{
    return QString("CREATE TABLE IF NOT EXISTS %1" TORVO_FEATURE_COLUMNS).arg(table);
}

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

// One long-lived connection on a thread of its own; analyses queue rows and wait for them.
class FeatureWriter
{
public:
    explicit FeatureWriter(const QString &dbPath, int serial)
        : m_path(dbPath), m_name(QString("feature_writer_%1").arg(serial))
    {
        // A plain thread: a Qt one would take an event dispatcher and its wake-up descriptor,
        // which the command server's descriptor reserve does not count.
        std::thread([this] { run(); }).detach();
    }

    bool store(const SACRecord &row, QString *error)
    {
        PendingRow pending;
        pending.values = {
            nonNull(row.StartTime), nonNull(row.EndTime), nonNull(row.target), row.Label,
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

    FeatureWriterStats stats() const
    {
        FeatureWriterStats s;
        s.waiting = m_waiting;
        s.opens = m_opens;
        s.commits = m_commits;
        s.busyRetries = m_busyRetries;
        s.largestBatch = m_largestBatch;
        return s;
    }

private:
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

    void run()
    {
        for (;;) {
            PendingRow *first = nullptr;
            m_queue.wait_dequeue(first);
            std::vector<PendingRow *> batch{first};
            takeWaiting(batch);
            process(batch, true);
        }
    }

    void takeWaiting(std::vector<PendingRow *> &batch)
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
    void process(std::vector<PendingRow *> batch, bool gather)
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
                ++m_commits;
                // A new database gets its journal with its first commit.
                if (!m_walKnown)
                    m_walKnown = identity(m_path + "-wal", m_walDev, m_walIno);
                for (PendingRow *row : batch)
                    answer(row, true);
                return;
            case Outcome::Busy:
            case Outcome::FileChanged:
                if (attempt.outcome == Outcome::Busy)
                    ++m_busyRetries;
                else
                    retire();
                failExpired(batch, attempt.error);
                if (batch.empty())
                    return;
                if (gather)
                    takeWaiting(batch);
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
            if (batch.size() > 1) {
                for (PendingRow *row : batch)
                    process({row}, false);
                return;
            }
            fail(batch.front(), "SQL ERROR:", attempt.error);
            // A constraint concerns the row alone, and a full disk passes once space is back
            // (closing would even free the journal's space and let the next row in on a disk
            // that is still full). Anything else (read-only or damaged file) gets a fresh
            // connection next time.
            const QString code = attempt.error.nativeErrorCode();
            if (code != "19" && code != "13")
                close();
            return;
        }
    }

    Attempt tryTransaction(const std::vector<PendingRow *> &batch)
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

    static Attempt classify(const QSqlError &error)
    {
        const QString code = error.nativeErrorCode();
        if (code == "5" || code == "6")
            return {Outcome::Busy, error};
        if (error.databaseText().contains("no such table"))
            return {Outcome::MissingTable, error};
        return {Outcome::Failed, error};
    }

    void failExpired(std::vector<PendingRow *> &batch, const QSqlError &error)
    {
        const Clock::time_point now = Clock::now();
        auto expired = [&](PendingRow *row) { return now - row->queued >= kBusyBudget; };
        for (PendingRow *row : batch)
            if (expired(row))
                fail(row, "SQL ERROR:", error);
        batch.erase(std::remove_if(batch.begin(), batch.end(), expired), batch.end());
    }

    void fail(PendingRow *row, const char *what, const QSqlError &error)
    {
        qWarning() << what << error;
        row->error = error.text();
        answer(row, false);
    }

    void answer(PendingRow *row, bool ok)
    {
        --m_waiting;
        row->outcome.set_value(ok); // the row's owner may return at once: not touched after
    }

    static bool identity(const QString &path, dev_t &dev, ino_t &ino)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        dev = st.st_dev;
        ino = st.st_ino;
        return true;
    }

    bool sameFile() const
    {
        dev_t dev;
        ino_t ino;
        return identity(m_path, dev, ino) && dev == m_dev && ino == m_ino;
    }

    // Ensures: true with the connection open on the file now at the path.
    bool ensureOpen(QSqlError &error)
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
    void retire()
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
    bool prepareInsert(QSqlError &error)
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

    void close()
    {
        m_open = false;
        m_insert.reset();
        if (m_db.isValid())
            m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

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

bool queryRecordsByLabel(const QString &dbPath, int label, QList<SACRecord> &records,
                         QString *error)
{
    records.clear();
    const QString name = shortConnectionName("rf_query_%1_%2");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            qDebug() << "Database open failed:" << db.lastError().text();
            if (error)
                *error = db.lastError().text();
        } else {
            applyConnectionSettings(db);
            QSqlQuery query(db);
            query.prepare("SELECT * FROM RamdomForestFeatureValue WHERE Label != ?");
            query.addBindValue(label);
            ok = query.exec();
            if (!ok) {
                qDebug() << "Query failed:" << query.lastError().text();
                if (error)
                    *error = query.lastError().text();
            } else {
                while (query.next()) {
                    SACRecord r;
                    r.StartTime = query.value("StartTime").toString();
                    r.EndTime = query.value("EndTime").toString();
                    r.target = query.value("target").toString();
                    r.Label = query.value("Label").toInt();
                    r.x = query.value("x").toString();
                    r.y = query.value("y").toString();
                    r.z = query.value("z").toString();
                    records.append(r);
                }
                // A read cut short (a damaged page) is a failure, not fewer rows.
                if (query.lastError().isValid()) {
                    ok = false;
                    records.clear();
                    qDebug() << "Query failed:" << query.lastError().text();
                    if (error)
                        *error = query.lastError().text();
                }
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
