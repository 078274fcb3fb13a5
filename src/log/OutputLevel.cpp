#include "log/OutputLevel.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
bool journalStream(int fd)
{
    // "<device>:<inode>" of the stream.
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st
    {
    };
    if (!stream || ::fstat(fd, &st) != 0)
        return false;
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return own == stream;
}

OutputLevel::Level qtLevel(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return OutputLevel::Debug;
    case QtInfoMsg:
        return OutputLevel::Info;
    case QtWarningMsg:
        return OutputLevel::Warning;
    default:
        return OutputLevel::Error;
    }
}

void journalMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    OutputLevel::write(stderr, qtLevel(type), text.constData());
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

bool OutputLevel::toJournal(std::FILE *out)
{
    // Decided once per standard stream: every line of a stream carries a level, or none does.
    static const bool output = journalStream(STDOUT_FILENO);
    static const bool errors = journalStream(STDERR_FILENO);
    const int fd = fileno(out);
    return fd == STDOUT_FILENO ? output : fd == STDERR_FILENO ? errors : journalStream(fd);
}

const char *OutputLevel::prefix(std::FILE *out, Level level)
{
    if (!toJournal(out))
        return "";
    switch (level) {
    case Error:
        return "<3>";
    case Warning:
        return "<4>";
    case Info:
        return "<6>";
    default:
        return "<7>";
    }
}

namespace {
// One write(2) for the whole text where the descriptor takes it: a block of lines reaches the
// journal or pipe in one piece, never mixed with another thread's, and at the cost of one call.
void writeWhole(std::FILE *out, const char *data, size_t size)
{
    flockfile(out);
    std::fflush(out); // whatever the stream holds goes first
    const int fd = fileno(out);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // as fputs, output that cannot be written is dropped
        data += n;
        size -= size_t(n);
    }
    funlockfile(out);
}
} // namespace

void OutputLevel::write(std::FILE *out, Level level, const char *text)
{
    const char *const levelPrefix = prefix(out, level);
    if (!*levelPrefix) {
        writeWhole(out, text, std::char_traits<char>::length(text));
        return;
    }
    std::string lines;
    for (const char *p = text; *p;) {
        const char *end = p;
        while (*end && *end != '\n')
            ++end;
        lines += levelPrefix;
        lines.append(p, end);
        if (*end == '\n') {
            lines += '\n';
            ++end;
        }
        p = end;
    }
    writeWhole(out, lines.data(), lines.size());
}

void OutputLevel::installMessageHandler()
{
    if (toJournal(stderr))
        qInstallMessageHandler(journalMessage);
}
