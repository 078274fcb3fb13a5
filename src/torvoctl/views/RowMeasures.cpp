/*
 * Reads the stored measures of a database into a hash from row id to per-axis records, then writes
 * CSV header names, CSV cells or a JSON member out of that hash. load has to come first, since the
 * writers look nowhere else. The header and cell writers walk the axes and the column list in the
 * same order, and both stay silent while the hash is empty, which keeps the cells under their
 * names.
 */
#include "torvoctl/views/RowMeasures.h"

#include "machine/MeasureColumns.h"

namespace {

const QStringList &columns()
{
    static const QStringList names = QStringList{"rpm"} + measureNames();
    return names;
}

QByteArray number(double v)
{
    return QByteArray::number(v, 'g', 10);
}

} // namespace

bool RowMeasures::load(const QString &db, QString &error)
{
    m_rows.clear();
    return forEachMeasure(
        db, 0, 0,
        [&](const StoredMeasures &m) {
            m_rows[m.rowId].append(m);
            return true;
        },
        error);
}

void RowMeasures::appendCsvHeader(QByteArray &out) const
{
    if (!any())
        return;
    for (const char *axis : {"x", "y", "z"})
        for (const QString &name : columns())
            out += QString(",%1_%2").arg(axis, name).toUtf8();
}

void RowMeasures::appendCsvCells(QByteArray &out, qint64 id) const
{
    if (!any())
        return;
    const QList<StoredMeasures> axes = m_rows.value(id);
    for (const char *axis : {"x", "y", "z"}) {
        // The pointer looks into the local copy above, which outlives the loop. An axis without a
        // record still writes its commas, so later cells keep their columns.
        const StoredMeasures *found = nullptr;
        for (const StoredMeasures &m : axes)
            found = m.axis == axis ? &m : found;
        for (const QString &name : columns()) {
            out += ',';
            if (found && found->values.contains(name))
                out += number(found->values.value(name));
        }
    }
}

void RowMeasures::appendJson(QByteArray &out, qint64 id) const
{
    const auto it = m_rows.constFind(id);
    if (it == m_rows.cend())
        return;
    out += ",\"measures\":{";
    bool firstAxis = true;
    for (const StoredMeasures &m : *it) {
        out += QString("%1\"%2\":{").arg(firstAxis ? "" : ",", m.axis).toUtf8();
        firstAxis = false;
        bool first = true;
        for (const QString &name : columns()) {
            // JSON leaves an absent measure out, where the CSV writes an empty cell.
            if (!m.values.contains(name))
                continue;
            out += QString("%1\"%2\":").arg(first ? "" : ",", name).toUtf8() +
                   number(m.values.value(name));
            first = false;
        }
        out += "}";
    }
    out += "}";
}
