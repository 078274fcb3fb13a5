/*
 * Points the standard output descriptor at an unlinked temporary file, then restores it and reads
 * the file back.
 */
#include "torvoctl/access/StdoutCapture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Text buffered before the capture must leave now, or it would end up in the temporary file.
    std::cout.flush();
    std::fflush(stdout);
    char name[] = "/tmp/torvoctl-out.XXXXXX";
    sink = ::mkstemp(name);
    if (sink < 0)
        return;
    ::unlink(name);
    saved = ::dup(STDOUT_FILENO);
    if (saved < 0 || ::dup2(sink, STDOUT_FILENO) < 0) {
        ::close(sink);
        sink = -1;
    }
}

StdoutCapture::~StdoutCapture()
{
    text();
}

QString StdoutCapture::text()
{
    if (sink < 0)
        return QString();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    saved = -1;
    QByteArray bytes;
    char buffer[4096];
    ::lseek(sink, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(sink, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, int(n));
    ::close(sink);
    // Marks the capture as ended, so the destructor's call after an explicit text() does nothing.
    sink = -1;
    return QString::fromUtf8(bytes);
}
