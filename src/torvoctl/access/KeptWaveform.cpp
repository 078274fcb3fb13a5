/*
 * Turns a row id into the path of the row's waveform file in the archive folder. The record is
 * read first, its file name is checked, and only then is the name joined to the folder and looked
 * for on disk. A row without a record counts as a usage error, the other failures as unreachable.
 */
#include "torvoctl/access/KeptWaveform.h"

#include "torvoctl/cli/Cli.h"

#include "archive/ArchiveName.h"

#include <QDir>
#include <QFileInfo>

namespace kept {

QString pathOf(const AnalysisSettings &settings, const ArchiveEntry &entry)
{
    return QDir(settings.archive.dir).filePath(entry.name);
}

bool waveformOfRow(const QString &db, const AnalysisSettings &settings, qint64 rowId,
                   ArchivedRow &row, QString &path, int &code, QString &error)
{
    bool found = false;
    if (!readArchivedRow(db, rowId, found, row, error)) {
        code = cli::Unreachable;
        return false;
    }
    if (!found) {
        code = cli::Usage;
        error = QString("row %1 has no kept waveform").arg(rowId);
        return false;
    }
    // QDir::filePath() returns an absolute name unchanged and keeps "..", so the name has to pass
    // here before pathOf(), which checks nothing itself.
    if (!isPlainEntryName(row.entry.name)) {
        code = cli::Unreachable;
        error = QString("the record of row %1 names no file of the archive folder: %2")
                    .arg(rowId)
                    .arg(row.entry.name);
        return false;
    }
    path = pathOf(settings, row.entry);
    const QFileInfo info(path);
    if (!info.isFile()) {
        code = cli::Unreachable;
        error = QString("the kept waveform of row %1 is gone: %2").arg(rowId).arg(path);
        return false;
    }
    return true;
}

bool parseRowId(const QString &text, qint64 &rowId)
{
    bool ok = false;
    // Base 10 refuses "0x11", and "17a" fails as a whole. rowId is overwritten even when the
    // answer is false.
    rowId = text.toLongLong(&ok, 10);
    return ok && rowId > 0;
}

} // namespace kept
