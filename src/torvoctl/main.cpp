/*
 * Turns the command line into one call: the first argument is looked up in a table of commands,
 * and the function found there gets the arguments and returns the exit code. The usage text is
 * printed from the same table, so a new entry is both runnable and listed. Before a command is run
 * from here, runOnCentral is offered it; when that returns true, the code it set becomes the exit
 * code instead. Help and version are answered before the table is searched.
 */
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/CentralCommands.h"
#include "torvoctl/commands/Commands.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

struct Command
{
    const char *name;
    const char *summary;
    // Gets the arguments with the command's own name still first, and returns the process's exit
    // code.
    int (*run)(const QStringList &);
};

// Usage lists the commands in this order. Names are compared whole and by case, so "Rows" or
// "eval" finds nothing.
const Command kCommands[] = {
    {"status", "what the service is doing: port, database, model, waiting files, logs", runStatus},
    {"rows", "list stored rows, filtered by target, time and label", runRows},
    {"label", "set the class of chosen rows", runLabel},
    {"classes", "name the classes and give each an alarm level", runClasses},
    {"machine", "a target's machine: speed, bearing and velocity zones", runMachine},
    {"alarms", "the alarms the service raised and whether they arrived", runAlarms},
    {"train", "ask the service to retrain and show the training's headline", runTrain},
    {"evaluate", "cross-validate the service's training on the labelled rows", runEvaluate},
    {"inspect", "features, prediction and pictures of one data file", runInspect},
    {"trend", "one feature of one target over time", runTrend},
    {"waterfall", "the spectra of a target's kept files over time", runWaterfall},
    {"export", "rows as CSV with one column per axis and feature", runExport},
    {"band", "the band where a machine rings, from its data files (kurtogram)", runBand},
    {"tune", "the band that tells the labelled classes apart best", runTune},
    {"fleet", "the boxes in the central database: state, last message, lag per stream", runFleet},
    {"baseline", "each target against its own healthy start: learning, learned, reset",
     runBaseline},
};

// The stream is the caller's choice: stdout when help was asked for, stderr when the command is
// missing, so that piped output stays free of it.
void printUsage(FILE *out)
{
    std::fputs("Usage: torvoctl COMMAND [OPTIONS]\n\nCommands:\n", out);
    for (const Command &c : kCommands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fputs("\nRun 'torvoctl COMMAND --help' for a command's options, 'torvoctl --version' for "
               "the version.\n",
               out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Drops the program's name, which leaves the command as the first argument.
    args.removeFirst();
    if (args.isEmpty()) {
        printUsage(stderr);
        return cli::Usage;
    }
    const QString name = args.first();
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return cli::Ok;
    }
    if (name == "--version" || name == "-V") {
        std::printf("torvoctl %s\n", TORVO_VERSION);
        return cli::Ok;
    }
    int code = cli::Ok;
    // The first entry that matches returns, so the line after the loop is reached only by a name
    // the table lacks.
    for (const Command &c : kCommands)
        if (name == c.name)
            return runOnCentral(name, args, c.run, code) ? code : c.run(args);
    return cli::fail(cli::Usage, QString("unknown command '%1' (see 'torvoctl --help')").arg(name));
}
