// torvo-forward: sends the box's rows and alarms to the fleet's broker, nothing lost across
// outages. Settings: /etc/TorvoCalculation/forward.conf (man torvo-forward).

#include "forward/CursorStore.h"
#include "forward/ForwardConfig.h"
#include "forward/ForwardLog.h"
#include "forward/Forwarder.h"

#include <mosquitto.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// sysexits.h's EX_CONFIG, as the service's: the unit does not start again on it.
constexpr int kSettingsError = 78;
constexpr char kDefaultConfig[] = "/etc/TorvoCalculation/forward.conf";

// The signal handler writes it and the forwarder's loop reads it through a reference; volatile
// sig_atomic_t is the type a handler may set portably.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// Without SA_RESTART, so that a stop also ends a connect that waits on an unreachable host.
void catchStops()
{
    // The empty braces leave sa_flags at 0, and that is what keeps SA_RESTART out.
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A write to a connection the other side has closed then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
}

int usage(std::FILE *out, int status)
{
    std::fprintf(out,
                 "Usage: torvo-forward [--config FILE]\n"
                 "Sends the feature rows and alarm history of this box to an MQTT broker.\n"
                 "  --config FILE  settings (default %s)\n"
                 "  --version      print the version\n",
                 kDefaultConfig);
    return status;
}

} // namespace

// Exit status: 0 after a stop, --help or --version, 2 for wrong arguments, 78 for settings that
// cannot be used, 1 when the cursor file fails. Settings, password and cursor file are all read
// before the forwarder starts, so such an error shows without a broker.
int main(int argc, char **argv)
{
    std::string configPath = kDefaultConfig;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --config with nothing after it falls through to the usage text and status 2; given
        // twice, the last one counts.
        if (arg == "--config" && i + 1 < argc) {
            configPath = argv[++i];
        } else if (arg == "--version") {
            std::printf("torvo-forward %s\n", TORVO_VERSION);
            return 0;
        } else if (arg == "--help") {
            return usage(stdout, 0);
        } else {
            return usage(stderr, 2);
        }
    }
    ForwardConfig config;
    bool configured = false;
    std::string error;
    if (!readForwardConfig(configPath, config, configured, error)) {
        forwardLog(OutputLevel::Error, error);
        return kSettingsError;
    }
    if (!configured) {
        forwardLog(OutputLevel::Error, configPath +
                                           " names no box and site yet: set them and the broker, "
                                           "then systemctl enable --now torvo-forward");
        return kSettingsError;
    }
    if (!readPasswordFile(config, error)) {
        forwardLog(OutputLevel::Error, error);
        return kSettingsError;
    }
    CursorStore cursors;
    if (!cursors.open(config.cursorFile, error)) {
        forwardLog(OutputLevel::Error, error);
        return 1;
    }
    catchStops();
    mosquitto_lib_init();
    // The temporary Forwarder is destroyed at the end of this statement, so whatever it holds of
    // the library is gone before the cleanup.
    const int status = Forwarder(config, cursors).run(stopRequested);
    mosquitto_lib_cleanup();
    return status;
}
