/*
 * Maps an axis's measures to a database row: one name list drives the table's columns and the
 * insert statement, while the values are put together separately. Both sequences must change
 * together, since values meet their columns by position alone.
 */
#include "machine/MeasureColumns.h"

const char *const kMeasureTable = "MachineMeasure";

const QStringList &measureNames()
{
    static const QStringList names = [] {
        QStringList all{
            "velocity_rms", "velocity_top_hz", "accel_rms", "accel_peak", "crest", "v1x", "v2x",
            "v3x"};
        for (const char *defect : kDefectNames)
            for (int h = 1; h <= 3; ++h)
                all << QString("%1%2").arg(defect).arg(h)
                    << QString("%1%2_ratio").arg(defect).arg(h);
        all << "bpfi_lsb"
            << "bpfi_lsb_ratio"
            << "bpfi_usb"
            << "bpfi_usb_ratio";
        return all;
    }();
    return names;
}

QVariantList measureValues(const AxisMeasures &m, bool withSpeed, bool withDefects)
{
    QVariantList values{m.velocityRms, m.velocityTopHz, m.accelRmsG, m.accelPeakG, m.crest};
    for (const LineFound &line : m.shaft)
        values << (withSpeed ? QVariant(line.amplitude) : QVariant());
    // Amplitude first, then ratio, as the names alternate; a default QVariant is stored as NULL,
    // which keeps a missing line apart from a measured 0.
    const auto pair = [&](const LineFound &line) {
        values << (withDefects ? QVariant(line.amplitude) : QVariant())
               << (withDefects ? QVariant(line.ratio) : QVariant());
    };
    for (const auto &defect : m.defect)
        for (const LineFound &line : defect)
            pair(line);
    for (const LineFound &line : m.bpfiSideband)
        pair(line);
    return values;
}

QString createMeasureTable()
{
    // A table that already exists keeps its columns, so inserts into it fail once a name is added
    // to the list.
    QString sql = QString("CREATE TABLE IF NOT EXISTS %1 (row_id INTEGER NOT NULL, axis TEXT NOT "
                          "NULL, rpm REAL")
                      .arg(kMeasureTable);
    for (const QString &name : measureNames())
        sql += QString(", %1 REAL").arg(name);
    return sql + ", PRIMARY KEY (row_id, axis))";
}

QString insertMeasureRow()
{
    // The first three marks stand for row_id, axis and rpm, bound ahead of the measures.
    QString marks = "?, ?, ?";
    for (int i = 0; i < measureNames().size(); ++i)
        marks += ", ?";
    return QString("INSERT INTO %1 (row_id, axis, rpm, %2) VALUES (%3)")
        .arg(kMeasureTable, measureNames().join(", "), marks);
}

QString measureUnit(const QString &name)
{
    if (name == "rpm")
        return "rpm";
    // Tested before the "velocity" prefix below, which would give mm/s.
    if (name == "velocity_top_hz")
        return "Hz";
    if (name == "crest")
        return "ratio";
    if (name.endsWith("_ratio"))
        return "x floor";
    if (name.startsWith("velocity") || (name.startsWith('v') && name.endsWith('x')))
        return "mm/s";
    // What remains is accel_rms, accel_peak and the defect and sideband amplitudes, such as
    // "bpfi2".
    return "g";
}
