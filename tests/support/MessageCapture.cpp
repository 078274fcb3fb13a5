/*
 * Puts a Qt message handler in place of the current one that appends each message to a single list
 * under a mutex; readers work on copies of that list, and destruction puts the earlier handler
 * back.
 */
#include "support/MessageCapture.h"

#include <QThread>

#include <mutex>

namespace {
std::mutex lock;
// A plain vector: copies are deep, so readers never share storage with the writer.
std::vector<MessageCapture::Message> captured;

void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> guard(lock);
    // Qt calls the handler on the thread that logs, so the current thread is the message's sender.
    captured.push_back({type, text, QThread::currentThread()});
}
} // namespace

MessageCapture::MessageCapture() : m_previous(qInstallMessageHandler(collect)) {}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
}

std::vector<MessageCapture::Message> MessageCapture::messages() const
{
    std::lock_guard<std::mutex> guard(lock);
    return captured;
}

QStringList MessageCapture::texts() const
{
    QStringList out;
    for (const Message &m : messages())
        out << m.text;
    return out;
}

QStringList MessageCapture::lines() const
{
    QStringList out;
    for (const Message &m : messages())
        out << (m.type == QtDebugMsg     ? "debug: "
                : m.type == QtWarningMsg ? "warning: "
                                         : "other: ") +
                   m.text;
    return out;
}

bool MessageCapture::contains(const QString &text) const
{
    // Matches a whole message, not part of one: "disk" does not find "disk full".
    return texts().contains(text);
}

void MessageCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    captured.clear();
}
