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

QString nonNull(const QString &text)
{
    // A null QString binds as SQL NULL, which the NOT NULL columns refuse.
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

FeatureWriter::FeatureWriter(const QString &dbPath, int serial)
    : m_path(dbPath), m_name(QString("feature_writer_%1").arg(serial))
{
}

bool FeatureWriter::store(const SACRecord &row, const AlarmRecord *alarm,
                          std::chrono::milliseconds budget, QString *error,
                          const PhysicalRecord *physical)
{
    PendingRow pending;
    pending.physical = physical;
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

} // namespace feature_writer

namespace {

using feature_writer::FeatureWriter;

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
              std::chrono::milliseconds budget, QString *error,
              const PhysicalRecord *physical = nullptr)
{
    QString reason;
    FeatureWriter *writer = startedWriter(dbPath, reason);
    if (!writer) {
        if (error)
            *error = reason;
        return false;
    }
    return writer->store(row, alarm, budget, error, physical);
}

} // namespace

bool insertFeatureRow(const QString &dbPath, const SACRecord &row, QString *error,
                      std::chrono::milliseconds budget)
{
    return storeRow(dbPath, row, nullptr, budget, error);
}

bool insertAnalysedRow(const QString &dbPath, const SACRecord &row, const AlarmRecord &alarm,
                       QString *error, const PhysicalRecord *physical)
{
    return storeRow(dbPath, row, &alarm, std::chrono::seconds(30), error, physical);
}

FeatureWriterStats featureWriterStats(const QString &dbPath)
{
    std::lock_guard<std::mutex> lock(writersLock);
    const FeatureWriter *writer = writers().value(dbPath);
    return writer ? writer->stats() : FeatureWriterStats();
}
