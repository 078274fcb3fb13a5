#pragma once
// Where the tool finds the data file the service kept for a row: its record in the table
// WaveformArchive, in the archive folder the analysis settings name.

#include "features/AnalysisSettings.h"
#include "store/WaveformArchive.h"

#include <QString>

namespace kept {

// The path of a record's file in the folder of `settings`.
QString pathOf(const AnalysisSettings &settings, const ArchiveEntry &entry);

// Ensures: true with `path` naming the kept file of row `rowId`, which is there; false with
// `code` and `error` ("row 17 has no kept waveform": usage, as an unknown id; the record's file
// gone or the database unreadable: unreachable) otherwise.
bool waveformOfRow(const QString &db, const AnalysisSettings &settings, qint64 rowId,
                   ArchivedRow &row, QString &path, int &code, QString &error);

// Ensures: true with `rowId` from `text`, a whole number above 0; false otherwise.
bool parseRowId(const QString &text, qint64 &rowId);

} // namespace kept
