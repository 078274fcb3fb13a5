#pragma once
// What every subcommand of the keeper's tool shares: exit status, error lines, the common
// options and the paths of what the service uses.

#include "torvoctl/views/PngPlot.h"

#include "features/AnalysisSettings.h"
#include "store/ClassTable.h"
#include "store/FeatureStore.h"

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
// Prints each line as "torvoctl: Warning: <line>" on standard error.
void warn(const QStringList &lines);

// Where the service keeps what the tool reads.
struct Paths
{
    QString db;       // the feature database
    QString modelDir; // the service's working directory, holding the model files
};

// Adds --help, --db PATH, --model-dir DIR and --settings FILE to a subcommand's parser.
void addCommonOptions(QCommandLineParser &parser);

// Parses `args` (the subcommand's name first). Ensures: true when the tool should go on; false
// with `exitCode` set when it printed help (Ok), a usage error naming the subcommand
// ("rows: unknown option '--x'") or the analysis settings' error (Usage).
bool parse(QCommandLineParser &parser, const QStringList &args, int &exitCode);
// As parse, leaving the analysis settings to the command.
bool parseArguments(QCommandLineParser &parser, const QStringList &args, int &exitCode);

// The analysis settings the service reads (AnalysisSettings::path()), or the file --settings
// names, which must exist. Ensures: true with `settings`; false after printing the file's
// error line, with exitCode Usage.
bool analysisSettings(const QCommandLineParser &parser, AnalysisSettings &settings, int &exitCode);

// The paths after --db and --model-dir.
Paths paths(const QCommandLineParser &parser);

// As parse, for a subcommand that takes options only: a positional argument is a usage error,
// printed as "<subcommand>: unexpected argument '<the first>'".
bool parseOptionsOnly(QCommandLineParser &parser, const QStringList &args, int &exitCode);

// --- Pictures: the same options for inspect, trend and evaluate ---------------------------------

// Adds --png FILE (described by `pngHelp`) and --size WxH.
void addPictureOptions(QCommandLineParser &parser, const QString &pngHelp);
// Ensures: true with `size` and `png` (absolute; empty without --png); false after printing
// "<command>: <why>" with exitCode Usage (a malformed size) or Unreachable (an unwritable file).
bool pictureFromOptions(const QCommandLineParser &parser, const QString &command, PlotSize &size,
                        QString &png, int &exitCode);

// --- Choosing rows: the same options for rows, label and export ---------------------------------

// The class table of `db` (empty without one). Ensures: true with `classes`; false with
// exitCode Unreachable after printing why the database cannot be read.
bool readClasses(const QString &db, QList<LabelClass> &classes, int &exitCode);
// Ensures: true with `label` when `text` is 0 or a label of `classes`, or 0 to 4 when there
// are no classes.
bool parseLabel(const QString &text, const QList<LabelClass> &classes, int &label);
// What parseLabel accepts, for error lines: "0 to 4 (0 = unlabelled)", or with classes
// "0 (unlabelled) or a label of the class table: 1 healthy, 3 outer race".
QString labelChoices(const QList<LabelClass> &classes);
// "3 outer race" with a class of that label, "0 (unlabelled)", else the number.
QString labelName(const QList<LabelClass> &classes, int label);

// Adds --id, --target, --from, --to, --created-from, --created-to, --label, --limit, --latest.
void addFilterOptions(QCommandLineParser &parser);
// Adds --from and --to alone.
void addStartOptions(QCommandLineParser &parser);
// Ensures: true with `filter` built from the options; false with exitCode = Usage after printing
// what is wrong (an empty value, a label parseLabel refuses, a malformed time or number), or
// Unreachable when the database cannot be read for the class table or the form of StartTime.
bool filterFromOptions(const QCommandLineParser &parser, RowFilter &filter, int &exitCode);
// Sets filter.startFrom and startTo from --from and --to; a date or time is turned into epoch
// seconds (or milliseconds) when the StartTime values of filter.targets are numbers. Ensures:
// false with exitCode set after printing what is wrong.
bool startBounds(const QCommandLineParser &parser, RowFilter &filter, int &exitCode);
// True when any option of addFilterOptions is set.
bool anyFilterSet(const QCommandLineParser &parser);
// Ensures: true when every one of `targets` has rows; otherwise false with exitCode Usage (an
// unknown target, naming the ones there are) or Unreachable (database unreadable).
bool checkTargets(const QString &dbPath, const QStringList &targets, int &exitCode);

// Adds -o/--output FILE (the result goes there whole or not at all; default standard output).
void addOutputOption(QCommandLineParser &parser);

// --- Stored times
// ---------------------------------------------------------------------------------

// What the first and the latest rows hold in one time column.
struct TimeColumnForm
{
    bool numbers = false; // some values are epoch numbers
    bool texts = false;   // some are not
    bool millis = false;  // the numbers are milliseconds
};
struct StoredTimes
{
    TimeColumnForm start; // StartTime
    TimeColumnForm end;   // EndTime
};
// Looks at StartTime and EndTime of the first and the latest 100 rows of `targets` (all rows
// when empty): peers send epoch seconds, milliseconds or texts. Ensures: false with exitCode
// Unreachable after printing why the database cannot be read.
bool probeStoredTimes(const QString &db, const QStringList &targets, StoredTimes &times,
                      int &exitCode);
// Ensures: true with `seconds` when `text` is a plain number that reads as epoch seconds
// (10^8 to 10^11) or milliseconds (10^11 to 10^14).
bool epochSeconds(const QByteArray &text, double &seconds);
// "2026-12-20T14:05:00Z", with milliseconds only when there are any.
QString isoUtc(double seconds);

} // namespace cli
