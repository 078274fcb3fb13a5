#pragma once
// The chosen rows streamed to a command's output, whole or not at all.

#include "store/FeatureStore.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace cli {

// Appends one row to the output; `index` counts from 0, so the first row can bring a header.
using RowWriter = std::function<void(QByteArray &out, const FeatureRow &row, qint64 index)>;
// Writes the rows of `db` that `filter` picks, through `writer` and then `trailer`, to
// `outputPath` (empty: standard output). Ensures: true when written; false with exitCode Usage
// (no row matches; nothing written) or Unreachable (database unreadable, output unwritable).
bool writeRows(const QString &outputPath, const QString &db, const RowFilter &filter,
               const RowWriter &writer, const QByteArray &trailer, int &exitCode);

} // namespace cli
