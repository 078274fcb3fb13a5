#pragma once
// Keeps the classifier's printed report out of a benchmark's own rows.

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// Runs fn with standard output sent to /dev/null.
template <typename Fn> void silently(Fn fn)
{
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}
