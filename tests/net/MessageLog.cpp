#include "MessageLog.h"

#include <QMutexLocker>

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
        QMutexLocker locker(&log->mutex);
        log->collected.append(msg);
    }
    // Debug lines are the subject under test; anything louder is worth seeing.
    if (type != QtDebugMsg && log->previous)
        log->previous(type, context, msg);
}

QStringList MessageLog::lines() const
{
    QMutexLocker locker(&mutex);
    return collected;
}

int MessageLog::count(const QString &needle) const
{
    QMutexLocker locker(&mutex);
    int n = 0;
    for (const QString &line : collected)
        n += line.contains(needle) ? 1 : 0;
    return n;
}

void MessageLog::clear()
{
    QMutexLocker locker(&mutex);
    collected.clear();
}
