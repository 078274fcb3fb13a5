#include "Cli.h"
#include "Commands.h"

int runExport(const QStringList &)
{
    return cli::fail(cli::Usage, "export: not available yet");
}
