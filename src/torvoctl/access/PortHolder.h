#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The service's command port, which status looks at and train sends to.
const int kCommandPort = 2026;

// A process that holds a listening TCP socket, found through /proc: the socket's inode from
// /proc/net/tcp and tcp6, the process from the descriptors in /proc/*/fd that name it.
struct PortHolder
{
    qint64 pid = 0;
    QString program;        // the executable's file name, or the kernel's command name
    QString executable;     // the executable's path as /proc shows it, "(deleted)" and all
    bool isService = false; // the program is the analysis service (also under an emulator)

    // Ensures: the processes holding a socket that listens on `port`, as far as this user can
    // see; `unseen` counts the listening sockets whose process stays hidden (another user's,
    // without root).
    static QList<PortHolder> find(int port, int &unseen);

    // Ensures: the local addresses of the sockets that listen on `port` ("0.0.0.0:2026",
    // "[::1]:2026"), from /proc/net/tcp and tcp6, which every user may read.
    static QStringList boundAddresses(int port);
};
