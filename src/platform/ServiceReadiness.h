#pragma once
// Tells the service manager that the service is ready: under systemd with Type=notify,
// `systemctl start` returns only then. Without a manager listening it does nothing.

class ServiceReadiness
{
public:
    // requires: the command port is bound. Returns false, with the reason, only when a manager
    // asked for the notice and it could not be sent.
    static bool notifyReady(const char *&error);
};
