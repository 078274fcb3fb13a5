#pragma once
// Tells the service manager that the service is ready: under systemd with Type=notify,
// `systemctl start` returns only then. Without a manager listening it does nothing.
//
// The notice is one datagram to the unix socket NOTIFY_SOCKET names (a leading '@' names an
// abstract socket). It is sent without blocking: a manager whose queue is full must not hold
// the start-up thread before its event loop; the send waits at most kNotifyWaitMs for room.

#include <QString>

class ServiceReadiness
{
public:
    static constexpr int kNotifyWaitMs = 500;

    // requires: the command port is bound. Returns false, with the reason, only when a manager
    // asked for the notice (NOTIFY_SOCKET set and not empty) and it could not be sent.
    static bool notifyReady(QString &error);

    // The same for a given socket address, as NOTIFY_SOCKET would spell it; empty: nobody.
    static bool notify(const QByteArray &socketAddress, const QByteArray &message, QString &error);
};
