// A row's physical measures, and its alarm entry's physical levels, inside the row's transaction.

#include "machine/MeasureColumns.h"
#include "store/FeatureWriter.h"

#include <QSqlRecord>

namespace feature_writer {

namespace {

// The statement keeps its bound values until the next row, after their owner has dropped them:
// they are let go at once, so the two threads never meet in one reference count.
bool runAndRelease(QSqlQuery &query, QSqlError &error)
{
    const bool ok = query.exec();
    if (!ok)
        error = query.lastError();
    query.finish();
    for (int i = 0; i < query.boundValues().size(); ++i)
        query.bindValue(i, QVariant());
    return ok;
}

} // namespace

// Requires: inside the writer's transaction, after the row (and its alarm entry) went in.
bool FeatureWriter::insertPhysical(const QVariant &rowId, qint64 alarmId, const PendingRow &row,
                                   QSqlError &error)
{
    const PhysicalRecord &physical = *row.physical;
    if (alarmId && physical.judged && !setPhysicalAlarm(physical, alarmId, error))
        return false;
    if (physical.axes.isEmpty())
        return true;
    if (!m_measureInsert) {
        QSqlQuery create(m_db);
        m_measureInsert.reset(new QSqlQuery(m_db));
        if (!create.exec(createMeasureTable()) || !m_measureInsert->prepare(insertMeasureRow())) {
            error =
                create.lastError().isValid() ? create.lastError() : m_measureInsert->lastError();
            m_measureInsert.reset();
            return false;
        }
    }
    for (const QVariantList &axis : physical.axes) {
        m_measureInsert->bindValue(0, rowId);
        for (int i = 0; i < axis.size(); ++i)
            m_measureInsert->bindValue(i + 1, axis.at(i));
        if (!runAndRelease(*m_measureInsert, error))
            return false;
    }
    return true;
}

bool FeatureWriter::setPhysicalAlarm(const PhysicalRecord &physical, qint64 alarmId,
                                     QSqlError &error)
{
    if (!m_physicalColumns) {
        const QSqlRecord columns = m_db.record("AlarmReport");
        QSqlQuery alter(m_db);
        for (const char *add : kAddAlarmColumns) {
            const QString column = QString(add).section(' ', 5, 5);
            if (columns.indexOf(column) < 0 && !alter.exec(add)) {
                error = alter.lastError();
                return false;
            }
        }
        m_physicalColumns = true;
    }
    QSqlQuery set(m_db);
    set.prepare(kSetPhysicalAlarm);
    set.bindValue(0, physical.zoneLevel);
    set.bindValue(1, physical.indications);
    set.bindValue(2, physical.decidedBy);
    set.bindValue(3, alarmId);
    return runAndRelease(set, error);
}

} // namespace feature_writer
