#include "Cli.h"
#include "Commands.h"

int runInspect(const QStringList &)
{
    return cli::fail(cli::Usage, "inspect: not available yet");
}
