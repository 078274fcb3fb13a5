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

// --- Reading and labelling rows from outside the service (the keeper's tool) -------------------

#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

const int kToolBusyTimeoutMs = 10000;

namespace {

const char *const kToolColumns = "id, StartTime, EndTime, target, Label, x, y, z, created_at";

// Adds a connection on open and removes it when it goes out of scope; queries on it must be
// declared after it so they are gone first.
class ToolConnection
{
public:
    explicit ToolConnection(const QString &dbPath) : path(dbPath)
    {
        static std::atomic<unsigned> serial{0};
        name = shortConnectionName("tool_%1_%2") + QString("_%1").arg(serial++);
    }
    ~ToolConnection()
    {
        if (db.isOpen())
            db.close();
        db = QSqlDatabase();
        if (added)
            QSqlDatabase::removeDatabase(name);
    }
    ToolConnection(const ToolConnection &) = delete;
    ToolConnection &operator=(const ToolConnection &) = delete;

    // Ensures: true with the database open and holding the feature table.
    bool open(bool writable, QString &error)
    {
        const QFileInfo info(path);
        if (!info.exists()) {
            error = QString("no feature database at %1").arg(path);
            return false;
        }
        if (!info.isFile()) {
            error = QString("feature database %1 is not a file").arg(path);
            return false;
        }
        if (!info.isReadable() || (writable && !info.isWritable())) {
            error = QString("cannot %1 feature database %2: permission denied")
                        .arg(writable ? "write" : "read", path);
            return false;
        }
        db = QSqlDatabase::addDatabase("QSQLITE", name);
        added = true;
        QString options = QString("QSQLITE_BUSY_TIMEOUT=%1").arg(kToolBusyTimeoutMs);
        if (writable) {
            // mode=rw opens an existing file only, so a vanished database is not recreated.
            db.setDatabaseName(
                QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                "?mode=rw");
            options += ";QSQLITE_OPEN_URI";
        } else {
            db.setDatabaseName(info.absoluteFilePath());
            options += ";QSQLITE_OPEN_READONLY";
        }
        db.setConnectOptions(options);
        if (!db.open()) {
            error = QString("cannot open feature database %1: %2").arg(path, db.lastError().text());
            return false;
        }
        if (!writable) {
            // Whole-table passes read the pages in place instead of copying each one.
            QSqlQuery map(db);
            map.exec("PRAGMA mmap_size=1073741824");
        }
        QSqlQuery probe(db);
        if (!run(probe, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                 {QString(kFeatureTable)}, "reading the table list", error))
            return false;
        if (!probe.next()) {
            error = QString("feature database %1 has no table %2").arg(path, kFeatureTable);
            return false;
        }
        return true;
    }

    // Prepares `sql`, binds `values` in order and runs it; error names `what` and the file.
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, const char *what,
             QString &error)
    {
        bool ok = query.prepare(sql);
        if (ok) {
            for (const QVariant &v : values)
                query.addBindValue(v);
            ok = query.exec();
        }
        if (!ok)
            error = QString("%1 failed on %2: %3")
                        .arg(what, path,
                             query.lastError().databaseText().isEmpty()
                                 ? query.lastError().text()
                                 : query.lastError().databaseText());
        return ok;
    }

    // Runs `sql` with `values` bound and calls `row` for every result row until it returns
    // false. Uses the connection's own SQLite handle: Qt's driver would hand every text over as
    // UTF-16 in a fresh variant, which costs seconds over a million rows.
    bool stream(const QString &sql, const QVariantList &values,
                const std::function<bool(sqlite3_stmt *)> &row, const char *what, QString &error)
    {
        const QVariant handle = db.driver()->handle();
        sqlite3 *sqlite = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                              ? *static_cast<sqlite3 *const *>(handle.constData())
                              : nullptr;
        if (!sqlite) {
            error = QString("%1 failed on %2: no SQLite handle").arg(what, path);
            return false;
        }
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(sqlite, text.constData(), text.size(), &stmt, nullptr);
        for (int i = 0; rc == SQLITE_OK && i < values.size(); ++i) {
            const QVariant &v = values[i];
            if (v.type() == QVariant::Double) {
                rc = sqlite3_bind_double(stmt, i + 1, v.toDouble());
            } else if (v.type() == QVariant::LongLong || v.type() == QVariant::Int) {
                rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
            } else {
                const QByteArray bytes = v.toString().toUtf8();
                rc = sqlite3_bind_text(stmt, i + 1, bytes.constData(), bytes.size(),
                                       SQLITE_TRANSIENT);
            }
        }
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && !row(stmt))
                rc = SQLITE_DONE;
        }
        const bool ok = rc == SQLITE_DONE;
        if (!ok)
            error = QString("%1 failed on %2: %3").arg(what, path, sqlite3_errmsg(sqlite));
        sqlite3_finalize(stmt);
        return ok;
    }

    QSqlDatabase db;

