// The options every subcommand shares, their parsing and the tool's error lines.
#include "torvoctl/cli/Cli.h"
#include "torvoctl/access/OutputTarget.h"

#include "log/LogText.h"
#include "store/FeatureStore.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace cli {

namespace {
const char *const kModelDir = "/home/pi/TorvoZEL/model";

// Qt's own line, with the subcommand in front and an unknown option as the keeper typed it.
QString parseError(const QCommandLineParser &parser, const QStringList &args)
{
    // Qt's texts do not name the subcommand, so it is taken from the first item of args; an empty
    // list falls back to the tool's own name.
    const QString command = args.isEmpty() ? QString("torvoctl") : args.first();
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty()) {
        QString text = parser.errorText();
        // The closing full stop goes and the first letter becomes small so that the text reads on
        // after the colon: "Missing value after '--db'." comes out as "rows: missing value after
        // '--db'".
        if (text.endsWith('.'))
            text.chop(1);
        return command + ": " + (text.isEmpty() ? text : text.left(1).toLower() + text.mid(1));
    }
    // Qt reports the unknown name without its dashes. This form with two dashes stands unless the
    // loop finds the argument as it was typed: for "-frm=3" the part before '=' is "-frm", which
    // without dashes equals "frm", so "-frm" is quoted.
    QString typed = "--" + unknown.first();
    for (const QString &arg : args.mid(1)) {
        const QString name = arg.section('=', 0, 0);
        if (name.startsWith('-') &&
            QString(name).remove(QRegularExpression("^-+")) == unknown.first()) {
            typed = name;
            break;
        }
    }
    return QString("%1: unknown option '%2'").arg(command, typed);
}
} // namespace

void warn(const QStringList &lines)
{
    // fail serves for its printing alone here; the Ok it returns is dropped, so a warning does not
    // change the exit status.
    for (const QString &line : lines)
        fail(Ok, "Warning: " + line);
}

int fail(int code, const QString &message)
{
    QString line = message;
    // Line breaks become spaces before visibleText sees the message, which keeps one message on
    // one line.
    line.replace('\n', ' ');
    // Messages quote stored targets and file names: nothing of theirs reaches the terminal raw.
    std::fprintf(stderr, "torvoctl: %s\n", visibleText(line.toUtf8()).constData());
    return code;
}

void addCommonOptions(QCommandLineParser &parser)
{
    // With this mode "-db" means the same as "--db"; Qt's default would split it into the options
    // d and b.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addOption({"db", "The feature database (default " + featureDbPath() + ").", "PATH"});
    parser.addOption(
        {"model-dir", QString("Where the model files lie (default %1).").arg(kModelDir), "DIR"});
    parser.addOption({"settings",
                      QString("The analysis settings (default $TORVO_ANALYSIS_CONF, else %1).")
                          .arg(kAnalysisSettingsPath),
                      "FILE"});
}

bool parse(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    // When this returns false, exitCode is already set and a message or the help is already
    // printed, so callers just return the code.
    if (!parseArguments(parser, args, exitCode))
        return false;
    // Settings the service would refuse are refused here too, whatever the command.
    AnalysisSettings settings;
    // The loaded settings are thrown away; the call is made for its verdict. A command that needs
    // the values calls analysisSettings again.
    return analysisSettings(parser, settings, exitCode);
}

bool parseArguments(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    // Qt takes the first item as the program name, so the subcommand does not turn up among the
    // positional arguments. Unlike process(), parse() does not end the program on an error, which
    // leaves the exit status to this tool.
    if (!parser.parse(args)) {
        exitCode = fail(Usage, parseError(parser, args));
        return false;
    }
    // Reached after a successful parse, so --help beside an unknown option gives the error and not
    // the help.
    if (parser.isSet("help")) {
        // Qt names the program path; the keeper types the subcommand too.
        QString help = parser.helpText();
        help.replace(QRegularExpression("^Usage: \\S+"),
                     "Usage: torvoctl " + (args.isEmpty() ? QString() : args.first()));
        std::fputs(help.toUtf8().constData(), stdout);
        // Help counts as success, yet the result is false because the command has nothing more to
        // do.
        exitCode = Ok;
        return false;
    }
    return true;
}

bool analysisSettings(const QCommandLineParser &parser, AnalysisSettings &settings, int &exitCode)
{
    const QString path =
        parser.isSet("settings") ? parser.value("settings") : AnalysisSettings::path();
    QString error;
    // Existence is tested here just for a file named by --settings; whether the default file may
    // be absent is left to AnalysisSettings::load.
    if (parser.isSet("settings") && !QFileInfo::exists(path))
        error = QString("%1: no analysis settings file there").arg(path);
    else if (AnalysisSettings::load(path, settings, error))
        return true;
    exitCode = fail(Usage, error);
    return false;
}

Paths paths(const QCommandLineParser &parser)
{
    Paths p;
    p.db = parser.isSet("db") ? parser.value("db") : featureDbPath();
    p.modelDir = parser.isSet("model-dir") ? parser.value("model-dir") : QString(kModelDir);
    return p;
}

bool parseOptionsOnly(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    if (!parse(parser, args, exitCode))
        return false;
    const QStringList extra = parser.positionalArguments();
    if (extra.isEmpty())
        return true;
    // args.first() needs no test for an empty list: a positional argument can exist only behind
    // the subcommand's name.
    exitCode = fail(Usage, args.first() + ": unexpected argument '" + extra.first() + "'");
    return false;
}

void addPictureOptions(QCommandLineParser &parser, const QString &pngHelp)
{
    parser.addOption({"png", pngHelp, "FILE"});
    parser.addOption({"size", "Picture size (default 1200x800).", "WxH"});
}

bool pictureFromOptions(const QCommandLineParser &parser, const QString &command, PlotSize &size,
                        QString &png, int &exitCode)
{
    QString error;
    // Without --size the caller's `size` stays untouched, so it must hold the default before the
    // call.
    if (parser.isSet("size") && !parsePlotSize(parser.value("size"), size, error)) {
        exitCode = fail(Usage, command + ": " + error);
        return false;
    }
    png = parser.isSet("png") ? QFileInfo(parser.value("png")).absoluteFilePath() : QString();
    OutputTarget target;
    // The checks run in this order and stop at the first failure, so `error` tells of the one that
    // failed. Without --png neither runs.
    if (!png.isEmpty() &&
        (!target.check(png, paths(parser).db, error) || !PngPlot::checkWritable(png, error))) {
        exitCode = fail(Unreachable, command + ": " + error);
        return false;
    }
    return true;
}

void addOutputOption(QCommandLineParser &parser)
{
    parser.addOption({{"o", "output"},
                      "Write to FILE (it appears whole or not at all) instead of standard output.",
                      "FILE"});
}

} // namespace cli
