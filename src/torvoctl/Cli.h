#pragma once
// What every subcommand of the keeper's tool shares: exit status, error lines, the common
// options and the paths of what the service uses.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace cli {

// Exit status that scripts can test.
enum Exit
{
    Ok = 0,
    Usage = 1,
    Unreachable = 2
};

// Prints "torvoctl: <message>" as one line on standard error and returns `code`.
int fail(int code, const QString &message);

// Where the service keeps what the tool reads.
struct Paths
{
    QString db;       // the feature database
    QString modelDir; // the service's working directory, holding the model files
};

// Adds --help, --db PATH and --model-dir DIR to a subcommand's parser.
void addCommonOptions(QCommandLineParser &parser);

// Parses `args` (the subcommand's name first). Ensures: true when the tool should go on; false
// with `exitCode` set when it printed help (Ok) or a usage error (Usage).
bool parse(QCommandLineParser &parser, const QStringList &args, int &exitCode);

// The paths after --db and --model-dir.
Paths paths(const QCommandLineParser &parser);

} // namespace cli
