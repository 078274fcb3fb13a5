#include "Cli.h"
#include "Commands.h"

int runLabel(const QStringList &)
{
    return cli::fail(cli::Usage, "label: not available yet");
}
