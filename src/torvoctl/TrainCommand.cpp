#include "Cli.h"
#include "Commands.h"

int runTrain(const QStringList &)
{
    return cli::fail(cli::Usage, "train: not available yet");
}
