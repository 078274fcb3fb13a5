// torvo-ingest: the fleet's rows and alarms from the broker into the central PostgreSQL.

#include "ingest/BrokerSession.h"
#include "ingest/IngestSettings.h"
#include "ingest/MessageStore.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// Set by the signal handler and read through references by the store and the session, so it has to
// outlive both.
std::atomic<bool> stopping{false};

void requestStop(int)
{
    stopping = true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Drops the program name, so that args[0] below is the first real argument.
    args.removeFirst();
    QString conf = kIngestConfPath;
    if (args.size() == 2 && args[0] == "--config") {
        conf = args[1];
    } else if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::printf("torvo-ingest %s\n", TORVO_VERSION);
        return 0;
    } else if (!args.isEmpty()) {
        std::fprintf(stderr, "Usage: torvo-ingest [--config FILE] (default %s)\n", kIngestConfPath);
        // The usage text serves both a request for help, which exits with 0, and unknown
        // arguments, which exit with 1.
        return args[0] == "--help" ? 0 : 1;
    }
    IngestSettings settings;
    QString error;
    if (!readIngestSettings(conf, settings, error)) {
        std::fprintf(stderr, "torvo-ingest: %s\n", error.toUtf8().constData());
        return 1;
    }
    struct sigaction action = {};
    // sa_flags stays 0, without SA_RESTART, so a blocking call the signal interrupts can return
    // with EINTR.
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    MessageStore messages(settings.conninfo, stopping);
    // Declared after messages, so the session is destroyed before the store it was given.
    BrokerSession session(settings, messages, stopping);
    if (!session.run(error)) {
        std::fprintf(stderr, "torvo-ingest: %s\n", error.toUtf8().constData());
        return 1;
    }
    return 0;
}
