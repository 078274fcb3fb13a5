/*
 * Counts the descriptors the process holds and reads how many it may hold, asking the system
 * afresh on each call.
 */
#include "net/OpenDescriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <climits>

int openDescriptorCount()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // The listing's own descriptor is not in use once it is closed.
    return count - 1;
}

int descriptorLimit()
{
    rlimit limit{};
    // A failed query, or a limit too large for an int, also reads as 0, the answer for no limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return 0;
    return static_cast<int>(limit.rlim_cur);
}
