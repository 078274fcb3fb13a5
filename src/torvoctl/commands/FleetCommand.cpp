// fleet: the boxes in the central database, their state and what has arrived of each stream.

#include "torvoctl/access/CentralDatabase.h"
#include "torvoctl/access/FleetState.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"

#include <cstdio>

// A central database on this machine, reached through its socket as the keeper's own role.
const char *const kDefaultCentralDb = "postgresql:///torvo";

// Goes from cheap checks to costly ones: options, stray arguments, the form of the URL, then the
// connection. A usage error is therefore reported without touching the database.
int runFleet(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl fleet: every box torvo-ingest has heard of in the central database: online or "
        "offline (its last will says offline when it drops away), when its last message "
        "came, and per stream (features, alarms) the rows that arrived, their ids, how many ids "
        "below the newest have not arrived (the lag in rows), the time since the stream's last "
        "message and the newest row's created_at (the lag in time).\n"
        "Exit status: 0 listed, 1 usage error, 2 the database cannot be read.");
    // Lets a long option be written with one dash: -box is read as --box, not as the three short
    // options b, o and x.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addOption({"db", QString("The central database (default %1).").arg(kDefaultCentralDb),
                      "postgresql://..."});
    parser.addOption({"box", "Only this box.", "BOX"});
    int code = cli::Ok;
    // code goes in by reference, so the status the helper leaves there becomes the command's own
    // exit status.
    if (!cli::parseArguments(parser, args, code))
        return code;
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(
            cli::Usage,
            QString("fleet: unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // The default stands in only when --db is absent; a value that was given, even an empty one,
    // goes on to the check below.
    const QString url = parser.isSet("db") ? parser.value("db") : QString(kDefaultCentralDb);
    if (!isCentralDatabase(url))
        return cli::fail(cli::Usage, QString("fleet: %1 is no postgresql:// URL").arg(url));
    CentralDatabase central;
    QString error;
    QList<BoxState> boxes;
    // The order matters: the state is read only once open has succeeded, and whichever step fails
    // leaves its reason in error.
    if (!central.open(url, error) ||
        !readFleetState(central.database(), parser.value("box"), boxes, error))
        return cli::fail(cli::Unreachable, error);
    // An empty list is an answer, not a failure: the loop below prints nothing and the status
    // stays Ok, also when --box matches no box.
    if (boxes.isEmpty())
        std::printf("no boxes%s\n", parser.isSet("box") ? " of that name" : "");
    for (const BoxState &b : boxes)
        printBoxState(b);
    return cli::Ok;
}
