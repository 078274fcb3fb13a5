/*
 * Counts threads and open descriptors by listing the directories Linux keeps under /proc/self,
 * where each thread or descriptor is one entry.
 */
#include "ProcessCounts.h"

#include <QDir>

namespace {
int entries(const char *path)
{
    // QDir::System keeps sockets and pipes in the listing.
    return static_cast<int>(
        QDir(path)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
            .size());
}
} // namespace

int threadCount()
{
    return entries("/proc/self/task");
}

int descriptorCount()
{
    return entries("/proc/self/fd");
}

int highestDescriptor()
{
    int highest = -1;
    for (const QString &name :
         QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        highest = qMax(highest, name.toInt());
    return highest;
}
