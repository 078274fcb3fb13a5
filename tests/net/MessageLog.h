#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

// Collects Qt debug and warning lines from every thread while it lives (one at a time).
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList lines() const;
    // Number of lines containing `needle`.
    int count(const QString &needle) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

    mutable std::mutex mutex;
    QStringList collected;
    QtMessageHandler previous = nullptr;
};
