#include "Cli.h"
#include "Commands.h"

int runRows(const QStringList &)
{
    return cli::fail(cli::Usage, "rows: not available yet");
}
