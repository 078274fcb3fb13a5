#include "Cli.h"
#include "Commands.h"

int runStatus(const QStringList &)
{
    return cli::fail(cli::Usage, "status: not available yet");
}
