#pragma once
// The writer of one feature database, shared by the writer's own sources only; callers use the
// calls in store/FeatureStore.h.

#include "store/BaselineTable.h"
#include "store/FeatureStore.h"
#include "store/MeasureStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace feature_writer {

using Clock = std::chrono::steady_clock;
// Short per attempt, so rows that arrive meanwhile join the next attempt.
constexpr int kWriterBusyTimeoutMs = 250;

struct PendingRow
{
    QVariantList values;
    QVariantList alarm;    // kInsertAlarm's values after row_id; empty: no alarm decision
    NoveltyRecord novelty; // with an alarm: what the baseline said
    const BaselineWrite *baseline = nullptr;  // the target's baseline moved on by this row
    const PhysicalRecord *physical = nullptr; // the row's measures, or none
    WriterJob job;                            // set: statements of another table in place of a row
    qint64 rowId = 0;                         // the row's id, once inserted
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

// Which file a name leads to; `known` false when there is none.
struct FileIdentity
{
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// One long-lived connection on a thread of its own; analyses queue rows and wait for them.
class FeatureWriter
{
public:
    FeatureWriter(const QString &dbPath, int serial);
    // Ensures: true with the writer's thread running; false with the reason otherwise.
    bool start(QString &error);
    bool store(const SACRecord &row, const AlarmRecord *alarm, std::chrono::milliseconds budget,
               QString *error, qint64 *rowId = nullptr, const NoveltyRecord *novelty = nullptr,
               const BaselineWrite *baseline = nullptr, const PhysicalRecord *physical = nullptr);
    bool run(const WriterJob &job, std::chrono::milliseconds budget, QString *error);
    FeatureWriterStats stats() const;

private:
    bool hand(PendingRow &pending, std::chrono::milliseconds budget, QString *error);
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
    // `alarmId` receives the entry's id: the parts that add to the entry name it, since other
    // inserts of the same row (a baseline, measures) move last_insert_rowid on.
    bool insertAlarm(const QVariant &rowId, const QVariantList &values, qint64 &alarmId,
                     QSqlError &error);
    bool insertPhysical(const QVariant &rowId, qint64 alarmId, const PendingRow &row,
                        QSqlError &error);
    bool setPhysicalAlarm(const PhysicalRecord &physical, qint64 alarmId, QSqlError &error);
    void close();

    const QString m_path;
    const QString m_name;
    moodycamel::BlockingConcurrentQueue<PendingRow *> m_queue;
    bool m_started = false; // under writersLock

    // Writer thread only.
    QSqlDatabase m_db;
    bool m_open = false;
    std::unique_ptr<QSqlQuery> m_insert;        // prepared on first use of a connection
    std::unique_ptr<QSqlQuery> m_alarmInsert;   // prepared with the first alarm of a connection
    std::unique_ptr<QSqlQuery> m_measureInsert; // prepared with the first measures
    bool m_physicalColumns = false;             // AlarmReport has the physical columns
    FileIdentity m_file;                        // the open file
    FileIdentity m_wal;                         // its journal files, once they exist
    FileIdentity m_shm;
    bool m_checkpointOwed = false; // commits since the journal was last emptied

    std::atomic<int> m_waiting{0};
    std::atomic<quint64> m_opens{0};
    std::atomic<quint64> m_commits{0};
    std::atomic<quint64> m_busyRetries{0};
    std::atomic<int> m_largestBatch{0};
};

} // namespace feature_writer
