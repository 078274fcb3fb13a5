/*
 * Fills the folder and budget from the analysis settings, then folds the archive's records into
 * totals and the oldest entry; the first two are set even when the table cannot be read.
 */
#include "torvoctl/access/ArchiveSummary.h"

#include "archive/ArchiveBudget.h"
#include "features/AnalysisSettings.h"
#include "store/WaveformArchive.h"

#include <QFileInfo>

ArchiveSummary summarizeArchive(const QString &db)
{
    AnalysisSettings settings;
    QString ignored;
    // A settings error is the settings line's to report; the folder is then the default.
    if (!AnalysisSettings::load(AnalysisSettings::path(), settings, ignored))
        settings = AnalysisSettings();
    ArchiveSummary s;
    s.folder = settings.archive.dir;
    s.folderPresent = QFileInfo(s.folder).isDir();
    s.budget = settings.archive.bytes;
    QList<ArchivedRow> rows;
    s.ok = readArchivedRows(db, QString(), rows, s.error);
    for (const ArchivedRow &r : rows) {
        ++s.files;
        s.bytes += r.entry.size;
        s.alarms += r.entry.reason == kReasonAlarm ? 1 : 0;
        // An empty oldestAt means no record was taken yet. The comparison is strict, so of equal
        // times the first one read stays.
        if (s.oldestAt.isEmpty() || r.entry.archivedAt < s.oldestAt) {
            s.oldestAt = r.entry.archivedAt;
            s.oldestRow = r.entry.rowId;
        }
    }
    return s;
}
