// status: the service, its database, model, alarms, waiting data files and log, at a glance.

#include "torvoctl/access/StatusSnapshot.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/StatusJson.h"
#include "torvoctl/views/StatusText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// The service keeps its log beside its own executable: in a build folder that is beside this
// program; in the package it is under /opt while this program is on the PATH.
const char *const kPackagedLogDir = "/opt/TorvoCalculation/log";

// Looks for the service's executable in this program's own directory: if /home/build holds both,
// the result is /home/build/log. applicationDirPath needs the QCoreApplication object to exist
// already.
QString defaultLogDir()
{
    const QDir here(QCoreApplication::applicationDirPath());
    if (QFileInfo::exists(here.filePath("TorvoCalculation")))
        return here.filePath("log");
    return kPackagedLogDir;
}

void addStatusOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "torvoctl status: whether the service listens on 127.0.0.1:2026 (its own process "
        "holding the port, found through /proc; another program holding it is named), the "
        "addresses the port is bound to, and the version the service runs (a warning when the "
        "installed program is another, until the service is restarted); the "
        "feature database (size, rows, rows per label and per target, first and last "
        "created_at); the model files and the service's record of its last training (model, "
        "rows, classes with names and alarm levels, test accuracy, recall per class, the model "
        "file's hash); per target the last alarm kept and the reports of the last 24 hours that "
        "did not reach the listener; data files waiting in the data directory (one older than "
        "a minute means analyses fail or nobody sent the command); the size of the log "
        "directory; the archive of kept data files (files, bytes against its budget, the "
        "oldest).\n"
        "Exit status: 0 reported, 1 usage error, 2 the service does not listen (nothing or "
        "another program holds the port) or the feature database cannot be read; the rest is "
        "still reported.");
    cli::addCommonOptions(parser);
    parser.addOption(
        {"data-dir", QString("The data directory (default %1).").arg(kDataDir), "DIR"});
    parser.addOption({"log-dir",
                      QString("The service's log directory (default: log beside this program when "
                              "the service sits there too, as in a build folder; else %1).")
                          .arg(kPackagedLogDir),
                      "DIR"});
    parser.addOption({"json", "One JSON object for machines instead of the text."});
}

} // namespace

int runStatus(const QStringList &args)
{
    QCommandLineParser parser;
    addStatusOptions(parser);
    int code = cli::Ok;
    if (!cli::parseOptionsOnly(parser, args, code))
        return code;
    // One snapshot feeds both the printed report and the exit code below, so the two cannot
    // disagree about the state they describe. defaultLogDir is consulted only when --log-dir is
    // not given.
    const StatusSnapshot status(
        cli::paths(parser), parser.isSet("data-dir") ? parser.value("data-dir") : QString(kDataDir),
        parser.isSet("log-dir") ? parser.value("log-dir") : defaultLogDir());
    // Printing comes before the failure checks, so a closed port or an unreadable database still
    // leaves the full report on the output.
    if (parser.isSet("json"))
        printStatusJson(status);
    else
        printStatusText(status);
    // Flushing here puts the report out ahead of any message that cli::fail adds afterwards.
    std::fflush(stdout);
    // The first problem found gives the only message. With an unreadable database and a silent
    // port, just the database error is named here; the exit code is the same either way.
    if (!status.dbOk)
        return cli::fail(cli::Unreachable, status.dbError);
    const StatusSnapshot::Listener &l = status.listener;
    if (!l.open)
        return cli::fail(cli::Unreachable, QString("nothing listens on port %1").arg(kCommandPort));
    // A negative value means no other program holds the port, so zero already counts as one that
    // does. The port is open in that case, which is why the test above does not catch it.
    if (l.foreign >= 0)
        return cli::fail(cli::Unreachable,
                         QString("port %1 is held by another program").arg(kCommandPort));
    return cli::Ok;
}
