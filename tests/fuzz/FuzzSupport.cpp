/*
 * Provides process-wide set-up and helpers for fuzz targets. Silencing, the scratch directory and
 * output capture change global state (the message handler, the working directory, stdout), so they
 * affect all code in the process.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void fuzzFail(const char *file, int line, const char *condition, const char *format, ...)
{
    fprintf(stderr, "\n==FUZZ CHECK FAILED== %s:%d: %s: ", file, line, condition);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    // An abort skips the atexit handlers, so a scratch directory stays behind after a failed
    // check.
    abort();
}

void silenceOutput()
{
    if (qEnvironmentVariableIsSet("TORVO_FUZZ_VERBOSE"))
        return;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    if (!freopen("/dev/null", "w", stdout))
        fprintf(stderr, "fuzz: standard output stays open\n");
}

namespace {
// The first call comes before atexit registers the cleanup, so the handler runs before the string
// is destroyed.
QString &scratchPath()
{
    static QString path;
    return path;
}
} // namespace

QString enterScratchDir()
{
    // mkdtemp replaces the X characters in place, so the pattern must be a writable buffer.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + "/torvo-fuzz-XXXXXX");
    if (!mkdtemp(pattern.data()) || !QDir::setCurrent(QFile::decodeName(pattern))) {
        fprintf(stderr, "fuzz: no scratch directory under %s: %s\n", qPrintable(QDir::tempPath()),
                strerror(errno));
        abort();
    }
    scratchPath() = QFile::decodeName(pattern);
    atexit([] { QDir(scratchPath()).removeRecursively(); });
    return scratchPath();
}

bool writeBytes(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 written = file.write(reinterpret_cast<const char *>(data), qint64(size));
    // Closing flushes buffered bytes, so a late write error shows only in the error state read
    // afterwards.
    file.close();
    return written == qint64(size) && file.error() == QFileDevice::NoError;
}

std::string captureStdout(const std::function<void()> &body)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *memory = open_memstream(&text, &length);
    if (!memory) {
        body();
        return {};
    }
    fflush(stdout);
    FILE *saved = stdout;
    stdout = memory;
    body();
    stdout = saved;
    // The stream must be closed before text and length are read, and the buffer then belongs to
    // the caller.
    fclose(memory);
    std::string printed(text, length);
    free(text);
    return printed;
}
