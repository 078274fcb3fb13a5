/*
 * Picks the files to give up by sorting the entries by how soon they may go, then taking from the
 * front until the rest fit.
 */
#include "archive/ArchiveBudget.h"

#include <algorithm>

const char *const kReasonAlarm = "alarm";
const char *const kReasonSample = "sample";

QList<ArchiveEntry> entriesOverBudget(QList<ArchiveEntry> entries, qint64 budget)
{
    qint64 total = 0;
    for (const ArchiveEntry &e : entries)
        total += e.size;
    const auto firstToGo = [](const ArchiveEntry &a, const ArchiveEntry &b) {
        const bool alarmA = a.reason == kReasonAlarm;
        const bool alarmB = b.reason == kReasonAlarm;
        if (alarmA != alarmB)
            return alarmB;
        // Year first and fixed width: comparing the texts compares the times.
        if (a.archivedAt != b.archivedAt)
            return a.archivedAt < b.archivedAt;
        return a.rowId < b.rowId;
    };
    std::sort(entries.begin(), entries.end(), firstToGo);
    QList<ArchiveEntry> dropped;
    for (const ArchiveEntry &e : entries) {
        // With sizes 5, 4, 3 and budget 8 the total goes from 12 to 7, so one entry is dropped.
        if (total <= budget)
            break;
        dropped << e;
        total -= e.size;
    }
    return dropped;
}