private:
    QString path;
    QString name;
    bool added = false;
};

// The text of a result column, pointing into SQLite's buffer until the next step.
QByteArray columnBytes(sqlite3_stmt *stmt, int column)
{
    const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QByteArray::fromRawData(bytes ? bytes : "", sqlite3_column_bytes(stmt, column));
}

QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << "?";
    return marks.join(", ");
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// " WHERE ..." (or empty) with its values in placeholder order.
QString whereClause(const RowFilter &f, QVariantList &values)
{
    QStringList parts;
    if (!f.ids.isEmpty()) {
        parts << QString("id IN (%1)").arg(placeholders(f.ids.size()));
        for (qint64 id : f.ids)
            values << id;
    }
    if (!f.targets.isEmpty()) {
        parts << QString("target IN (%1)").arg(placeholders(f.targets.size()));
        for (const QString &t : f.targets)
            values << t;
    }
    // Peers send identifiers as they like: epoch seconds compare as numbers, other texts
    // (ISO times) as texts, where an upper bound names a prefix ("2026-12-20" takes that day).
    if (!f.startFrom.isEmpty()) {
        if (isNumber(f.startFrom)) {
            parts << "CAST(StartTime AS REAL) >= ?";
            values << f.startFrom.toDouble();
        } else {
            parts << "StartTime >= ?";
            values << f.startFrom;
        }
    }
    if (!f.startTo.isEmpty()) {
        if (isNumber(f.startTo)) {
            parts << "CAST(StartTime AS REAL) <= ?";
            values << f.startTo.toDouble();
        } else {
            parts << "substr(StartTime, 1, length(?)) <= ?";
            values << f.startTo << f.startTo;
        }
    }
    if (!f.createdFrom.isEmpty()) {
        parts << "created_at >= ?";
        values << f.createdFrom;
    }
    if (!f.createdTo.isEmpty()) {
        parts << "substr(created_at, 1, length(?)) <= ?";
        values << f.createdTo << f.createdTo;
    }
    if (f.label >= 0) {
        parts << "Label = ?";
        values << f.label;
    }
    return parts.isEmpty() ? QString() : " WHERE " + parts.join(" AND ");
}

// The chosen rows with every column, in id order.
QString selection(const RowFilter &f, QVariantList &values)
{
    const QString where = whereClause(f, values);
    if (f.limit <= 0)
        return QString("SELECT %1 FROM %2%3 ORDER BY id").arg(kToolColumns, kFeatureTable, where);
    values << f.limit;
    if (!f.latest)
        return QString("SELECT %1 FROM %2%3 ORDER BY id LIMIT ?")
            .arg(kToolColumns, kFeatureTable, where);
    return QString("SELECT * FROM (SELECT %1 FROM %2%3 ORDER BY id DESC LIMIT ?) ORDER BY id")
        .arg(kToolColumns, kFeatureTable, where);
}

} // namespace

bool forEachFeatureRow(const QString &dbPath, const RowFilter &filter,
                       const std::function<bool(const FeatureRow &)> &visit, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    QVariantList values;
    const QString sql = selection(filter, values);
    FeatureRow row;
    const bool ok = conn.stream(
        sql, values,
        [&](sqlite3_stmt *stmt) {
            row.id = sqlite3_column_int64(stmt, 0);
            row.StartTime = columnBytes(stmt, 1);
            row.EndTime = columnBytes(stmt, 2);
            row.target = columnBytes(stmt, 3);
            row.Label = sqlite3_column_int(stmt, 4);
            row.x = columnBytes(stmt, 5);
            row.y = columnBytes(stmt, 6);
            row.z = columnBytes(stmt, 7);
            row.created_at = columnBytes(stmt, 8);
            return visit(row);
        },
        "reading rows", error);
    row = FeatureRow(); // no view outlives the statement
    return ok;
}

bool measureFeatureRows(const QString &dbPath, const RowFilter &filter, FeatureRowExtent &extent,
                        QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    QVariantList values;
    // Straight from the table when no limit applies: a subquery would be materialised first.
    const QString source = filter.limit > 0 ? "(" + selection(filter, values) + ")"
                                            : kFeatureTable + whereClause(filter, values);
    const QString sql =
        QString("SELECT COUNT(*), MAX(id), MAX(LENGTH(StartTime)), "
                "MAX(LENGTH(EndTime)), MAX(LENGTH(target)), "
                "MAX(LENGTH(created_at)), MAX(MAX(LENGTH(x), LENGTH(y), LENGTH(z))) "
                "FROM %1")
            .arg(source);
    QSqlQuery query(conn.db);
    if (!conn.run(query, sql, values, "counting rows", error) || !query.next())
        return false;
    extent.rows = query.value(0).toLongLong();
    extent.maxId = query.value(1).toLongLong();
    extent.startTime = query.value(2).toInt();
    extent.endTime = query.value(3).toInt();
    extent.target = query.value(4).toInt();
    extent.createdAt = query.value(5).toInt();
    extent.features = query.value(6).toInt();
    return true;
}

