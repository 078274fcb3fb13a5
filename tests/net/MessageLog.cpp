#include "MessageLog.h"

#include <mutex>

namespace {
MessageLog *active = nullptr;
} // namespace

MessageLog::MessageLog()
{
    active = this;
    previous = qInstallMessageHandler(&MessageLog::handler);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    MessageLog *log = active;
    if (!log)
        return;
    {
        // A deep copy: the text the sending thread made stays its own, so the test's thread never
        // shares (and frees) a buffer another thread still holds.
        std::lock_guard<std::mutex> locker(log->mutex);
        log->collected.append(QString(msg.constData(), msg.size()));
    }
    // Debug lines are the subject under test; anything louder is worth seeing.
    if (type != QtDebugMsg && log->previous)
        log->previous(type, context, msg);
}

QStringList MessageLog::lines() const
{
    std::lock_guard<std::mutex> locker(mutex);
    QStringList copy;
    for (const QString &line : collected)
        copy.append(QString(line.constData(), line.size()));
    return copy;
}

int MessageLog::count(const QString &needle) const
{
    std::lock_guard<std::mutex> locker(mutex);
    int n = 0;
    for (const QString &line : collected)
        n += line.contains(needle) ? 1 : 0;
    return n;
}

void MessageLog::clear()
{
    std::lock_guard<std::mutex> locker(mutex);
    collected.clear();
}
