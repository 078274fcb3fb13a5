// A writer whose quiet-second timer fires after the application object is gone leaves the
// database alone: Qt's SQL layer does not outlive the application, and reaching it then
// crashed the process on its way out.

#include "store/FeatureStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("exit.db");
    {
        QCoreApplication app(argc, argv);
        QString error;
        if (!insertFeatureRow(db, SACRecord{"s", "e", "exit", 0, "1,2", "3,4", "5,6"}, &error)) {
            std::fprintf(stderr, "WriterExitTest: insert failed: %s\n", qPrintable(error));
            return 1;
        }
    }
    // Well past the quiet second: an idle checkpoint would have emptied the journal by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const qint64 journal = QFileInfo(db + "-wal").size();
    if (journal <= 0) {
        std::fprintf(stderr, "WriterExitTest: the writer checkpointed after the application "
                             "ended\n");
        return 1;
    }
    std::printf("WriterExitTest: journal left as committed (%lld bytes)\n",
                static_cast<long long>(journal));
    return 0;
}
