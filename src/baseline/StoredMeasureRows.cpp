/*
 * Collects the measures of stored rows in one pass over their id range and appends them to the
 * feature rows they belong to.
 */
#include "baseline/StoredMeasureRows.h"

#include "store/MeasureStore.h"

#include <QSet>

bool readStoredMeasures(const QString &dbPath, const std::vector<qint64> &ids,
                        QHash<qint64, QList<AxisMeasureValues>> &measures, QString &error,
                        int busyTimeoutMs)
{
    measures.clear();
    if (ids.empty())
        return true;
    // The pass is bounded by the first and last id alone, so ids 4 and 9 can also bring up row 7,
    // which this set filters out.
    const QSet<qint64> wanted(ids.begin(), ids.end());
    return forEachMeasure(
        dbPath, ids.front(), ids.back(),
        [&](const StoredMeasures &m) {
            if (wanted.contains(m.rowId))
                measures[m.rowId] << AxisMeasureValues(m.values);
            return true;
        },
        error, busyTimeoutMs);
}

void extendRows(std::vector<std::vector<double>> &rows, const std::vector<qint64> &ids,
                const QHash<qint64, QList<AxisMeasureValues>> &measures, BaselineInputs inputs)
{
    if (inputs == BaselineInputs::Features)
        return;
    // A row without an id or measures still goes to appendMeasures, with an empty list.
    for (std::size_t k = 0; k < rows.size(); ++k)
        appendMeasures(
            rows[k], k < ids.size() ? measures.value(ids[k]) : QList<AxisMeasureValues>(), inputs);
}
