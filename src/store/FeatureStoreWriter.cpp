// The single writer of each feature database: one per path, started once and never stopped,
// and the hand-over of a row to it, which waits for that row's own answer.

#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"
#include "store/FeatureWriter.h"

#include <QDebug>
#include <QHash>

#include <chrono>
#include <future>
#include <mutex>

namespace feature_writer {

namespace {

// Gives an empty, non-null string for a null one and returns other text unchanged.
QString nonNull(const QString &text)
{
    // A null QString binds as SQL NULL, which the NOT NULL columns refuse.
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

// The serial keeps the connection name unique, as Qt looks connections up by name across the
// process. No thread runs and no file is opened until later.
FeatureWriter::FeatureWriter(const QString &dbPath, int serial)
    : m_path(dbPath), m_name(QString("feature_writer_%1").arg(serial))
{
}

// Packs the row and what belongs to it into one PendingRow, so all of it commits or rolls back
// together. The row lives on this stack and hand() returns only once it is answered, so the raw
// pointers stay valid.
bool FeatureWriter::store(const SACRecord &row, const AlarmRecord *alarm,
                          std::chrono::milliseconds budget, QString *error, qint64 *rowId,
                          const NoveltyRecord *novelty, const BaselineWrite *baseline,
                          const PhysicalRecord *physical)
{
    PendingRow pending;
    pending.physical = physical;
    // The writer binds these by position, so their order must match the placeholders of
    // kInsertFeatureRow.
    pending.values = {nonNull(row.StartTime), nonNull(row.EndTime), nonNull(row.target), row.Label,
                      nonNull(row.x),         nonNull(row.y),       nonNull(row.z)};
    if (alarm && alarm->present)
        pending.alarm =
            QVariantList{nonNull(row.target), nonNull(row.StartTime), nonNull(row.EndTime)} +
            alarm->decisionValues();
    // Novelty is written against the alarm entry's id, so without an alarm it is dropped; the
    // baseline goes in either way.
    if (novelty && !pending.alarm.isEmpty())
        pending.novelty = *novelty;
    pending.baseline = baseline;
    const bool ok = hand(pending, budget, error);
    // A rolled-back attempt can leave an id in pending, so it is passed on only after a commit.
    if (ok && rowId)
        *rowId = pending.rowId;
    return ok;
}

// The job shares a transaction with waiting rows and may run again after a rollback.
bool FeatureWriter::run(const WriterJob &job, std::chrono::milliseconds budget, QString *error)
{
    PendingRow pending;
    pending.job = job;
    return hand(pending, budget, error);
}

bool FeatureWriter::hand(PendingRow &pending, std::chrono::milliseconds budget, QString *error)
{
    // The writer checks the deadline only after a locked or replaced file stopped an attempt, so
    // even a zero budget gets one try.
    pending.deadline = Clock::now() + budget;
    std::future<bool> outcome = pending.outcome.get_future();
    // Counted before queueing, since answer() may count it down before enqueue returns.
    ++m_waiting;
    if (!m_queue.enqueue(&pending)) {
        // Nothing would ever answer it.
        --m_waiting;
        qWarning() << "Row not queued: out of memory";
        if (error)
            *error = QStringLiteral("out of memory");
        return false;
    }
    // Blocks until answer() sets the promise; rowId and error are written before that, so reading
    // them afterwards needs no lock.
    const bool ok = outcome.get();
    if (error)
        *error = pending.error;
    return ok;
}

// Each counter is read on its own, so the figures need not belong to one moment.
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

} // namespace feature_writer

namespace {

using feature_writer::FeatureWriter;

// Guards the map and every writer's m_started.
std::mutex writersLock;
QHash<QString, FeatureWriter *> &writers()
{
    // Never deleted, so no destructor takes the map away at exit.
    static QHash<QString, FeatureWriter *> *all = new QHash<QString, FeatureWriter *>;
    return *all;
}

// Never stopped: analyses may run until the end. A writer whose thread could not start is
// tried again with the next row.
FeatureWriter *startedWriter(const QString &dbPath, QString &error)
{
    std::lock_guard<std::mutex> lock(writersLock);
    // A new path gets its null entry here, so size() below already counts it: the first writer is
    // feature_writer_1.
    FeatureWriter *&writer = writers()[dbPath];
    if (!writer)
        writer = new FeatureWriter(dbPath, writers().size());
    if (writer->start(error))
        return writer;
    qWarning() << "Feature writer not started:" << error;
    return nullptr;
}

} // namespace

// True means the thread runs; the database is opened only with the first batch.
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

FeatureWriter *writerFor(const QString &dbPath, QString *error)
{
    QString reason;
    FeatureWriter *writer = startedWriter(dbPath, reason);
    if (!writer && error)
        *error = reason;
    return writer;
}

bool storeRow(const QString &dbPath, const SACRecord &row, const AlarmRecord *alarm,
              std::chrono::milliseconds budget, QString *error, qint64 *rowId = nullptr,
              const NoveltyRecord *novelty = nullptr, const BaselineWrite *baseline = nullptr,
              const PhysicalRecord *physical = nullptr)
{
    FeatureWriter *writer = writerFor(dbPath, error);
    return writer && writer->store(row, alarm, budget, error, rowId, novelty, baseline, physical);
}

} // namespace

bool insertFeatureRow(const QString &dbPath, const SACRecord &row, QString *error,
                      std::chrono::milliseconds budget)
{
    return storeRow(dbPath, row, nullptr, budget, error);
}

bool insertAnalysedRow(const QString &dbPath, const SACRecord &row, const AlarmRecord &alarm,
                       QString *error, qint64 *rowId, const PhysicalRecord *physical)
{
    return storeRow(dbPath, row, &alarm, std::chrono::seconds(30), error, rowId, nullptr, nullptr,
                    physical);
}

// The job runs on the writer's thread, so it must not store a row for the same path: it would wait
// for itself.
bool runInFeatureWriter(const QString &dbPath, const WriterJob &job, QString *error)
{
    FeatureWriter *writer = writerFor(dbPath, error);
    return writer && writer->run(job, std::chrono::seconds(30), error);
}

bool insertAnalysedRow(const QString &dbPath, const SACRecord &row, const AlarmRecord &alarm,
                       const NoveltyRecord &novelty, const BaselineWrite *baseline, QString *error,
                       qint64 *rowId, const PhysicalRecord *physical)
{
    return storeRow(dbPath, row, &alarm, std::chrono::seconds(30), error, rowId, &novelty, baseline,
                    physical);
}

FeatureWriterStats featureWriterStats(const QString &dbPath)
{
    std::lock_guard<std::mutex> lock(writersLock);
    // value() adds no entry for an unknown path, which gets default stats.
    const FeatureWriter *writer = writers().value(dbPath);
    return writer ? writer->stats() : FeatureWriterStats();
}
