/*
 * Two debugging helpers: one appends stamped messages to a size-limited file, the other prints the
 * time elapsed since a previous call.
 */
#include "log/Logging.h"
#include "log/OutputLevel.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char *kDebugFile = "/home/pi/random-forest.log";
constexpr long kDebugFileLimit = 512 * 1024;
std::mutex g_debugMutex;
long g_debugCount = 0;
} // namespace

void debug_printf(const char *format, ...)
{
    // Held until the function returns, so it covers the byte count and the removal of the file as
    // well as the write.
    std::lock_guard<std::mutex> lock(g_debugMutex);
    FILE *fp = std::fopen(kDebugFile, "a+");
    if (!fp)
        return;

    time_t now = std::time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) {
        int n = std::fprintf(fp, "[%4d-%02d-%02d %02d:%02d:%02d]", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec);
        if (n > 0)
            g_debugCount += n;
    }
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(fp, format, args);
    va_end(args);
    if (n > 0)
        g_debugCount += n;
    std::fclose(fp);

    if (g_debugCount <= kDebugFileLimit)
        return;
    struct stat st
    {
    };
    // The count has passed the limit, so the real size decides: a file that is smaller after all
    // corrects the count, otherwise it is removed and the next call creates a new one.
    if (::stat(kDebugFile, &st) == 0 && st.st_size <= kDebugFileLimit - 1) {
        g_debugCount = static_cast<long>(st.st_size);
    } else {
        ::unlink(kDebugFile);
        g_debugCount = 0;
    }
}

void measure_time(timeval *start)
{
    if (!start)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative: from 1.9 s to 3.1 s it is -800 + 2000 = 1200 ms.
    long ms = (now.tv_usec - start->tv_usec) / 1000 + (now.tv_sec - start->tv_sec) * 1000;
    std::printf("%suse_time: %ld ms\n", OutputLevel::prefix(stdout, OutputLevel::Debug), ms);
    *start = now;
}
