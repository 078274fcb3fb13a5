#include "Cli.h"
#include "Commands.h"

int runTrend(const QStringList &)
{
    return cli::fail(cli::Usage, "trend: not available yet");
}
