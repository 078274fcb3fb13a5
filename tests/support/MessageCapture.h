#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

class QThread;

// Collects Qt debug and warning output of every thread while it exists. One at a time.
class MessageCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
        QThread *thread;
    };

    MessageCapture();
    ~MessageCapture();

    std::vector<Message> messages() const;
    QStringList texts() const;
    // "debug: <text>" or "warning: <text>", one per message.
    QStringList lines() const;
    bool contains(const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};
