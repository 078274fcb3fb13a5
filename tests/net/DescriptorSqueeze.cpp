/*
 * Lowers the soft descriptor limit to just above the highest open descriptor and occupies the gaps
 * below it, until destruction undoes both.
 */
#include "DescriptorSqueeze.h"

#include "ProcessCounts.h"

#include <fcntl.h>
#include <unistd.h>

DescriptorSqueeze::DescriptorSqueeze(int headroom)
{
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return;
    first = highestDescriptor() + 1;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(first + headroom);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
        return;
    applied = true;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        // open returns the lowest free number, so reaching first means no gap is left.
        if (fd >= first) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
}

DescriptorSqueeze::~DescriptorSqueeze()
{
    for (int fd : fillers)
        ::close(fd);
    if (applied)
        ::setrlimit(RLIMIT_NOFILE, &saved);
}
