/* Preloaded into the service by the durability test: every fsync and fdatasync is appended as
 * "<call> <path of the descriptor>" to the file TORVO_SYNC_LOG names, then done as asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void note(const char *call, int fd)
{
    const char *log = getenv("TORVO_SYNC_LOG");
    if (!log)
        return;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s\n", call, path);
    /* One append per line: lines from several threads never mix. */
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    if (write(out, line, (size_t)length) < 0)
        perror("sync_count");
    close(out);
}

typedef int (*SyncCall)(int);

static SyncCall next(const char *name)
{
    return (SyncCall)dlsym(RTLD_NEXT, name);
}

int fsync(int fd)
{
    note("fsync", fd);
    return next("fsync")(fd);
}

int fdatasync(int fd)
{
    note("fdatasync", fd);
    return next("fdatasync")(fd);
}
