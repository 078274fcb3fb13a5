#include "Cli.h"

#include "RadomForestSAC/FeatureStore.h"

#include <cstdio>

namespace cli {

namespace {
const char *const kModelDir = "/home/pi/TorvoZEL/model";
}

int fail(int code, const QString &message)
{
    QString line = message;
    line.replace('\n', ' ');
    std::fprintf(stderr, "torvoctl: %s\n", line.toUtf8().constData());
    return code;
}

void addCommonOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addOption({"db", "The feature database (default " + featureDbPath() + ").", "PATH"});
    parser.addOption(
        {"model-dir", QString("Where the model files lie (default %1).").arg(kModelDir), "DIR"});
}

bool parse(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    if (!parser.parse(args)) {
        exitCode = fail(Usage, parser.errorText());
        return false;
    }
    if (parser.isSet("help")) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        exitCode = Ok;
        return false;
    }
    return true;
}

Paths paths(const QCommandLineParser &parser)
{
    Paths p;
    p.db = parser.isSet("db") ? parser.value("db") : featureDbPath();
    p.modelDir = parser.isSet("model-dir") ? parser.value("model-dir") : QString(kModelDir);
    return p;
}

} // namespace cli
