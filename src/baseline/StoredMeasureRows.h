#pragma once
// The physical measures of stored rows, as baseline rows take them.

#include "baseline/BaselineInputs.h"

#include <QHash>
#include <QString>

#include <vector>

// The measures of those of `ids` (in increasing order) that have any, by row id, axes in x, y,
// z order. A database without measures has none.
bool readStoredMeasures(const QString &dbPath, const std::vector<qint64> &ids,
                        QHash<qint64, QList<AxisMeasureValues>> &measures, QString &error,
                        int busyTimeoutMs = -1);
// Extends each of `rows` (of the thirty features, row k stored as ids[k]) to `inputs`.
void extendRows(std::vector<std::vector<double>> &rows, const std::vector<qint64> &ids,
                const QHash<qint64, QList<AxisMeasureValues>> &measures, BaselineInputs inputs);
