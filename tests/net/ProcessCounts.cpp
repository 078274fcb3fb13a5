#include "ProcessCounts.h"

#include <QDir>

namespace {
int entries(const char *path)
{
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