bool summarizeFeatureTable(const QString &dbPath, FeatureTableSummary &summary, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    // One pass, counted here: SQLite's GROUP BY would sort the whole table first, without an
    // index that the tool must not add to the service's database.
    QHash<QByteArray, qint64> perTarget;
    QMap<int, qint64> perLabel;
    QByteArray first, last;
    qint64 rows = 0;
    const bool ok = conn.stream(
        QString("SELECT target, Label, created_at FROM %1").arg(kFeatureTable), {},
        [&](sqlite3_stmt *stmt) {
            ++rows;
            const QByteArray target = columnBytes(stmt, 0);
            auto it = perTarget.find(target);
            if (it == perTarget.end())
                perTarget.insert(QByteArray(target.constData(), target.size()), 1);
            else
                ++*it;
            ++perLabel[sqlite3_column_int(stmt, 1)];
            if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
                const QByteArray created = columnBytes(stmt, 2);
                if (first.isNull() || created < first)
                    first = QByteArray(created.constData(), created.size());
                if (last.isNull() || created > last)
                    last = QByteArray(created.constData(), created.size());
            }
            return true;
        },
        "counting rows", error);
    if (!ok)
        return false;
    summary = FeatureTableSummary();
    summary.rows = rows;
    summary.perLabel = perLabel;
    for (auto it = perTarget.cbegin(); it != perTarget.cend(); ++it)
        summary.perTarget.insert(QString::fromUtf8(it.key()), it.value());
    summary.firstCreated = QString::fromUtf8(first);
    summary.lastCreated = QString::fromUtf8(last);
    return true;
}

bool findMissingTargets(const QString &dbPath, const QStringList &targets, QStringList &missing,
                        QString &error)
{
    missing.clear();
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    for (const QString &t : targets) {
        QSqlQuery query(conn.db);
        if (!conn.run(query,
                      QString("SELECT 1 FROM %1 WHERE target = ? LIMIT 1").arg(kFeatureTable), {t},
                      "looking up a target", error))
            return false;
        if (!query.next())
            missing << t;
    }
    return true;
}

bool setFeatureLabels(const QString &dbPath, const RowFilter &filter, int label, qint64 &matched,
                      qint64 &changed, QString &error, QList<qint64> *absentIds)
{
    matched = changed = 0;
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // IMMEDIATE takes the write lock first (waiting out the service's inserts), so the rows
    // counted are the rows changed.
    if (!conn.run(query, "BEGIN IMMEDIATE", {}, "starting the update", error))
        return false;
    auto rollback = [&] {
        QSqlQuery end(conn.db);
        end.exec("ROLLBACK");
        return false;
    };
    if (!filter.ids.isEmpty()) {
        QVariantList values;
        for (qint64 id : filter.ids)
            values << id;
        if (!conn.run(query,
                      QString("SELECT id FROM %1 WHERE id IN (%2)")
                          .arg(kFeatureTable, placeholders(filter.ids.size())),
                      values, "looking up ids", error))
            return rollback();
        QList<qint64> found;
        while (query.next())
            found << query.value(0).toLongLong();
        QStringList absent;
        for (qint64 id : filter.ids)
            if (!found.contains(id) && !absent.contains(QString::number(id))) {
                absent << QString::number(id);
                if (absentIds)
                    absentIds->append(id);
            }
        if (!absent.isEmpty()) {
            error = QString("no row with id %1 in %2").arg(absent.join(", "), dbPath);
            return rollback();
        }
    }
    QVariantList values;
    const QString chosen = selection(filter, values);
    QVariantList whereValues;
    const QString where = whereClause(filter, whereValues);
    const bool limited = filter.limit > 0;
    if (!conn.run(query,
                  limited ? QString("SELECT COUNT(*) FROM (%1)").arg(chosen)
                          : QString("SELECT COUNT(*) FROM %1%2").arg(kFeatureTable, where),
                  limited ? values : whereValues, "counting rows", error) ||
        !query.next())
        return rollback();
    matched = query.value(0).toLongLong();
    QVariantList update{label, label};
    QString sql;
    if (limited) {
        update += values;
        sql = QString("UPDATE %1 SET Label = ? WHERE Label != ? AND id IN (SELECT id FROM (%2))")
                  .arg(kFeatureTable, chosen);
    } else {
        update += whereValues;
        sql = QString("UPDATE %1 SET Label = ? WHERE Label != ?%2")
                  .arg(kFeatureTable,
                       where.isEmpty() ? where : " AND " + where.mid(int(strlen(" WHERE "))));
    }
    if (!conn.run(query, sql, update, "updating labels", error))
        return rollback();
    changed = query.numRowsAffected();
    if (!conn.run(query, "COMMIT", {}, "committing the update", error)) {
        changed = 0;
        return rollback();
    }
    return true;
}
