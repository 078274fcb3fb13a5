#include "Cli.h"
#include "Commands.h"

int runEvaluate(const QStringList &)
{
    return cli::fail(cli::Usage, "evaluate: not available yet");
}
