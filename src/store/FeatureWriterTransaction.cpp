// One batch of rows into the database: its transaction, the retries of a locked or replaced
// file, and each row's own answer.

#include "store/AlarmHistory.h"
#include "store/FeatureWriter.h"

#include <QDebug>
#include <QSqlQuery>

#include <algorithm>

namespace feature_writer {

namespace {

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

} // namespace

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
        m_measureInsert.reset();
        m_physicalColumns = false;
    };
    QSqlError prepareError;
    if (!m_insert && !prepareInsert(prepareError)) {
        rollback();
        return classify(prepareError);
    }
    for (PendingRow *row : batch) {
        if (row->job) {
            QSqlError jobError;
            if (!row->job(m_db, jobError)) {
                rollback();
                return classify(jobError);
            }
            continue;
        }
        for (int i = 0; i < row->values.size(); ++i)
            m_insert->bindValue(i, ownCopy(row->values.at(i)));
        const bool ok = m_insert->exec();
        const QSqlError error = m_insert->lastError();
        const QVariant rowId = m_insert->lastInsertId();
        m_insert->finish();
        row->rowId = rowId.toLongLong();
        QSqlError alarmError;
        qint64 alarmId = 0;
        if (!ok ||
            (!row->alarm.isEmpty() && !insertAlarm(rowId, row->alarm, alarmId, alarmError)) ||
            (row->novelty.present && alarmId &&
             !writeNoveltyRecord(m_db, row->novelty, alarmId, alarmError)) ||
            (row->baseline &&
             !writeBaselineState(m_db, rowId.toLongLong(), *row->baseline, alarmError)) ||
            (row->physical && !insertPhysical(rowId, alarmId, *row, alarmError))) {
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

// Requires: inside the writer's transaction, so the history's table comes with its first entry.
bool FeatureWriter::insertAlarm(const QVariant &rowId, const QVariantList &values, qint64 &alarmId,
                                QSqlError &error)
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
    alarmId = ok ? m_alarmInsert->lastInsertId().toLongLong() : 0;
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

} // namespace feature_writer
