#pragma once
// The physical measures of stored rows, beside their features in export and rows --json. A
// database without measures adds nothing, so those outputs stay as they were.

#include "store/MeasureStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class RowMeasures
{
public:
    // Ensures: true with every stored row's measures (none without the table); false with error.
    bool load(const QString &db, QString &error);
    bool any() const { return !m_rows.isEmpty(); }

    // ",x_rpm,x_velocity_rms,...,z_bpfi_usb_ratio" when any().
    void appendCsvHeader(QByteArray &out) const;
    // The cells of the header's columns for row `id`, empty where it has none.
    void appendCsvCells(QByteArray &out, qint64 id) const;
    // ',"measures":{"x":{"rpm":1500,...},...}' when row `id` has measures.
    void appendJson(QByteArray &out, qint64 id) const;

private:
    // Row id to its axes' measures, axes in x, y, z order.
    QHash<qint64, QList<StoredMeasures>> m_rows;
};
