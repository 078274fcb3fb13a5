#pragma once
// The stored form of an axis's measures: the columns of table "MachineMeasure", one row per
// analysed row and axis, and the values of one row in column order.

#include "features/PhysicalMeasures.h"

#include <QStringList>
#include <QVariantList>

// The measure columns after row_id, axis and rpm, in table order: velocity_rms, velocity_top_hz,
// accel_rms, accel_peak, crest, v1x..v3x, then per defect (bpfo, bpfi, bsf, ftf) and harmonic
// 1..3 "<defect><h>" and "<defect><h>_ratio", then bpfi_lsb, bpfi_lsb_ratio, bpfi_usb,
// bpfi_usb_ratio.
const QStringList &measureNames();

// measureNames()' values for `m`: the shaft lines NULL without a speed, the defect lines NULL
// without defect orders.
QVariantList measureValues(const AxisMeasures &m, bool withSpeed, bool withDefects);

// "mm/s", "g", "Hz", "rpm", "x floor" or "ratio" for a name of measureNames() or "rpm".
QString measureUnit(const QString &name);

extern const char *const kMeasureTable; // "MachineMeasure"
QString createMeasureTable();
QString insertMeasureRow();
