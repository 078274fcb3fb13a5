#include "platform/ServiceReadiness.h"

#include <cstring>

#include <systemd/sd-daemon.h>

bool ServiceReadiness::notifyReady(const char *&error)
{
    // 0: no NOTIFY_SOCKET, nobody to tell.
    const int rc = sd_notify(0, "READY=1");
    if (rc < 0) {
        error = std::strerror(-rc);
        return false;
    }
    return true;
}
