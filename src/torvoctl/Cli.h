#pragma once
// What every subcommand of the keeper's tool shares: exit status, error lines, the common
// options and the paths of what the service uses.

#include "RadomForestSAC/FeatureStore.h"

#include <QByteArray>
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

// --- Choosing rows: the same options for rows, label and export ---------------------------------

// Ensures: true with `label` when `text` is a class 0 to 4.
bool parseLabel(const QString &text, int &label);

// Adds --id, --target, --from, --to, --created-from, --created-to, --label, --limit, --latest.
void addFilterOptions(QCommandLineParser &parser);
// Ensures: true with `filter` built from the options; false with exitCode = Usage after printing
// what is wrong (a label outside 0 to 4, a malformed time or number).
bool filterFromOptions(const QCommandLineParser &parser, RowFilter &filter, int &exitCode);
// True when any option of addFilterOptions is set.
bool anyFilterSet(const QCommandLineParser &parser);
// Ensures: true when every one of `targets` has rows; otherwise false with exitCode Usage (an
// unknown target, naming the ones there are) or Unreachable (database unreadable).
bool checkTargets(const QString &dbPath, const QStringList &targets, int &exitCode);

// Adds -o/--output FILE (the result goes there whole or not at all; default standard output).
void addOutputOption(QCommandLineParser &parser);

// --- Text forms ----------------------------------------------------------------------------------

// Appends `field` as one CSV field (quoted when it holds a comma, quote or line break); the
// QByteArray forms take UTF-8.
void appendCsvField(QByteArray &out, const QString &field);
void appendCsvField(QByteArray &out, const QByteArray &field);
// Appends `text` as a JSON string, quotes included.
void appendJsonString(QByteArray &out, const QString &text);
void appendJsonString(QByteArray &out, const QByteArray &text);

} // namespace cli
